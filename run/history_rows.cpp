/*
 * Maps answer kinds to and from their stored names, reads a rank back from a stored answer, and
 * folds history rows into report lines through ReportBuilder::add.
 */
#include "run/history_rows.h"

#include <charconv>

namespace korvalo {

const char* answer_record_name(AnswerRecord kind) {
  switch (kind) {
    case AnswerRecord::ranked: return "ranked";
    case AnswerRecord::not_ranked: return "not_ranked";
    case AnswerRecord::blocked: return "blocked";
    case AnswerRecord::failed: return "failed";
  }
  return "failed";
}

// Any name not matched, the empty one included, reads as failed.
AnswerRecord answer_record_named(std::string_view name) {
  if (name == "ranked") return AnswerRecord::ranked;
  if (name == "not_ranked") return AnswerRecord::not_ranked;
  if (name == "blocked") return AnswerRecord::blocked;
  return AnswerRecord::failed;
}

// from_chars needs only leading digits, so a ranked cell "7x" yields 7; every other kind yields
// nullopt.
std::optional<int> stored_rank(const RowAnswer& a) {
  int rank = 0;
  if (a.kind == AnswerRecord::ranked &&
      std::from_chars(a.rank_cell.data(), a.rank_cell.data() + a.rank_cell.size(), rank).ec == std::errc()) {
    return rank;
  }
  return std::nullopt;
}

// Rows must arrive grouped by keyword and site. A change of either starts a new line and clears
// days_, so a pair seen again later gets a second line. Example: ranks 5 and 3 on one day with
// top_ 10 give best_rank 3, runs_in_top 2 and days_in_top 1.
void ReportBuilder::add(Text keyword, Text site, std::optional<int> rank, const std::string& day, Text rank_cell) {
  if (lines_.empty() || lines_.back().keyword != keyword || lines_.back().site != site) {
    days_.clear();
    ReportLine line;
    line.keyword = std::move(keyword);
    line.site = std::move(site);
    lines_.push_back(std::move(line));
  }
  ReportLine& line = lines_.back();
  ++line.runs;
  if (rank) {
    if (line.best_rank == 0 || *rank < line.best_rank) line.best_rank = *rank;
    if (*rank <= top_) {
      ++line.runs_in_top;
      if (days_.insert(day).second) ++line.days_in_top;
    }
  }
  line.last_rank_cell = std::move(rank_cell);
}

}  // namespace korvalo
