#pragma once
// The command line's side of the rank history: a run kept in (or resumed
// from) a history file, and `korvalo-cli history PATH …`, which reads one.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "history/history.h"
#include "run/result_table.h"

namespace korvalo::cli {

// A run kept in a history: the store, the run, the table to fill and the
// rows to ask (all of them for a new run).
struct HistoryRun {
  std::unique_ptr<HistoryStore> store;
  std::int64_t run = 0;
  std::unique_ptr<ResultTable> table;
  std::vector<int> rows_to_ask;  // from 1
  int rows_done_before = 0;      // rows that already had their final answers
  bool resumed = false;          // an unfinished run taken up
  RunOwner owner;                // who asks the run: this process
};

enum class HistoryStart {
  new_run,
  resume,           // the last unfinished run, which must be of the same input
  resume_or_start,  // the latest run of the same input when unfinished, else a new run
};

// Opens the history at `path` and begins a new run of `settings` over
// `keywords`, or takes up an unfinished run as `start` says; a run taken up
// must have the same mode, sites and keyword list, and its owner must be
// gone (history/run_owner.h). The run is this process's until the recorder
// that holds it goes. Nothing, with one line in `error` naming the file or
// the difference, when that cannot be done; `held` is set when the run to
// take up is another process's (the error names it).
std::unique_ptr<HistoryRun> start_history_run(const std::string& path, HistoryStart start, const RunSettings& settings,
                                              const std::vector<Text>& keywords, std::string& error,
                                              bool* held = nullptr);

// What differs between a stored run and the one asked for; "" when nothing
// that a resume needs.
std::string run_difference(const RunSummary& stored, const std::vector<Text>& stored_keywords,
                           const RunSettings& asked, const std::vector<Text>& keywords);

struct CommandOutput {
  int status = 0;      // the exit status
  std::string out;     // for standard output
  std::string error;   // one line for standard error, "" when none
};

// `korvalo-cli history PATH runs|trend|report|export|changes …`; `args` are the
// words after "history".
CommandOutput run_history_command(const std::vector<std::string>& args);

}  // namespace korvalo::cli
