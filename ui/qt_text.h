#pragma once
// Crossing between the core's texts (GB18030 bytes) and Qt's strings. Every
// conversion of the windows goes through these, so the bytes a task or the
// export sees are the bytes the core's own conversions make.

#include <QString>

#include <string>
#include <string_view>

#include "text/text.h"

namespace korvalo {

QString to_qstring(std::string_view text);  // up to the first NUL
Text to_text(const QString& string);        // up to the first NUL
// The core's few UTF-8 texts (an engine's name, its id).
QString utf8_qstring(std::string_view utf8);
// A file's path as the core takes it: UTF-8 on every system (the core hands
// it to the system as the system wants it).
std::string path_text(const QString& path);

}  // namespace korvalo
