#pragma once
// A run without a window: the same pool, pacing and rank tasks as a window
// run, waiting on a condition variable instead of an event loop, and waiting
// for every task before it returns, so that the table is complete.

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "net/http_exchange.h"
#include "query/engine_host.h"
#include "net/proxy_address.h"
#include "run/keyword_loop.h"
#include "run/proxy_pool.h"
#include "run/rank_tasks.h"
#include "run/result_table.h"
#include "text/text.h"

namespace korvalo {

struct BatchSettings {
  RunMode mode = RunMode::single_site;
  Text engine_host;                                // host or host:port
  std::optional<EngineBase> engine;                // where the run asks; unset: engine_host, plain HTTP
  std::string search_engine = "baidu";             // which engine (its id, see query/search_engine.h)
  bool classic_request = false;                    // the classic request instead of a browser's
  int depth = 100;                                 // results looked through per keyword
  Text domain;                                     // single-site
  bool landing = true;                             // single-site
  std::shared_ptr<const std::vector<Text>> sites;  // multi-site
  int threads = 1;
  Pacing pacing;
  RetryPolicy retry;
  WebOptions web;
  // Called on a task's thread when a verification answer holds the run's new
  // queries until `until`.
  std::function<void(std::chrono::steady_clock::time_point until)> on_block;
  // Set: only these rows are asked (from 1, in this order), the rest of the
  // table is left as it is.
  std::optional<std::vector<int>> rows;
  // Set: called (on the task's thread) with every row (from 0) whose task
  // ended without being stopped (a history records it then).
  std::function<void(int row)> row_finished;
  // The queries go out through these, each paced on its own with `pacing`
  // (see proxy_pool.h); empty: directly, paced by the keyword loop.
  std::vector<ProxyAddress> proxies;
  std::function<void(const ProxyNotice&)> on_proxy_notice;  // on a task's thread
};

struct BatchResult {
  int started = 0;   // tasks handed to the pool and started
  int finished = 0;  // tasks that ended
  bool interrupted = false;
  std::shared_ptr<const ProxyPool> proxies;  // the run's proxies and their counts; null without
};

// Asks every row of `table` (its keyword in column 1) with the pacing of a
// window run, then waits for every task. `progress` (optional) hears the
// number of finished tasks, on the calling thread, at least every 50 ms
// while the run lasts. `interrupt` (set by a signal handler, say) stops the
// pool and ends the run early; every row obtained so far stays in `table`.
BatchResult run_batch(const BatchSettings& settings, ResultTable& table, const std::function<void(int)>& progress,
                      const std::atomic<bool>& interrupt);

}  // namespace korvalo
