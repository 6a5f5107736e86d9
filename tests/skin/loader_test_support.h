#pragma once

// What the loader and skin tests share: a look at the process's own memory
// map, and reads from a loaded image.

#include <cstdint>
#include <cstring>
#include <string>

namespace korvalo::test {

// The rights of the mapping holding `address` as /proc/self/maps writes them
// ("r-xp"), or "" when none holds it.
std::string page_rights(std::uintptr_t address);

// Whether the page holding `address` is mapped in this process.
inline bool page_mapped(std::uintptr_t address) {
  return !page_rights(address).empty();
}

// A library every process of this system has loaded (its C library), and the
// address the system's own loader gives for one of its functions.
extern const char* const kSystemLibrary;
std::uintptr_t system_function(const char* name);

template <typename T>
T read_at(std::uintptr_t address) {
  T value;
  std::memcpy(&value, reinterpret_cast<const void*>(address), sizeof value);
  return value;
}

}  // namespace korvalo::test
