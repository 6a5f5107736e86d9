#include "run/statistics.h"

#include <cstdlib>

#include "query/answer_kind.h"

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
    if (rank == "-") {
      ++c.not_ranked;
      continue;
    }
    if (rank == answer_text::kBlocked) {
      ++c.blocked;
      continue;
    }
    if (rank == answer_text::kFailed) {
      ++c.failed;
      continue;
    }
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

AnswerCounts count_answers(const TableReader& table, int first_column, int columns) {
  AnswerCounts c;
  const int rows = table.row_count();
  for (int r = 0; r < rows; ++r) {
    for (int k = first_column; k < first_column + columns; ++k) {
      const Text cell = table.cell(r, k);
      if (cell.empty()) {
        ++c.unfinished;
      } else if (cell == "-") {
        ++c.not_ranked;
      } else if (cell == answer_text::kBlocked) {
        ++c.blocked;
      } else if (cell == answer_text::kFailed) {
        ++c.failed;
      } else {
        ++c.ranked;
      }
    }
  }
  return c;
}

std::string describe_answers(const AnswerCounts& c) {
  std::string out = "ranked " + std::to_string(c.ranked) + ", not ranked " + std::to_string(c.not_ranked) +
                    ", 拦截 " + std::to_string(c.blocked) + ", 失败 " + std::to_string(c.failed);
  if (c.unfinished > 0) out += ", unfinished " + std::to_string(c.unfinished);
  return out;
}

}  // namespace korvalo
