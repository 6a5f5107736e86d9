#include "run/batch.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "pool/message_pump.h"
#include "pool/thread_pool.h"
#include "query/search_session.h"

namespace korvalo {

namespace {

class FixedInputs : public QueryInputs {
public:
  FixedInputs(Text domain, bool landing) : domain_(std::move(domain)), landing_(landing) {}
  Text domain() const override { return domain_; }
  bool landing_wanted() const override { return landing_; }

private:
  Text domain_;
  bool landing_;
};

// The head-less stand-in for the window's message loop: it sleeps until a
// task ends or 50 ms pass, reports progress, and turns an interrupt into a
// stop of the pool.
class ConditionHost : public MessagePump, public RunHost {
public:
  ConditionHost(const Pacing& pacing, const std::atomic<bool>& interrupt, const std::function<void(int)>& progress)
      : pacing_(pacing), interrupt_(interrupt), progress_(progress) {}

  void attach(ThreadPool* pool) { pool_ = pool; }
  void task_ended() {
    finished_.fetch_add(1);
    wake();
  }
  int finished() const { return finished_.load(); }

  void pump_once() override {
    {
      std::unique_lock lock(mutex_);
      cv_.wait_for(lock, std::chrono::milliseconds(50), [this] { return woken_; });
      woken_ = false;
    }
    dispatch();
  }

  void wake() override {
    {
      std::lock_guard lock(mutex_);
      woken_ = true;
    }
    cv_.notify_one();
  }

  Pacing pacing() override { return pacing_; }

  // Waits no longer than asked: with no interval the next keyword is handed
  // over at once, so that every thread of the pool is kept busy.
  bool wait(std::int64_t ms) override {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max<std::int64_t>(ms, 0));
    while (!interrupt_.load() && std::chrono::steady_clock::now() < deadline) {
      std::unique_lock lock(mutex_);
      const auto left = deadline - std::chrono::steady_clock::now();
      cv_.wait_for(lock, std::min<std::chrono::steady_clock::duration>(left, std::chrono::milliseconds(50)));
      lock.unlock();
      if (progress_) progress_(finished_.load());
    }
    dispatch();
    return !interrupt_.load();
  }

private:
  // What a wait does once it wakes: progress, and an interrupt turned into a
  // stop of the pool.
  void dispatch() {
    if (progress_) progress_(finished_.load());
    if (interrupt_.load() && !stopped_) {
      stopped_ = true;
      if (pool_) pool_->stop();
    }
  }

  Pacing pacing_;
  const std::atomic<bool>& interrupt_;
  const std::function<void(int)>& progress_;
  std::atomic<int> finished_{0};
  ThreadPool* pool_ = nullptr;
  std::mutex mutex_;
  std::condition_variable cv_;
  bool woken_ = false;
  bool stopped_ = false;
};

}  // namespace

BatchResult run_batch(const BatchSettings& settings, ResultTable& table, const std::function<void(int)>& progress,
                      const std::atomic<bool>& interrupt) {
  const FixedInputs inputs(settings.domain, settings.landing);
  auto context = std::make_shared<QueryContext>();
  context->sink = &table;
  context->inputs = &inputs;
  context->engine_host = settings.engine_host;
  context->sites = settings.sites;
  context->web = settings.web;
  context->depth = settings.depth;
  // One session for the whole run: its cookies serve every task. An engine
  // host that does not read as one is asked the classic way, as given.
  std::optional<EngineBase> engine = settings.engine;
  if (!engine) engine = parse_engine_base(settings.engine_host).base;
  std::optional<SearchSessionSettings> session;
  if (engine) {
    session.emplace();
    session->engine = *engine;
    session->search_engine = find_engine(settings.search_engine);
    session->classic = settings.classic_request;
    context->session = std::make_shared<SearchSession>(*session);
  }

  std::shared_ptr<ProxyPool> proxies;
  if (!settings.proxies.empty()) {
    proxies = std::make_shared<ProxyPool>(settings.proxies, session, settings.pacing);
    proxies->on_notice = settings.on_proxy_notice;
  }
  // With proxies the pace is each proxy's: the loop hands rows over as fast
  // as the pool takes them.
  ConditionHost host(proxies ? Pacing{} : settings.pacing, interrupt, progress);
  ThreadPool pool(&host);
  host.attach(&pool);
  pool.reset(settings.threads);

  auto watch = std::make_shared<RetryWatch>();
  watch->on_block = settings.on_block;
  watch->proxies = proxies;

  BatchResult result;
  const auto task_for = [&](int row_number) -> TaskRoutine {
    TaskRoutine task = rank_task(context, table.cell(row_number - 1, 1), settings.mode, settings.retry, watch);
    // A stopped task may have written only part of its row: it is not recorded.
    return [task = std::move(task), &finished = settings.row_finished, &host](int row, TaskControl& control) {
      task(row, control);
      if (finished && !control.is_stopped()) finished(row - 1);
      host.task_ended();
    };
  };
  const LoopResult loop = settings.rows ? hand_over_rows(pool, host, *settings.rows, task_for)
                                        : hand_over_rows(pool, host, table.row_count(), task_for);
  result.started = loop.started;
  result.proxies = proxies;

  // Every task that started ends before the table is read.
  while (host.finished() < result.started && !interrupt.load()) host.pump_once();
  if (interrupt.load()) {
    result.interrupted = true;
    pool.stop();
  }
  pool.shut_down();
  result.finished = host.finished();
  return result;
}

}  // namespace korvalo
