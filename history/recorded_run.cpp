/*
 * Ties a history run to a recorder and to the 变化 column of one result table. begin() and resume()
 * first secure the run in the store under a fresh owner. They then build the object, pass the
 * owner to the recorder so its lease gets renewed, and load the previous answers. After that,
 * row_ended() writes each row's change cell and queues the row, and close() stops any further rows
 * while flushing. One mutex orders row_ended against close, flush and start_finish.
 */
#include "history/recorded_run.h"

#include "history/rank_change.h"

namespace korvalo {

namespace {
// Column 1 holds the keyword and column 2 the rank cell. show_change looks up previous answers by
// the keyword in column 1.
constexpr int kKeywordColumn = 1;
constexpr int kRankColumn = 2;
}  // namespace

std::shared_ptr<HistoryRun> HistoryRun::begin(HistoryStore& store, const RunSettings& settings,
                                              const std::vector<Text>& keywords, ResultTable& table,
                                              int change_column, std::string& error) {
  const RunOwner owner = new_run_owner();
  // The store creates the run already owned by `owner` with a kRunLeaseSeconds lease. If the store
  // refuses, `error` is set by it and no object is made.
  const std::optional<std::int64_t> id = store.begin_owned_run(settings, keywords, owner, kRunLeaseSeconds, error);
  if (!id) return nullptr;
  auto run = std::make_shared<HistoryRun>(store, *id, settings, table, change_column);
  // Once the owner is handed over, the recorder's writer renews the lease, and the recorder's
  // destructor releases the run.
  run->recorder_->hold(owner);
  run->load_previous(keywords);
  return run;
}

std::shared_ptr<HistoryRun> HistoryRun::resume(HistoryStore& store, const RunSummary& summary, ResultTable& table,
                                               int change_column, std::string& error,
                                               std::optional<RunOwner>* holder) {
  const RunOwner owner = new_run_owner();
  const std::optional<RunTake> take = store.take_run(summary.id, owner, kRunLeaseSeconds, error);
  if (!take) return nullptr;
  // take_run can succeed without taking the run, because another owner holds it. `holder` then
  // gets that owner, or a default RunOwner when the store named none.
  if (!take->taken) {
    error = store.name() + ": run " + std::to_string(summary.id) + " is being asked by " +
            (take->holder ? owner_text(*take->holder) : std::string("another program"));
    if (holder != nullptr) *holder = take->holder ? *take->holder : RunOwner{};
    return nullptr;
  }
  auto run = std::make_shared<HistoryRun>(store, summary.id, summary.settings, table, change_column);
  // The run is held before its keywords are read. So if reading fails, dropping `run` releases the
  // run again through the recorder's destructor.
  run->recorder_->hold(owner);
  const std::vector<Text> keywords = store.keywords_of(summary.id, error);
  if (!error.empty()) return nullptr;
  run->load_previous(keywords);
  return run;
}

HistoryRun::HistoryRun(HistoryStore& store, std::int64_t id, const RunSettings& settings, ResultTable& table,
                       int change_column)
    : store_(store),
      id_(id),
      settings_(settings),
      table_(table),
      change_column_(change_column),
      recorder_(std::make_unique<HistoryRecorder>(store, id, table, settings.mode,
                                                  static_cast<int>(settings.sites.size()))) {}

// close() runs before the members go, so the last flush happens while the table is still
// referenced and before the recorder joins its thread.
HistoryRun::~HistoryRun() { close(); }

void HistoryRun::load_previous(const std::vector<Text>& keywords) {
  // Without a change column nothing is loaded, and show_change stays inert. Only the first site is
  // looked up, and the store's error is discarded.
  if (change_column_ < 0 || settings_.sites.empty()) return;
  std::string error;
  previous_ = store_.previous_answers(id_, settings_.search_engine, settings_.sites.front(), keywords, error);
}

Text HistoryRun::previous_rank(const Text& keyword) const {
  const auto it = previous_.find(keyword);
  return it == previous_.end() ? Text() : it->second;
}

void HistoryRun::show_change(int row) {
  if (change_column_ < 0) return;
  const Text rank = table_.cell(row, kRankColumn);
  // An empty rank cell, a keyword with no previous answer, or an empty rank_change result each
  // leave the change cell untouched.
  if (rank.empty()) return;
  const auto it = previous_.find(table_.cell(row, kKeywordColumn));
  if (it == previous_.end()) return;
  const Text change = rank_change(it->second, rank);
  if (!change.empty()) table_.set_cell(row, change_column_, change);
}

void HistoryRun::row_ended(int row) {
  std::lock_guard lock(mutex_);
  // After close() the table may be showing something else, so rows that end late are neither shown
  // nor recorded.
  if (closed_) return;
  show_change(row);
  recorder_->row_finished(row);
}

std::string HistoryRun::close() {
  std::lock_guard lock(mutex_);
  closed_ = true;
  return recorder_->flush();
}

std::string HistoryRun::flush() {
  std::lock_guard lock(mutex_);
  return recorder_->flush();
}

void HistoryRun::start_finish() {
  std::lock_guard lock(mutex_);
  // This only asks the writer to store everything and then finish the run. It returns at once, and
  // outcome() is polled for the result.
  recorder_->start_store_all(true);
}

StoreOutcome HistoryRun::outcome() const { return recorder_->outcome(); }

}  // namespace korvalo
