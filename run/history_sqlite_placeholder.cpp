// Stand-ins, until the history's store and recorder are built, so that the
// window links and runs without a history. Every definition is weak: the
// real ones replace them, and then this file goes.

#include <cstdlib>
#include <ctime>
#include <mutex>
#include <vector>

#include "query/answer_kind.h"
#include "run/history.h"
#include "run/history_recorder.h"

namespace korvalo {

namespace {

// Formats the current UTC time as YYYY-MM-DDTHH:MM:SSZ; gmtime_r writes into the local parts
// rather than shared static storage.
std::string utc_now() {
  const std::time_t now = std::time(nullptr);
  std::tm parts{};
  gmtime_r(&now, &parts);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
  return text;
}

}  // namespace

// An empty cell means the row has no answer and gives nullopt. Any text other than the three known
// ones counts as ranked.
__attribute__((weak)) std::optional<AnswerRecord> answer_record_of(const Text& rank_cell) {
  if (rank_cell.empty()) return std::nullopt;
  if (rank_cell == "-") return AnswerRecord::not_ranked;
  if (rank_cell == answer_text::kBlocked) return AnswerRecord::blocked;
  if (rank_cell == answer_text::kFailed) return AnswerRecord::failed;
  return AnswerRecord::ranked;
}

__attribute__((weak)) std::unique_ptr<HistoryStore> open_sqlite_history(const std::string& path,
                                                                         std::string& error) {
  error = path + ": history not built";
  return nullptr;
}

// XDG_DATA_HOME is used only when it is set and non-empty. Otherwise the path goes under
// .local/share in HOME, or in the current directory when HOME is unset.
__attribute__((weak)) std::string default_history_path() {
  if (const char* data = std::getenv("XDG_DATA_HOME"); data != nullptr && *data != '\0') {
    return std::string(data) + "/korvalo/history.db";
  }
  const char* home = std::getenv("HOME");
  return std::string(home != nullptr ? home : ".") + "/.local/share/korvalo/history.db";
}

// The recorder reads a row when it is handed over and writes at flush().
struct HistoryRecorder::State {
  HistoryStore& store;
  std::int64_t run;
  const ResultTable& table;
  RunMode mode;
  int sites;
  std::mutex mutex;
  std::vector<RowAnswer> pending;
  std::string last_error;
};

__attribute__((weak)) HistoryRecorder::HistoryRecorder(HistoryStore& store, std::int64_t run, const ResultTable& table,
                                                       RunMode mode, int sites)
    : state_(new State{store, run, table, mode, sites, {}, {}, {}}) {}

// Pending answers are written on destruction; the error text flush returns is dropped here.
__attribute__((weak)) HistoryRecorder::~HistoryRecorder() { flush(); }

// A single-site row has one rank cell (column 2) and its landing in column 3; a multi-site row has
// one rank cell per site, from column 2 on. Empty cells are skipped. Answers are built before the
// lock is taken, so tasks on other threads wait only for the append.
__attribute__((weak)) void HistoryRecorder::row_finished(int row) {
  const int columns = state_->mode == RunMode::single_site ? 1 : state_->sites;
  std::vector<RowAnswer> answers;
  for (int site = 0; site < columns; ++site) {
    RowAnswer answer;
    answer.row = row;
    answer.site = site;
    answer.rank_cell = state_->table.cell(row, 2 + site);
    const std::optional<AnswerRecord> kind = answer_record_of(answer.rank_cell);
    if (!kind) continue;
    answer.kind = *kind;
    if (state_->mode == RunMode::single_site) answer.landing = state_->table.cell(row, 3);
    answer.asked_at = utc_now();
    answers.push_back(std::move(answer));
  }
  std::lock_guard lock(state_->mutex);
  for (RowAnswer& answer : answers) state_->pending.push_back(std::move(answer));
}

// All pending answers go to the store in one call and are cleared even when it fails. The message
// of the latest failure is kept and returned by later flushes as well.
__attribute__((weak)) std::string HistoryRecorder::flush() {
  std::lock_guard lock(state_->mutex);
  if (!state_->pending.empty()) {
    std::string error;
    if (!state_->store.record(state_->run, state_->pending, error)) state_->last_error = error;
    state_->pending.clear();
  }
  return state_->last_error;
}

__attribute__((weak)) std::int64_t HistoryRecorder::run() const { return state_->run; }

}  // namespace korvalo
