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
  int not_ranked = 0;  // "-"
  int blocked = 0;     // "拦截": the engine asked for a verification
  int failed = 0;      // "失败": no answer could be had

  int top(int limit) const;  // 0 for a limit not in kTopLimits
};

// Counts the rank column (2) of a single-site table. A rank cell counts by
// its leading number ("" and any text without one read as 0, so an
// unfinished row counts as within every limit but TOP1); "-", "拦截" and
// "失败" count in the total and their own count only.
TopCounts count_tops(const TableReader& table, int rank_column = 2);

// "TOP1 n, TOP3 n, …, TOP100 n, total n".
std::string describe_tops(const TopCounts& counts);

// The answers of a table, one count each, over every rank cell of the
// columns from `first_column` on (all site columns of a multi-site table).
struct AnswerCounts {
  int ranked = 0, not_ranked = 0, blocked = 0, failed = 0, unfinished = 0;
};
AnswerCounts count_answers(const TableReader& table, int first_column, int columns);

// "ranked n, not ranked n, 拦截 n, 失败 n" (UTF-8).
std::string describe_answers(const AnswerCounts& counts);

}  // namespace korvalo
