#pragma once

// What the loader and skin tests share: a look at the process's own memory
// map, and reads from a loaded image.

#include <cstdint>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

namespace korvalo::test {

// The rights of the mapping holding `address` as the system lists them
// ("r-xp"), or "" when none holds it.
inline std::string page_rights(std::uintptr_t address) {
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
  return "";
}

// Whether the page holding `address` is mapped in this process.
inline bool page_mapped(std::uintptr_t address) {
  return !page_rights(address).empty();
}

template <typename T>
T read_at(std::uintptr_t address) {
  T value;
  std::memcpy(&value, reinterpret_cast<const void*>(address), sizeof value);
  return value;
}

}  // namespace korvalo::test
