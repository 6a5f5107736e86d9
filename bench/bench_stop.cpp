// Stop and pause of a run with many queries under way, through the real
// pool and rank tasks against servers on 127.0.0.1.
//
// StopFiftyHangingTasks: 50 tasks whose requests the server never answers;
// the time from ThreadPool::stop() until shut_down() has joined every task
// thread (goal: under 100 ms).
//
// PauseFiftyStreamingTasks: 50 tasks each receiving an endless body. Once
// the pool is paused the server pushes as fast as it can; after the socket
// buffers have filled, what the server still manages to hand over is what
// the paused tasks read. The server counts, over half a second of pause,
// the body bytes it got rid of and the request bytes it received: both must
// be 0. After resume the slow stream flows again; then the paused-and-resumed
// run is stopped and its stop timed as well.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "pool/thread_pool.h"
#include "query/query_context.h"
#include "query/rank_query.h"
#include "tests/support/test_http_server.h"

namespace {

using namespace korvalo;
using Clock = std::chrono::steady_clock;
using test::Exchange;
using test::TestHttpServer;

constexpr int kTasks = 50;

class NullSink : public ResultSink {
public:
  void set_cell(int, int, const Text&) override {}
};

class FixedInputs : public QueryInputs {
public:
  Text domain() const override { return "www.example.com"; }
  bool landing_wanted() const override { return false; }
};

// Starts kTasks single-site queries against `host` on `pool`.
void start_tasks(ThreadPool& pool, const QueryContext& context) {
  pool.reset(kTasks);
  for (int row = 1; row <= kTasks; ++row) {
    pool.add_task([&context](int r, TaskControl& control) { run_single_site_query(r, "keyword", context, control); },
                  row);
  }
}

double ms_since(Clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

void BM_StopFiftyHangingTasks(benchmark::State& state) {
  NullSink sink;
  FixedInputs inputs;
  double total_ms = 0, worst_ms = 0;
  for (auto _ : state) {
    TestHttpServer server([](Exchange& exchange) { exchange.hang(); });
    QueryContext context;
    context.sink = &sink;
    context.inputs = &inputs;
    context.engine_host = server.host();
    ThreadPool pool;
    start_tasks(pool, context);
    if (!server.wait_for_requests(kTasks, std::chrono::seconds(30))) {
      state.SkipWithError("the requests did not all arrive");
      break;
    }
    const auto t0 = Clock::now();
    pool.stop();
    pool.shut_down();
    const double ms = ms_since(t0);
    if (pool.live_threads() != 0) state.SkipWithError("a task thread outlived shut_down");
    total_ms += ms;
    worst_ms = std::max(worst_ms, ms);
  }
  state.counters["tasks"] = kTasks;
  state.counters["stop_ms_mean"] = total_ms / static_cast<double>(state.iterations());
  state.counters["stop_ms_worst"] = worst_ms;
  state.counters["x_goal_100ms"] = worst_ms / 100.0;
}
BENCHMARK(BM_StopFiftyHangingTasks)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

void BM_PauseFiftyStreamingTasks(benchmark::State& state) {
  NullSink sink;
  FixedInputs inputs;
  std::atomic<bool> flood{false};
  std::atomic<long long> pushed{0};  // body bytes the server has handed to its sockets
  for (auto _ : state) {
    TestHttpServer server([&](Exchange& exchange) {
      if (!exchange.begin_chunked(200, "Content-Type: text/html\r\n")) return;
      const std::string piece(4096, 'x');
      for (;;) {
        if (!exchange.send_chunk(piece)) return;  // blocks while the socket is full
        pushed += static_cast<long long>(piece.size());
        if (!flood.load() && !exchange.wait(std::chrono::milliseconds(10))) return;
      }
    });
    QueryContext context;
    context.sink = &sink;
    context.inputs = &inputs;
    context.engine_host = server.host();
    ThreadPool pool;
    start_tasks(pool, context);
    if (!server.wait_for_requests(kTasks, std::chrono::seconds(30))) {
      state.SkipWithError("the requests did not all arrive");
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // every body under way

    pool.pause();
    const long long pushed_at_pause = pushed.load();
    flood = true;
    // The socket buffers fill: bytes the paused tasks never read still move
    // until the kernel's buffers are full, sooner or later by the machine's
    // load. Settled once nothing has moved for 300 ms (10 s at most).
    long long last = pushed.load();
    auto quiet_since = Clock::now();
    const auto give_up = quiet_since + std::chrono::seconds(10);
    while (Clock::now() < give_up && Clock::now() - quiet_since < std::chrono::milliseconds(300)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      const long long now = pushed.load();
      if (now != last) {
        last = now;
        quiet_since = Clock::now();
      }
    }
    const long long pushed_at_settle = pushed.load();
    const std::size_t requests_at_settle = server.request_count();
    const int connections_at_settle = server.connection_count();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const long long moved_while_paused = pushed.load() - pushed_at_settle;
    const auto new_requests = static_cast<double>(server.request_count() - requests_at_settle);
    const auto new_connections = static_cast<double>(server.connection_count() - connections_at_settle);

    flood = false;  // back to the slow stream, which the tasks take as it comes
    pool.resume();
    const long long at_resume = pushed.load();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const long long moved_after_resume = pushed.load() - at_resume;

    const auto t0 = Clock::now();
    pool.stop();
    pool.shut_down();
    const double stop_ms = ms_since(t0);

    state.counters["buffered_kb_at_pause"] = static_cast<double>(pushed_at_settle - pushed_at_pause) / 1024.0;
    state.counters["bytes_moved_while_paused"] = static_cast<double>(moved_while_paused);
    state.counters["requests_while_paused"] = new_requests;
    state.counters["connections_while_paused"] = new_connections;
    state.counters["mb_in_200ms_after_resume"] = static_cast<double>(moved_after_resume) / (1024.0 * 1024.0);
    state.counters["stop_after_resume_ms"] = stop_ms;
    if (moved_while_paused != 0 || new_requests != 0) state.SkipWithError("bytes moved while paused");
  }
}
BENCHMARK(BM_PauseFiftyStreamingTasks)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
