#pragma once
// One run of a front end as it goes into the history: begun (or continued)
// in the store, each row recorded as its task ends, finished at the run's
// end. Beside the recording it keeps the previous answers of the run's
// keywords, loaded once at the start, and writes each row's 变化 cell
// (history/rank_change.h) when its answer arrives.

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "history/history.h"
#include "history/recorder.h"
#include "run/result_table.h"

namespace korvalo {

class HistoryRun {
public:
  // Begins a new run of `keywords` in `store` (which must outlive the
  // returned object), recording from `table`; the run is this process's
  // (history/run_owner.h) while the object lives. `change_column`
  // (single-site runs; -1 for none) is the column that gets the 变化 cells.
  // Nothing, with `error` set, when the store refuses.
  static std::shared_ptr<HistoryRun> begin(HistoryStore& store, const RunSettings& settings,
                                           const std::vector<Text>& keywords, ResultTable& table, int change_column,
                                           std::string& error);
  // Continues the unfinished run `run`, taken for this process: its rows are
  // recorded into it. Nothing, with `error` set, when the store refuses, or
  // with `holder` set (and `error` naming it) when another process asks it.
  static std::shared_ptr<HistoryRun> resume(HistoryStore& store, const RunSummary& run, ResultTable& table,
                                            int change_column, std::string& error,
                                            std::optional<RunOwner>* holder = nullptr);

  HistoryRun(HistoryStore& store, std::int64_t id, const RunSettings& settings, ResultTable& table,
             int change_column);
  ~HistoryRun();
  HistoryRun(const HistoryRun&) = delete;
  HistoryRun& operator=(const HistoryRun&) = delete;

  std::int64_t id() const { return id_; }
  bool records(const ResultTable& table) const { return &table == &table_; }

  // Any thread: the task of row `row` (from 0) has ended. Its answer, if it
  // has one, is recorded and its 变化 cell written; nothing once closed.
  void row_ended(int row);
  // Writes the 变化 cell of row `row` from its rank cell as it stands.
  void show_change(int row);

  // The run was stopped by the user: it stays unfinished.
  void mark_stopped() { stopped_ = true; }
  bool stopped() const { return stopped_; }

  // No row is taken any more (the table is about to show something else);
  // writes what was handed over. "" or the store's error.
  std::string close();
  // Writes what was handed over so far. "" or the store's error.
  std::string flush();
  // The run has ended: what was handed over is written (tried again while
  // the store refuses) and then the run is marked finished in the store,
  // without waiting; outcome() tells how it stands.
  void start_finish();
  StoreOutcome outcome() const;
  // How long the end of the run waits for the store (RecorderSettings).
  std::chrono::milliseconds patience() const { return recorder_->settings().patience; }

  // The previous rank cell of `keyword` (single-site), "" when none.
  Text previous_rank(const Text& keyword) const;

private:
  void load_previous(const std::vector<Text>& keywords);

  HistoryStore& store_;
  std::int64_t id_;
  RunSettings settings_;
  ResultTable& table_;
  int change_column_;
  std::map<Text, Text> previous_;  // keyword -> rank cell, read-only once loaded
  mutable std::mutex mutex_;       // row_ended against close()
  bool closed_ = false;
  bool stopped_ = false;
  std::unique_ptr<HistoryRecorder> recorder_;
};

}  // namespace korvalo
