// The trend chart's tests run offscreen in one application object, on Linux
// and, built for Windows, under Wine.

#include <gtest/gtest.h>

#include <QApplication>
#include <QtGlobal>

int main(int argc, char** argv) {
  if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  // Offscreen, Qt for Windows reads its fonts from a folder, not the system:
  // the system's own folder, so that the pictures have their text.
  if (!qEnvironmentVariableIsSet("QT_QPA_FONTDIR") && qEnvironmentVariableIsSet("WINDIR"))
    qputenv("QT_QPA_FONTDIR", qgetenv("WINDIR") + "/Fonts");
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
