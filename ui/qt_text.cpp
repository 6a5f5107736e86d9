/*
 * Converts between the core's GBK-code-page bytes and QString through the core's own UTF-16
 * conversions; UTF-8 texts and paths go through Qt's UTF-8 directly.
 */
#include "ui/qt_text.h"

namespace korvalo {

QString to_qstring(std::string_view text) {
  if (text.empty()) return QString();
  std::u16string units = multibyte_to_utf16(text, kCodePageGbk);
  // A trailing NUL from the conversion is dropped rather than kept as a character.
  if (!units.empty() && units.back() == u'\0') units.pop_back();
  return QString::fromUtf16(units.data(), static_cast<qsizetype>(units.size()));
}

Text to_text(const QString& string) {
  if (string.isEmpty()) return Text();
  return utf16_to_gbk(std::u16string_view(reinterpret_cast<const char16_t*>(string.utf16()),
                                          static_cast<std::size_t>(string.size())));
}

QString utf8_qstring(std::string_view utf8) {
  return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
}

std::string path_text(const QString& path) { return path.toStdString(); }

}  // namespace korvalo
