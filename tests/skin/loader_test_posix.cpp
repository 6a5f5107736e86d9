/*
 * Linux side of the loader test helpers. page_rights finds the /proc/self/maps line whose address
 * range holds the address and returns its rights field. system_function asks the system's dynamic
 * loader for a C library function, as a reference address for the import tests.
 */
#include <dlfcn.h>

#include <fstream>
#include <sstream>

#include "tests/skin/loader_test_support.h"

namespace korvalo::test {

// Each maps line begins "start-end rights ...", with hexadecimal bounds. The end bound is
// exclusive.
std::string page_rights(std::uintptr_t address) {
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line)) {
    std::istringstream fields(line);
    std::string range, rights;
    fields >> range >> rights;
    const std::size_t dash = range.find('-');
    const std::uintptr_t start = std::stoull(range.substr(0, dash), nullptr, 16);
    const std::uintptr_t end = std::stoull(range.substr(dash + 1), nullptr, 16);
    if (address >= start && address < end) return rights;
  }
  // No mapping holds the address, which page_mapped reads as unmapped.
  return "";
}

const char* const kSystemLibrary = "libc.so.6";

std::uintptr_t system_function(const char* name) {
  // The C library is already loaded, so dlopen hands back a handle to it. The handle is kept open.
  void* library = ::dlopen(kSystemLibrary, RTLD_NOW);
  // Gives 0 when the library cannot be opened or dlsym finds no such name.
  return library == nullptr ? 0 : reinterpret_cast<std::uintptr_t>(::dlsym(library, name));
}

}  // namespace korvalo::test
