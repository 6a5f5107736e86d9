#pragma once
// Writes a run's rows into its history as their tasks finish: tasks hand
// over their row (any thread, never blocking on the store), and one writer
// thread commits what came in every ~200 ms in one transaction, so that a
// crash loses only the rows still in flight.
//
// A write that fails (a server restarting, another program holding the
// file's write lock) loses nothing: its rows stay queued and are written
// again with a growing pause (a lost PostgreSQL connection is made again on
// the way) for as long as the recorder lives. The run's end waits for them
// (store_all), a bounded time; a run is marked finished only when every
// answer it handed over is stored.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "history/history.h"
#include "run/result_table.h"

namespace korvalo {

struct RecorderSettings {
  // How long the end of a run still tries to store answers the history
  // refused, after the run's last row: 60 s, or
  // KORVALO_HISTORY_RETRY_SECONDS when that is set (the tests shorten it).
  std::chrono::milliseconds patience{60'000};
  // Between attempts: the first pause, doubled after each failure up to the
  // longest.
  std::chrono::milliseconds first_pause{250};
  std::chrono::milliseconds longest_pause{8'000};

  static RecorderSettings from_environment();
};

// Where the writing stands.
struct StoreOutcome {
  int unstored = 0;    // answers handed over and not (yet) in the history
  bool finished = false;  // the run is marked finished (store_all with `finish`)
  std::string error;   // the store's last failure, "" when none is left standing
};

class HistoryRecorder {
public:
  // Records into `store` (which must outlive the recorder) for `run`, reading
  // the answers from `table` (single-site: columns 2 and 3; multi-site: one
  // column per site from 2).
  HistoryRecorder(HistoryStore& store, std::int64_t run, const ResultTable& table, RunMode mode, int sites,
                  RecorderSettings settings = RecorderSettings::from_environment());
  ~HistoryRecorder();  // one last attempt at whatever is still queued
  HistoryRecorder(const HistoryRecorder&) = delete;
  HistoryRecorder& operator=(const HistoryRecorder&) = delete;

  // The run is `owner`'s (taken or begun by it): the writer renews the
  // owner's lease every kRunLeaseRenewSeconds while the recorder lives, and
  // lets the run go when the recorder goes.
  void hold(const RunOwner& owner);

  // Any thread: row `row` (from 0) has its final cells. A row without an
  // answer (empty rank cell) is not recorded.
  void row_finished(int row);

  // Attempts (once, at once) everything handed over so far and waits for
  // that attempt; what failed stays queued. The last error, "" when every
  // row handed over is stored.
  std::string flush();

  // Without waiting: where the writing stands.
  StoreOutcome outcome() const;

  // The run's end: writes everything handed over, trying again with the
  // growing pause until all is stored, the settings' patience has passed or
  // `stop` is set (at least one attempt is made); with `finish`, then marks
  // the run finished (tried the same way), and only when every answer is
  // stored.
  StoreOutcome store_all(bool finish, const std::atomic<bool>& stop);
  // The same step by step, for a caller that must keep its own loop going
  // (the window): asks for the end's writing without waiting.
  void start_store_all(bool finish);

  std::int64_t run() const;
  const RecorderSettings& settings() const;

private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace korvalo
