#pragma once
// This process's memory as /proc/self/status tells it, for the benchmarks.

#include <fstream>
#include <string>
#include <string_view>

namespace korvalo::bench {

// A memory figure of /proc/self/status ("VmRSS:", "VmHWM:") in megabytes.
inline double status_megabytes(std::string_view field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(field, 0) == 0) return std::stod(line.substr(field.size())) / 1024.0;
  }
  return 0;
}

inline double resident_megabytes() { return status_megabytes("VmRSS:"); }

}  // namespace korvalo::bench
