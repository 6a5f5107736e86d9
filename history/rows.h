#pragma once
// What every history store shares, whatever keeps its rows: the names the
// answer kinds are stored under, the number a ranked answer is sorted by,
// and the report's counting over the answers of a keyword and site.

#include <ctime>
#include <functional>
#include <map>
#include <optional>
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

// A run's summary from one row of the run listing (history/schema.h's run
// columns, in their order), read through `integer(column)` and
// `bytes(column)`; its sites are not among them.
template <typename Integer, typename Bytes>
RunSummary run_summary_of(const Integer& integer, const Bytes& bytes) {
  RunSummary r;
  r.id = integer(0);
  r.started = bytes(1);
  r.ended = bytes(2);
  r.settings.mode = bytes(3) == "multi" ? RunMode::multi_site : RunMode::single_site;
  r.settings.engine = bytes(4);
  r.settings.depth = static_cast<int>(integer(5));
  r.settings.threads = static_cast<int>(integer(6));
  r.settings.interval_ms = static_cast<int>(integer(7));
  r.settings.smart_wait = integer(8) != 0;
  r.settings.smart_block = static_cast<int>(integer(9));
  r.settings.smart_minutes = static_cast<int>(integer(10));
  r.settings.landing = integer(11) != 0;
  r.keywords = static_cast<int>(integer(12));
  r.answered = static_cast<int>(integer(13));
  r.blocked = static_cast<int>(integer(14));
  r.failed = static_cast<int>(integer(15));
  r.settings.search_engine = bytes(16);
  r.alert = bytes(17);
  return r;
}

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

// Builds the report's lines from answers read run by run, in any order:
// each run's keyword list and sites first, then its answers.
class ReportTally {
public:
  // Counts against the limit `top` the answers asked between the dates
  // (YYYY-MM-DD, inclusive; "" for no bound).
  ReportTally(int top, const std::string& from, const std::string& to);
  // `keywords` null: the same list as the run begun before.
  void begin_run(std::int64_t run, const std::vector<Text>* keywords, const std::vector<Text>& sites);
  // `asked` as asked_moment() gives it. A run's answers come together, in
  // the order of their rows and sites: of answers asked at the same moment,
  // the one added last is the last rank.
  void add(int row, int site, std::optional<int> rank, std::int64_t asked, std::string_view rank_cell);
  // The lines, ordered by keyword and site.
  std::vector<ReportLine> take();

private:
  struct Line {
    ReportLine line;
    std::int64_t last_asked = 0;
    std::int64_t last_run = 0;
    // The runs last counted in `runs` and `runs_in_top`: a keyword listed
    // twice in one run counts once for it.
    std::int64_t counted_run = 0;
    std::int64_t in_top_run = 0;
    std::vector<int> days;  // in top, as yyyymmdd, ascending
  };
  int line_of(int row, int site);

  int top_;
  std::int64_t from_day_ = 0, to_day_ = 0;  // yyyymmdd; 0 for no bound
  std::int64_t run_ = 0;
  std::unordered_map<Text, int> keyword_ids_, site_ids_;
  std::vector<const Text*> keyword_texts_, site_texts_;
  std::vector<int> row_keywords_, run_sites_;
  // The line of each row × site of the runs since the list or sites last
  // changed (row * sites + site; -1 not yet looked up).
  std::vector<int> line_cache_;
  std::unordered_map<std::uint64_t, int> line_of_;
  std::vector<Line> lines_;
};

// Where a report reads each run from. Every call is false, with the error
// set, when the store failed.
struct ReportSource {
  std::function<bool(std::int64_t run, std::vector<Text>& keywords, std::string& error)> keywords;
  std::function<bool(std::int64_t run, std::vector<Text>& sites, std::string& error)> sites;
  // The run's kept ranks (history/run_ranks.h); `found` false when it has none.
  std::function<bool(std::int64_t run, std::string& ranks, bool& found, std::string& error)> kept_ranks;
  // Every stored answer of the run, handed to the tally.
  std::function<bool(std::int64_t run, ReportTally& tally, std::string& error)> answers;
};

// A run a report reads, with its keyword list's digest ("" when unknown).
struct ReportRun {
  std::int64_t id = 0;
  std::string keywords_digest;
};

// The report over `runs`: each run read from its kept ranks when it has
// readable ones, else from its answers; a keyword list read only when its
// digest differs from the run's before. Nothing, with `error` set, when a
// read failed.
std::vector<ReportLine> tally_report(ReportTally& tally, const std::vector<ReportRun>& runs,
                                     const ReportSource& source, std::string& error);

}  // namespace korvalo
