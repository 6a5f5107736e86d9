#include <QDir>

#include "ui/window_memory.h"

namespace korvalo {

// The roaming application data, where a user's settings follow the user
// from machine to machine: INI files, not the registry.
QString WindowMemory::default_folder() {
  QString folder = qEnvironmentVariable("APPDATA");
  if (folder.isEmpty()) folder = QDir::homePath() + QStringLiteral("/AppData/Roaming");
  return QDir::fromNativeSeparators(folder) + QStringLiteral("/Korvalo");
}

}  // namespace korvalo
