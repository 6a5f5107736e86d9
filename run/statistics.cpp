#include "run/statistics.h"

#include <cstdlib>

namespace korvalo {

int TopCounts::top(int limit) const {
  for (std::size_t i = 0; i < kTopLimits.size(); ++i) {
    if (kTopLimits[i] == limit) return within[i];
  }
  return 0;
}

TopCounts count_tops(const TableReader& table, int rank_column) {
  TopCounts c;
  const int rows = table.row_count();
  for (int r = 0; r < rows; ++r) {
    ++c.total;
    const Text rank = table.cell(r, rank_column);
    if (rank == "-") continue;
    const long v = std::strtol(rank.c_str(), nullptr, 10);
    c.within[0] += v == 1;
    for (std::size_t i = 1; i < kTopLimits.size(); ++i) c.within[i] += v <= kTopLimits[i];
  }
  return c;
}

std::string describe_tops(const TopCounts& c) {
  std::string out;
  for (std::size_t i = 0; i < kTopLimits.size(); ++i) {
    out += "TOP" + std::to_string(kTopLimits[i]) + " " + std::to_string(c.within[i]) + ", ";
  }
  return out + "total " + std::to_string(c.total);
}

}  // namespace korvalo
