#include "history/queue_worker.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "history/process_name.h"
#include "history/rows.h"
#include "history/queue.h"
#include "query/search_engine.h"
#include "run/result_table.h"

namespace korvalo {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr milliseconds kWritePeriod{200};
constexpr milliseconds kFirstPause{250};
constexpr milliseconds kLongestPause{8000};
// How long a worker told to stop still tries to write its answers to a
// server out of reach; after that their leases run out on their own.
constexpr milliseconds kStopGrace{10000};

std::string worker_name() {
  std::random_device random;
  const unsigned tag = random();
  char text[16];
  std::snprintf(text, sizeof text, ":%08x", tag);
  return host_and_process() + text;
}


// Sleeps `pause`, waking early on an interrupt.
void nap(milliseconds pause, const std::atomic<bool>& interrupt) {
  const auto until = Clock::now() + pause;
  while (!interrupt.load() && Clock::now() < until) {
    std::this_thread::sleep_for(std::min<Clock::duration>(milliseconds(50), until - Clock::now()));
  }
}

// The queue, shared by the worker's loop and the writer of the jobs it runs;
// a lost connection is made again with a growing pause.
class SharedQueue {
public:
  SharedQueue(JobQueue& queue, const WorkerSettings& settings) : queue_(queue), settings_(settings) {}

  // Runs `step` on the queue; on failure notes it and, when the connection
  // is lost, tries to make it again (once, after the pause due).
  template <typename Step>
  bool attempt(Step&& step) {
    std::lock_guard lock(mutex_);
    if (Clock::now() < next_try_) return false;
    std::string error;
    if (queue_.broken() && !queue_.reconnect(error)) return failed(error);
    if (step(queue_, error)) {
      if (lost_ && settings_.say) settings_.say("connection back: " + queue_.name());
      lost_ = false;
      pause_ = kFirstPause;
      return true;
    }
    return failed(error);
  }

  std::string name() const { return queue_.name(); }

private:
  bool failed(const std::string& error) {
    if (!lost_ && settings_.say) settings_.say(error + "; trying again");
    lost_ = true;
    next_try_ = Clock::now() + pause_;
    pause_ = std::min(pause_ * 2, kLongestPause);
    return false;
  }

  JobQueue& queue_;
  const WorkerSettings& settings_;
  std::mutex mutex_;
  bool lost_ = false;
  milliseconds pause_ = kFirstPause;
  Clock::time_point next_try_{};
};

// Writes the answers of the jobs of one claim as their rows finish, and
// renews the claim's leases, on a thread of its own.
class ClaimWriter {
public:
  ClaimWriter(SharedQueue& queue, const JobClaim& claim, const ResultTable& table, const std::string& worker,
              int lease_seconds)
      : queue_(queue), claim_(claim), table_(table), worker_(worker), lease_seconds_(lease_seconds) {
    thread_ = std::thread([this] { loop(); });
  }
  ~ClaimWriter() { finish(false); }
  ClaimWriter(const ClaimWriter&) = delete;
  ClaimWriter& operator=(const ClaimWriter&) = delete;

  // Any thread: table row `row` has its final cells.
  void row_finished(int row) {
    const std::time_t now = std::time(nullptr);
    std::lock_guard lock(mutex_);
    finished_.push_back({row, now});
    wake_.notify_one();
  }

  // Writes everything finished; with `stopping`, gives up after the grace
  // period when the server stays out of reach. The jobs written.
  int finish(bool stopping) {
    {
      std::lock_guard lock(mutex_);
      if (ending_) return written_;
      ending_ = true;
      give_up_at_ = stopping ? Clock::now() + kStopGrace : Clock::time_point::max();
    }
    wake_.notify_one();
    thread_.join();
    return written_;
  }

  // After finish(): whether the answers written ended the claim's run.
  bool ended_run() const { return ended_run_; }

private:
  struct Finished {
    int row;
    std::time_t at;
  };

  FinishedJob job_of(const Finished& f) const {
    const QueuedJob& job = claim_.jobs[static_cast<std::size_t>(f.row)];
    const int sites = static_cast<int>(claim_.settings.sites.size());
    FinishedJob out;
    out.row = job.row;
    out.answers = answers_in_row(table_, f.row, claim_.settings.mode, sites, job.row, utc_text(f.at));
    return out;
  }

  void loop() {
    std::vector<FinishedJob> unwritten;
    auto renewed = Clock::now();
    // Well inside the lease: a third of it, checked every kWritePeriod.
    const auto renew_every = std::max(kWritePeriod, milliseconds(std::int64_t{lease_seconds_} * 1000 / 3));
    std::unique_lock lock(mutex_);
    for (;;) {
      wake_.wait_for(lock, kWritePeriod, [this] { return ending_; });
      std::vector<Finished> batch;
      batch.swap(finished_);
      const bool ending = ending_;
      const auto give_up_at = give_up_at_;
      lock.unlock();
      for (const Finished& f : batch) {
        FinishedJob job = job_of(f);
        // A row without an answer is not done: its job is given back.
        if (!job.answers.empty()) unwritten.push_back(std::move(job));
      }
      bool ended_run = false;
      if (!unwritten.empty() && queue_.attempt([&](JobQueue& q, std::string& error) {
            return q.complete(claim_.run, unwritten, error, &ended_run);
          })) {
        written_ += static_cast<int>(unwritten.size());
        unwritten.clear();
        if (ended_run) ended_run_ = true;
      }
      if (Clock::now() - renewed >= renew_every &&
          queue_.attempt([&](JobQueue& q, std::string& error) { return q.renew(worker_, lease_seconds_, error); })) {
        renewed = Clock::now();
      }
      lock.lock();
      if (ending && finished_.empty() && (unwritten.empty() || Clock::now() >= give_up_at)) return;
      if (ending && !unwritten.empty()) {
        lock.unlock();
        std::this_thread::sleep_for(milliseconds(50));
        lock.lock();
      }
    }
  }

  SharedQueue& queue_;
  const JobClaim& claim_;
  const ResultTable& table_;
  const std::string& worker_;
  const int lease_seconds_;

  std::mutex mutex_;
  std::condition_variable wake_;
  std::vector<Finished> finished_;
  bool ending_ = false;
  Clock::time_point give_up_at_ = Clock::time_point::max();
  int written_ = 0;
  bool ended_run_ = false;  // the writer's thread only, until joined
  std::thread thread_;
};

// Jobs taken at once: enough to keep every thread busy between claims, and
// a whole smart-wait block, so that its pause falls where a local run's does.
int claim_size(const BatchSettings& batch) {
  int size = std::max(16, batch.threads * 8);
  if (batch.pacing.smart_wait && batch.pacing.block_size > 0) size = std::clamp(batch.pacing.block_size, 1, 1000);
  return size;
}

}  // namespace

WorkerResult run_worker(const WorkerSettings& settings, const std::atomic<bool>& interrupt) {
  WorkerResult result;
  std::unique_ptr<JobQueue> queue = JobQueue::open(settings.url, result.error);
  if (!queue) return result;
  SharedQueue shared(*queue, settings);
  const std::string worker = worker_name();
  const milliseconds idle_poll(std::clamp(settings.lease_seconds * 250, 200, 2000));

  while (!interrupt.load()) {
    std::optional<JobClaim> claim;
    bool asked = shared.attempt([&](JobQueue& q, std::string& error) {
      claim = q.claim(worker, claim_size(settings.batch), settings.lease_seconds, error);
      return claim.has_value() || error.empty();
    });
    if (!asked) {
      nap(milliseconds(100), interrupt);
      continue;
    }
    if (!claim) {
      if (settings.until_empty) {
        std::optional<std::int64_t> left;
        if (shared.attempt([&](JobQueue& q, std::string& error) { return (left = q.open_jobs(error)).has_value(); }) &&
            *left == 0) {
          break;
        }
      }
      nap(idle_poll, interrupt);
      continue;
    }

    // The jobs become the rows of a table of their own, asked as a local run
    // asks its rows.
    const RunSettings& run = claim->settings;
    std::vector<Text> keywords;
    for (const QueuedJob& job : claim->jobs) keywords.push_back(job.keyword);
    const bool multi = run.mode == RunMode::multi_site;
    ResultTable table(keywords, 2 + (multi ? static_cast<int>(run.sites.size()) : 2));
    BatchSettings batch = settings.batch;
    const SearchEngine* engine = find_engine(run.search_engine);
    if (engine == nullptr) {
      // A run queued by a newer program, for an engine this one does not know.
      // Its jobs go back for a worker that knows it; this one ends.
      shared.attempt([&](JobQueue& q, std::string& error) { return q.release(worker, error); });
      result.error = "run " + std::to_string(claim->run) + " asks the engine \"" + run.search_engine +
                     "\", which this worker does not know";
      break;
    }
    batch.search_engine = std::string(engine->id());
    if (!settings.engine_fixed) {
      if (const EngineBaseParse where = engine_base(*engine); where.base) {
        batch.engine = where.base;
        batch.engine_host = where.base->host_port();
      }
    }
    batch.mode = run.mode;
    batch.depth = run.depth;
    batch.landing = run.landing;
    if (multi) {
      batch.sites = std::make_shared<const std::vector<Text>>(run.sites);
    } else {
      batch.domain = run.sites.empty() ? Text() : run.sites.front();
    }
    batch.rows.reset();

    ClaimWriter writer(shared, *claim, table, worker, settings.lease_seconds);
    batch.row_finished = [&writer](int row) { writer.row_finished(row); };
    run_batch(batch, table, {}, interrupt);
    result.jobs_done += writer.finish(interrupt.load());
    const bool ended_run = writer.ended_run();

    // Jobs that did not finish (stopped, or without an answer) are given back.
    const auto give_back_until = Clock::now() + (interrupt.load() ? kStopGrace : milliseconds(kLongestPause * 8));
    while (!shared.attempt([&](JobQueue& q, std::string& error) { return q.release(worker, error); }) &&
           Clock::now() < give_back_until) {
      std::this_thread::sleep_for(milliseconds(50));
    }
    if (ended_run && settings.run_ended) settings.run_ended(claim->run);
  }
  result.interrupted = interrupt.load();
  return result;
}

}  // namespace korvalo
