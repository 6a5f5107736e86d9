/*
 * Copies the UTF-8 bytes into and out of std::u8string, so std::filesystem reads them as UTF-8.
 */
#include "text/system_path.h"

namespace korvalo {

std::filesystem::path path_of(std::string_view utf8) {
  return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

std::string utf8_of(const std::filesystem::path& path) {
  const std::u8string bytes = path.u8string();
  return std::string(bytes.begin(), bytes.end());
}

}  // namespace korvalo
