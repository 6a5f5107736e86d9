#pragma once
// A worker of the queue (history/queue.h): takes jobs, asks them as a local run
// asks its rows (run_batch: the same pool, pacing, answers and retries),
// writes their answers as they finish and marks them done.
//
// The database may go away at any time: answers not yet written are kept
// and written once the connection is made again (tried with a growing
// pause), and leases are renewed while the jobs run. An interrupt stops the
// run, writes what finished and gives the other jobs back at once.

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include "run/batch.h"

namespace korvalo {

// A lease is renewed at a third of its length, on a tick of 200 ms: leases
// shorter than this would lapse between a renewal and the next.
inline constexpr int kShortestLease = 5;

struct WorkerSettings {
  std::string url;
  // How this worker asks: engine, threads, pacing, retries, web options.
  // The mode, sites, depth and landing come from each run.
  BatchSettings batch;
  // The worker was told where the engine is (--engine): every run asks
  // there. Otherwise each run asks where its own engine is.
  bool engine_fixed = false;
  int lease_seconds = 120;
  bool until_empty = false;  // end when no job of any run is left open
  // Hears one line now and then (connection lost and back, jobs taken).
  std::function<void(const std::string& line)> say;
  // Hears each run whose last job this worker finished (so the run ended
  // with it), once the claim's answers are written; the next claim waits.
  std::function<void(std::int64_t run)> run_ended;
};

struct WorkerResult {
  int jobs_done = 0;  // jobs whose answers this worker wrote
  bool interrupted = false;
  std::string error;  // set when the worker could not start (no server, newer schema)
};

WorkerResult run_worker(const WorkerSettings& settings, const std::atomic<bool>& interrupt);

}  // namespace korvalo
