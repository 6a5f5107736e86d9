/*
 * Runs one command-line batch. Each keyword becomes a task on a thread pool, and the task writes
 * cells into a ResultTable through the query context. A CliPump paces the hand-overs, refreshes
 * the progress line and turns an interrupt into a stop of the pool. run_batch attaches the pump
 * before sizing the pool and adds tasks one by one with waits between them. It then pumps until
 * every started task has reported. ResultTable guards its rows with one mutex, so tasks and the
 * export can share it.
 */
#include "cli/batch.h"

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <string>

#include "cli/progress.h"
#include "pool/message_pump.h"
#include "pool/thread_pool.h"
#include "query/rank_query.h"

namespace korvalo::cli {

// Each row starts with its 1-based number and its keyword; the other cells stay empty until tasks
// fill them, and no row starts marked as having a result page.
ResultTable::ResultTable(const std::vector<Text>& keywords, int result_columns)
    : columns_(2 + result_columns), rows_(keywords.size()), result_page_(keywords.size(), 0) {
  for (std::size_t i = 0; i < keywords.size(); ++i) {
    auto& row = rows_[i];
    row.resize(static_cast<std::size_t>(columns_));
    row[0] = std::to_string(i + 1);
    row[1] = keywords[i];
  }
}

void ResultTable::set_cell(int row, int column, const Text& text) {
  std::lock_guard lock(mutex_);
  if (row < 0 || column < 0 || row >= static_cast<int>(rows_.size()) || column >= columns_) return;
  rows_[static_cast<std::size_t>(row)][static_cast<std::size_t>(column)] = text;
}

void ResultTable::page_fetched(int row, bool result_page) {
  std::lock_guard lock(mutex_);
  if (row < 0 || row >= static_cast<int>(rows_.size())) return;
  result_page_[static_cast<std::size_t>(row)] = result_page ? 1 : 0;
}

int ResultTable::row_count() const {
  std::lock_guard lock(mutex_);
  return static_cast<int>(rows_.size());
}

int ResultTable::column_count() const { return columns_; }

Text ResultTable::cell(int row, int column) const {
  std::lock_guard lock(mutex_);
  if (row < 0 || column < 0 || row >= static_cast<int>(rows_.size()) || column >= columns_) return {};
  return rows_[static_cast<std::size_t>(row)][static_cast<std::size_t>(column)];
}

int ResultTable::rows_with_result_page() const {
  std::lock_guard lock(mutex_);
  int n = 0;
  for (const char got : result_page_) n += got;
  return n;
}

TopCounts count_tops(const TableReader& table) {
  TopCounts c;
  const int rows = table.row_count();
  for (int r = 0; r < rows; ++r) {
    // Column 2 holds the rank in single-site tables; a "-" marks a keyword with no rank and counts
    // only toward total.
    const Text t = table.cell(r, 2);
    if (t != "-") {
      // The leading number of the cell, 0 when it holds none.
      const long v = std::strtol(t.c_str(), nullptr, 10);
      // The counters are cumulative: a rank of 3 adds to top3 through top100 but not to top1, and
      // a cell with no leading digits parses as 0 and counts in every bucket but top1.
      c.top1 += v == 1;
      c.top3 += v <= 3;
      c.top5 += v <= 5;
      c.top10 += v <= 10;
      c.top30 += v <= 30;
      c.top50 += v <= 50;
      c.top80 += v <= 80;
      c.top100 += v <= 100;
    }
    ++c.total;
  }
  return c;
}

std::string describe_tops(const TopCounts& c) {
  return "TOP1 " + std::to_string(c.top1) + ", TOP3 " + std::to_string(c.top3) + ", TOP5 " +
         std::to_string(c.top5) + ", TOP10 " + std::to_string(c.top10) + ", TOP30 " + std::to_string(c.top30) +
         ", TOP50 " + std::to_string(c.top50) + ", TOP80 " + std::to_string(c.top80) + ", TOP100 " +
         std::to_string(c.top100) + ", total " + std::to_string(c.total);
}

namespace {

class Inputs : public QueryInputs {
public:
  Inputs(Text domain, bool landing) : domain_(std::move(domain)), landing_(landing) {}
  Text domain() const override { return domain_; }
  bool landing_wanted() const override { return landing_; }

private:
  Text domain_;
  bool landing_;
};

// The command line's stand-in for the window's message loop: it sleeps until
// a task ends or 50 ms pass, keeps the progress line fresh, and turns an
// interrupt into a stop of the pool.
class CliPump : public MessagePump {
public:
  CliPump(const std::atomic<bool>& interrupt, const std::atomic<int>& finished, Progress* progress)
      : interrupt_(interrupt), finished_(finished), progress_(progress) {}

  void attach(ThreadPool* pool) { pool_ = pool; }

  // Sleeps until a task calls wake() or 50 ms pass; woken_ is cleared under the lock, so one wake
  // serves one pump.
  void pump_once() override {
    {
      std::unique_lock lock(mutex_);
      cv_.wait_for(lock, std::chrono::milliseconds(50), [this] { return woken_; });
      woken_ = false;
    }
    dispatch();
  }

  // What pump_once does once it wakes, without waiting: the progress line
  // and an interrupt turned into a stop.
  void dispatch() {
    if (progress_) progress_->update(finished_.load());
    // stopped_ makes the pool stop only once, however many later pumps still see the interrupt.
    if (interrupt_.load() && !stopped_) {
      stopped_ = true;
      if (pool_) pool_->stop();
    }
  }

  void wake() override {
    {
      std::lock_guard lock(mutex_);
      woken_ = true;
    }
    cv_.notify_one();
  }

  // Pumps until `ms` milliseconds have passed or an interrupt came. It
  // waits no longer than that: with no interval the next keyword is handed
  // over at once, so that every thread of the pool is kept busy.
  void wait_ms(long long ms) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    // Waits in slices of at most 50 ms, so the progress line stays current and an interrupt ends
    // the wait within one slice; with ms 0 the loop never runs and only dispatch() happens.
    while (!interrupt_.load() && std::chrono::steady_clock::now() < deadline) {
      std::unique_lock lock(mutex_);
      const auto left = deadline - std::chrono::steady_clock::now();
      cv_.wait_for(lock, std::min<std::chrono::steady_clock::duration>(left, std::chrono::milliseconds(50)));
      lock.unlock();
      if (progress_) progress_->update(finished_.load());
    }
    dispatch();
  }

private:
  const std::atomic<bool>& interrupt_;
  const std::atomic<int>& finished_;
  Progress* progress_;
  ThreadPool* pool_ = nullptr;
  std::mutex mutex_;
  std::condition_variable cv_;
  bool woken_ = false;
  bool stopped_ = false;
};

}  // namespace

BatchResult run_batch(const BatchSettings& settings, const std::vector<Text>& keywords, ResultTable& table,
                      Progress* progress, const std::atomic<bool>& interrupt) {
  const Options& o = settings.options;
  Inputs inputs(settings.domain, o.landing);
  QueryContext context;
  context.sink = &table;
  context.inputs = &inputs;
  context.engine_host = settings.engine_host;
  context.sites = settings.sites;

  std::atomic<int> finished{0};
  CliPump pump(interrupt, finished, progress);
  // The pool needs the pump, and the pump needs the pool to stop it on an interrupt, so the pump
  // is built first and attached afterwards.
  ThreadPool pool(&pump);
  pump.attach(&pool);
  pool.reset(o.threads);

  const bool multi = o.multi_site();
  BatchResult result;
  const int rows = static_cast<int>(keywords.size());
  for (int r = 1; r <= rows && !interrupt.load(); ++r) {
    const Text keyword = keywords[static_cast<std::size_t>(r - 1)];
    // The keyword is captured by value, while the context, the counter and the pump are captured
    // by reference; all three are locals that outlive the pool's shut_down below.
    auto routine = [&context, &finished, &pump, keyword, multi](int row, TaskControl& control) {
      if (multi) {
        run_multi_site_query(row, keyword, context, control);
      } else {
        run_single_site_query(row, keyword, context, control);
      }
      finished.fetch_add(1);
      pump.wake();
    };
    // Only tasks the pool accepted (a non-zero return) count as started, so the final wait does
    // not expect the others.
    if (pool.add_task(routine, r) != 0) ++result.started;
    pump.wait_ms(o.interval_ms);
    // With smart waiting, the pool pauses for smart_minutes after every smart_block keywords;
    // because r + 1 is tested, a block of 10 pauses after r = 9, 19, 29.
    if (o.smart_wait && o.smart_block > 0 && (r + 1) % o.smart_block == 0 && !interrupt.load()) {
      pool.pause();
      pump.wait_ms(static_cast<long long>(o.smart_minutes) * 60000);
      pool.resume();
    }
  }

  // Every task that started ends before the results are written.
  while (finished.load() < result.started && !interrupt.load()) pump.pump_once();
  if (interrupt.load()) {
    result.interrupted = true;
    pool.stop();
  }
  pool.shut_down();
  result.finished = finished.load();
  if (progress) progress->finish(result.finished);
  return result;
}

}  // namespace korvalo::cli
