/*
 * Finds the folder of stored result pages, where the KORVALO_PAGES_DIR environment variable wins
 * over the built-in path, and reads one file whole as raw bytes.
 */
#include "tests/support/shared_pages.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace korvalo::test {

std::filesystem::path shared_pages_dir() {
  if (const char* dir = std::getenv("KORVALO_PAGES_DIR")) return dir;
  return KORVALO_SHARED_PAGES;
}

std::string read_whole_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

}  // namespace korvalo::test
