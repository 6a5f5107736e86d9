#include <windows.h>

#include "tests/skin/loader_test_support.h"

namespace korvalo::test {

// The page's protection in the letters of /proc/self/maps, so that the tests
// read the same on both systems.
std::string page_rights(std::uintptr_t address) {
  MEMORY_BASIC_INFORMATION region{};
  if (VirtualQuery(reinterpret_cast<const void*>(address), &region, sizeof region) == 0) return "";
  if (region.State != MEM_COMMIT) return "";
  switch (region.Protect & 0xFF) {
    case PAGE_READONLY: return "r--p";
    case PAGE_READWRITE: return "rw-p";
    case PAGE_EXECUTE_READ: return "r-xp";
    case PAGE_EXECUTE_READWRITE: return "rwxp";
    case PAGE_EXECUTE: return "--xp";
    default: return "---p";
  }
}

const char* const kSystemLibrary = "msvcrt.dll";

std::uintptr_t system_function(const char* name) {
  HMODULE library = LoadLibraryA(kSystemLibrary);
  return library == nullptr ? 0 : reinterpret_cast<std::uintptr_t>(GetProcAddress(library, name));
}

}  // namespace korvalo::test
