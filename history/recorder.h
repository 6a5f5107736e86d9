#pragma once
// Writes a run's rows into its history as their tasks finish: tasks hand
// over their row (any thread, never blocking on the store), and one writer
// thread commits what came in every ~200 ms in one transaction, so that a
// crash loses only the rows still in flight.

#include <cstdint>
#include <memory>
#include <string>

#include "history/history.h"
#include "run/result_table.h"

namespace korvalo {

class HistoryRecorder {
public:
  // Records into `store` (which must outlive the recorder) for `run`, reading
  // the answers from `table` (single-site: columns 2 and 3; multi-site: one
  // column per site from 2).
  HistoryRecorder(HistoryStore& store, std::int64_t run, const ResultTable& table, RunMode mode, int sites);
  ~HistoryRecorder();  // flush()
  HistoryRecorder(const HistoryRecorder&) = delete;
  HistoryRecorder& operator=(const HistoryRecorder&) = delete;

  // Any thread: row `row` (from 0) has its final cells. A row without an
  // answer (empty rank cell) is not recorded.
  void row_finished(int row);

  // Writes everything handed over so far; the last error, "" when none.
  std::string flush();

  std::int64_t run() const;

private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace korvalo
