#pragma once
// The real result pages kept beside the repository, for the page tests of the
// readers. KORVALO_PAGES_DIR overrides their folder.

#include <filesystem>
#include <string>

namespace korvalo::test {

std::filesystem::path shared_pages_dir();

// The whole file as bytes; empty when it cannot be read.
std::string read_whole_file(const std::filesystem::path& path);

}  // namespace korvalo::test
