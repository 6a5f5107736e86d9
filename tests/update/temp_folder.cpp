/*
 * mkdtemp fills in the XXXXXX part in place and creates the folder. The destructor removes it
 * through an error code, so it never throws.
 */
#include "tests/update/temp_folder.h"

#include <stdlib.h>

#include <stdexcept>

namespace korvalo::test {

TempFolder::TempFolder(const std::string& prefix) {
  std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp");
  path_ = pattern;
}

TempFolder::~TempFolder() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

}  // namespace korvalo::test
