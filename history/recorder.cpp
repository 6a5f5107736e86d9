/*
 * Queues answers read from a result table and writes them to the history store on one background
 * thread. Callers append to `pending` under the State mutex. write_loop wakes every 200 ms or when
 * asked, merges refused and pending answers into one batch, and calls the store with the mutex
 * released. A failure puts the batch back into `refused` and pushes the next try out by a doubling
 * pause. flush and the run's end count their requests in `asked` against `answered`, so each
 * waiter knows its request was served; the same loop also marks the run finished and renews the
 * owner's lease.
 */
#include "history/recorder.h"

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <ctime>
#include <iterator>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "history/rows.h"

namespace korvalo {

namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kBatchPeriod = std::chrono::milliseconds(200);

}  // namespace

RecorderSettings RecorderSettings::from_environment() {
  RecorderSettings settings;
  // The value must be a whole decimal number of seconds from 0 to 86400 with nothing after it.
  // "30" gives 30 s, while "30s", "-1" or an empty value keeps the default.
  if (const char* seconds = std::getenv("KORVALO_HISTORY_RETRY_SECONDS"); seconds && *seconds) {
    char* end = nullptr;
    const long value = std::strtol(seconds, &end, 10);
    if (end && *end == '\0' && value >= 0 && value <= 86400) settings.patience = std::chrono::seconds(value);
  }
  return settings;
}

// State sits behind a unique_ptr, so the writer thread can keep a raw pointer to it that stays
// stable.
struct HistoryRecorder::State {
  HistoryStore& store;
  std::int64_t run;
  const ResultTable& table;
  RunMode mode;
  int sites;
  RecorderSettings settings;

  mutable std::mutex mutex;
  std::condition_variable wake;     // the writer: an attempt asked for, the end
  std::condition_variable written;  // an attempt ended
  std::vector<RowAnswer> pending;   // handed over, not yet attempted
  std::vector<RowAnswer> refused;   // attempted, refused by the store: tried again
  std::size_t in_flight = 0;        // answers of the attempt under way
  std::uint64_t asked = 0;          // attempts asked for at once (flush, the end)
  std::uint64_t answered = 0;       // … of them made
  // The writer makes no periodic attempt before this moment; failed() moves it forward.
  Clock::time_point next_try{};
  std::chrono::milliseconds pause{};
  bool finish_wanted = false;
  bool finished = false;
  bool given_up = false;  // store_all ran out of patience: the end makes no new attempt for what it gave up
  bool ending = false;
  std::string last_error;
  std::optional<RunOwner> owner;  // the lease the writer renews
  Clock::time_point renewed{};
  std::thread writer;

  State(HistoryStore& s, std::int64_t r, const ResultTable& t, RunMode m, int n, RecorderSettings rs)
      : store(s), run(r), table(t), mode(m), sites(n), settings(rs), pause(rs.first_pause) {}

  bool all_stored() const { return pending.empty() && refused.empty() && in_flight == 0; }

  StoreOutcome outcome() const {
    StoreOutcome o;
    // Answers in the attempt under way count as unstored until the store call returns.
    o.unstored = static_cast<int>(pending.size() + refused.size() + in_flight);
    o.finished = finished;
    o.error = last_error;
    return o;
  }

  void failed(const std::string& error) {
    last_error = error;
    next_try = Clock::now() + pause;
    // With the defaults the waits run 250, 500, 1000, 2000, 4000 and 8000 ms, then stay at 8000. A
    // success resets the pause to 250.
    pause = std::min(pause * 2, settings.longest_pause);
  }

  void write_loop() {
    std::unique_lock lock(mutex);
    for (;;) {
      // The wait ends early only for an urgent request (ending, or a flush not yet answered).
      // Otherwise it ends after 200 ms, and answers handed over in the meantime form one batch.
      wake.wait_for(lock, kBatchPeriod, [this] { return ending || asked > answered; });
      // `asked` is read before the pass, so a request made during the store call is not counted as
      // answered and gets a pass of its own.
      const std::uint64_t request = asked;
      const bool at_once = ending || asked > answered;
      const bool due = at_once || Clock::now() >= next_try;
      // At the end, after store_all gave up and nothing new arrived, neither the refused answers
      // nor the finishing are tried again.
      const bool skip = ending && given_up && pending.empty();
      if (due && !skip && (!pending.empty() || !refused.empty())) {
        // What was refused first: a later answer for the same cell replaces it.
        std::vector<RowAnswer> batch;
        batch.swap(refused);
        std::move(pending.begin(), pending.end(), std::back_inserter(batch));
        pending.clear();
        // in_flight keeps the batch counted as unstored while the mutex is released for the store
        // call.
        in_flight = batch.size();
        lock.unlock();
        std::string error;
        const bool ok = store.record(run, batch, error);
        lock.lock();
        in_flight = 0;
        if (ok) {
          last_error.clear();
          pause = settings.first_pause;
        } else {
          // On failure the whole batch becomes `refused` again. Answers handed over during the
          // call stay in `pending` and follow it on the next pass.
          refused = std::move(batch);
          failed(error);
        }
      }
      // Finishing waits until nothing is pending, refused or in flight, so a run is marked
      // finished only with every answer stored. It follows the same pause as the writes do.
      if (finish_wanted && !finished && all_stored() && (due || Clock::now() >= next_try) && !skip) {
        lock.unlock();
        std::string error;
        const bool ok = store.finish_run(run, error);
        lock.lock();
        if (ok) {
          finished = true;
          last_error.clear();
        } else {
          failed(error);
        }
      }
      if (owner && Clock::now() - renewed >= std::chrono::seconds(kRunLeaseRenewSeconds)) {
        // A failed renewal is tried again at the next period: the lease
        // outlasts several.
        renewed = Clock::now();
        const RunOwner me = *owner;
        lock.unlock();
        std::string ignored;
        store.renew_run(run, me, kRunLeaseSeconds, ignored);
        lock.lock();
      }
      // Setting answered to the count read at the start of the pass releases every flush waiting
      // for that count or less.
      if (at_once) answered = std::max(answered, request);
      written.notify_all();
      // The ending pass still writes and finishes when due, and then the thread exits for the
      // destructor's join.
      if (ending) return;
    }
  }
};

HistoryRecorder::HistoryRecorder(HistoryStore& store, std::int64_t run, const ResultTable& table, RunMode mode,
                                 int sites, RecorderSettings settings)
    : state_(std::make_unique<State>(store, run, table, mode, sites, settings)) {
  state_->writer = std::thread([s = state_.get()] { s->write_loop(); });
}

HistoryRecorder::~HistoryRecorder() {
  {
    std::lock_guard lock(state_->mutex);
    // ending is set under the mutex so that the writer's wait predicate cannot miss it.
    state_->ending = true;
  }
  state_->wake.notify_one();
  state_->writer.join();
  // The run is released only after the writer has stopped, so no renewal can follow the release.
  if (state_->owner) {
    std::string ignored;  // not let go: the lease runs out on its own
    state_->store.release_run(state_->run, *state_->owner, ignored);
  }
}

void HistoryRecorder::hold(const RunOwner& owner) {
  std::lock_guard lock(state_->mutex);
  state_->owner = owner;
  state_->renewed = Clock::now();
}

void HistoryRecorder::row_finished(int row) {
  // The row's cells are final: its answers are read now, off the store.
  std::vector<RowAnswer> answers = answers_in_row(state_->table, row, state_->mode, state_->sites, row,
                                                  utc_text(std::time(nullptr)));
  // A row whose cells hold no answer adds nothing. New answers clear given_up, so the end tries
  // them again even after store_all gave up.
  if (answers.empty()) return;
  std::lock_guard lock(state_->mutex);
  std::move(answers.begin(), answers.end(), std::back_inserter(state_->pending));
  state_->given_up = false;
}

std::string HistoryRecorder::flush() {
  std::unique_lock lock(state_->mutex);
  // Each flush takes its own ticket and waits for a pass started at or after it. It returns the
  // last error only when something is still unstored.
  const std::uint64_t target = ++state_->asked;
  state_->wake.notify_one();
  state_->written.wait(lock, [&] { return state_->answered >= target; });
  return state_->all_stored() ? std::string() : state_->last_error;
}

StoreOutcome HistoryRecorder::outcome() const {
  std::lock_guard lock(state_->mutex);
  return state_->outcome();
}

void HistoryRecorder::start_store_all(bool finish) {
  std::lock_guard lock(state_->mutex);
  if (finish) state_->finish_wanted = true;
  ++state_->asked;
  state_->wake.notify_one();
}

StoreOutcome HistoryRecorder::store_all(bool finish, const std::atomic<bool>& stop) {
  const Clock::time_point deadline = Clock::now() + state_->settings.patience;
  flush();  // one attempt, whatever comes
  std::unique_lock lock(state_->mutex);
  if (finish) state_->finish_wanted = true;
  const auto done = [&] { return state_->all_stored() && (!finish || state_->finished); };
  // The pass that flush triggered may have run before finish_wanted was set. So when everything is
  // stored but the run is not finished, one more pass is requested for the finishing.
  if (finish && !done() && state_->all_stored()) {
    // Every answer is in: the run is marked finished at once.
    const std::uint64_t target = ++state_->asked;
    state_->wake.notify_one();
    state_->written.wait(lock, [&] { return state_->answered >= target; });
  }
  // This polls every 50 ms and also wakes after each pass, so `stop` and the deadline are noticed
  // promptly. The deadline counts from entry, flush included.
  while (!done() && !stop.load() && Clock::now() < deadline) {
    state_->written.wait_for(lock, std::chrono::milliseconds(50));
  }
  // given_up makes the ending pass skip the refused answers instead of making one more attempt.
  if (!done()) state_->given_up = true;
  return state_->outcome();
}

std::int64_t HistoryRecorder::run() const { return state_->run; }

const RecorderSettings& HistoryRecorder::settings() const { return state_->settings; }

}  // namespace korvalo
