#pragma once
// What every history store shares, whatever keeps its rows: the names the
// answer kinds are stored under, the number a ranked answer is sorted by,
// and the report's counting over the answers of a keyword and site.

#include <ctime>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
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

// `text` on one line: CR and LF become spaces.
std::string one_line(std::string_view text);

// A moment as the history writes it: UTC, ISO 8601 ("2026-12-12T18:52:03Z").
std::string utc_text(std::time_t t);

// The answers a finished row of a run's table shows (single-site: the rank
// and landing cells; multi-site: one per site column), stored as row
// `stored_row` of the run; cells without an answer give none.
std::vector<RowAnswer> answers_in_row(const ResultTable& table, int table_row, RunMode mode, int sites,
                                      int stored_row, const std::string& asked_at);

// How a batch of answers changes a run's kept counts.
struct CountChange {
  int answered = 0;  // keywords whose every site has a final answer
  int blocked = 0;
  int failed = 0;
  std::string first_asked;  // the earliest and latest times of the batch
  std::string last_asked;
};

// The kinds stored for some rows of a run: row -> site -> kind.
using StoredKinds = std::map<int, std::map<int, AnswerRecord>>;

// The change `batch` makes when written over `before` (the kinds stored for
// every row the batch touches), in a run of `sites` sites; a later answer
// for the same row and site replaces the earlier one, as in the store.
CountChange count_change(int sites, const StoredKinds& before, const std::vector<RowAnswer>& batch);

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

// Builds the report's lines from answers read run by run, in any order:
// each run's keyword list and sites first, then its answers.
class ReportTally {
public:
  // Counts against the limit `top` the answers asked between the dates
  // (YYYY-MM-DD, inclusive; "" for no bound).
  ReportTally(int top, std::string from, std::string to);
  void begin_run(std::int64_t run, const std::vector<Text>& keywords, const std::vector<Text>& sites);
  void add(int row, int site, std::optional<int> rank, std::string_view asked_at, std::string_view rank_cell);
  // The lines, ordered by keyword and site.
  std::vector<ReportLine> take();

private:
  struct Line {
    ReportLine line;
    std::string last_asked;
    std::int64_t last_run = 0;
    std::vector<int> days;  // in top, as yyyymmdd, ascending
  };
  int top_;
  std::string from_, to_;
  std::int64_t run_ = 0;
  std::unordered_map<Text, int> keyword_ids_, site_ids_;
  std::vector<const Text*> keyword_texts_, site_texts_;
  std::vector<int> row_keywords_, run_sites_;
  std::vector<Text> last_keywords_;  // of the run before, often the same list
  std::unordered_map<std::uint64_t, std::size_t> line_of_;
  std::vector<Line> lines_;
};

}  // namespace korvalo
