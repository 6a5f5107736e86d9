#pragma once
// `korvalo-cli queue URL …` (a run queued on a database server, one job per
// keyword) and `korvalo-cli worker URL …` (takes and asks the jobs).

#include <atomic>
#include <string>
#include <vector>

#include "cli/history_command.h"

namespace korvalo::cli {

// `args` are the words after "queue". Prints the new run's id.
CommandOutput run_queue_command(const std::vector<std::string>& args);

// `args` are the words after "worker"; `interrupt` (a signal) stops it
// cleanly. Messages go to standard error as they come.
CommandOutput run_worker_command(const std::vector<std::string>& args, const std::atomic<bool>& interrupt);

}  // namespace korvalo::cli
