/*
 * Places the settings folder in a "korvalo" folder under the platform's writable generic config
 * location.
 */
#include <QStandardPaths>

#include "ui/window_memory.h"

namespace korvalo {

QString WindowMemory::default_folder() {
  return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + QStringLiteral("/korvalo");
}

}  // namespace korvalo
