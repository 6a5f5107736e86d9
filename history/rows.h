#pragma once
// What every history store shares, whatever keeps its rows: the names the
// answer kinds are stored under, the number a ranked answer is sorted by,
// and the report's counting over the answers of a keyword and site.

#include <ctime>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "history/history.h"
#include "run/result_table.h"

namespace korvalo {

// The stored name of a kind ("ranked", "not_ranked", "blocked", "failed"),
// and back; an unknown name reads as failed, never as a rank.
const char* answer_record_name(AnswerRecord kind);
AnswerRecord answer_record_named(std::string_view name);

// The rank of a ranked answer, for sorting and reports; nothing otherwise.
std::optional<int> stored_rank(const RowAnswer& answer);

// A moment as the history writes it: UTC, ISO 8601 ("2026-12-12T18:52:03Z").
std::string utc_text(std::time_t t);

// The answers a finished row of a run's table shows (single-site: the rank
// and landing cells; multi-site: one per site column), stored as row
// `stored_row` of the run; cells without an answer give none.
std::vector<RowAnswer> answers_in_row(const ResultTable& table, int table_row, RunMode mode, int sites,
                                      int stored_row, const std::string& asked_at);

// Builds the report's lines from answers ordered by keyword, site and time.
class ReportBuilder {
public:
  explicit ReportBuilder(int top) : top_(top) {}
  // `day` is the UTC date the answer was asked (YYYY-MM-DD).
  void add(Text keyword, Text site, std::optional<int> rank, const std::string& day, Text rank_cell);
  std::vector<ReportLine> take() { return std::move(lines_); }

private:
  int top_;
  std::vector<ReportLine> lines_;
  std::set<std::string> days_;  // of the current line
};

}  // namespace korvalo
