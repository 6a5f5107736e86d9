// The window tests run offscreen in one application object. Started with
// KORVALO_GUI_CHILD set, the binary instead plays one scenario of the real
// program in a child process (see run_control_test.cpp).

#include <gtest/gtest.h>

#include <QApplication>
#include <QTemporaryDir>

#include <cstdlib>
#include <optional>
#include <string>

namespace korvalo::test {
int run_child_scenario(QApplication& app, const std::string& name);
}

int main(int argc, char** argv) {
  if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  // The start-up update check asks a closed port on this machine: no update,
  // nothing said, nothing contacted.
  setenv("KORVALO_UPDATE_URL", "http://127.0.0.1:9/announcement.html", 1);
  // The program's settings go to a folder of this run, never the user's; the
  // scenarios in child processes inherit it.
  std::optional<QTemporaryDir> config;
  if (!std::getenv("KORVALO_GUI_CHILD")) {
    config.emplace();
    setenv("XDG_CONFIG_HOME", config->path().toLocal8Bit().constData(), 1);
  }
  QApplication app(argc, argv);
  if (const char* child = std::getenv("KORVALO_GUI_CHILD")) {
    return korvalo::test::run_child_scenario(app, child);
  }
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
