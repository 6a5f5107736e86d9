#pragma once
// The TOP-N counts of a single-site run: how many rows rank within each of
// the limits 1, 3, 5, 10, 30, 50, 80 and 100, and how many rows there are.

#include <array>
#include <string>

#include "run/csv_export.h"

namespace korvalo {

inline constexpr std::array<int, 8> kTopLimits{1, 3, 5, 10, 30, 50, 80, 100};

struct TopCounts {
  // within[i]: rows ranked within kTopLimits[i].
  std::array<int, kTopLimits.size()> within{};
  int total = 0;

  int top(int limit) const;  // 0 for a limit not in kTopLimits
};

// Counts the rank column (2) of a single-site table. A rank cell counts by
// its leading number ("" and any text without one read as 0, so an
// unfinished row counts as within every limit but TOP1); "-" counts in the
// total only.
TopCounts count_tops(const TableReader& table, int rank_column = 2);

// "TOP1 n, TOP3 n, …, TOP100 n, total n".
std::string describe_tops(const TopCounts& counts);

}  // namespace korvalo
