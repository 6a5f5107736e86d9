#include "history/recorder.h"

#include <chrono>
#include <condition_variable>
#include <ctime>
#include <mutex>
#include <algorithm>
#include <iterator>
#include <thread>
#include <vector>

#include "history/rows.h"

namespace korvalo {

namespace {

constexpr auto kBatchPeriod = std::chrono::milliseconds(200);

struct Finished {
  int row;
  std::time_t at;
};

// UTC ISO 8601 of a second, remembering the last one (most rows of a batch
// share it).
class TimeText {
public:
  const std::string& of(std::time_t t) {
    if (t != last_ || text_.empty()) {
      text_ = utc_text(t);
      last_ = t;
    }
    return text_;
  }

private:
  std::time_t last_ = 0;
  std::string text_;
};

}  // namespace

struct HistoryRecorder::State {
  HistoryStore& store;
  std::int64_t run;
  const ResultTable& table;
  RunMode mode;
  int sites;

  std::mutex mutex;
  std::condition_variable wake;     // the writer: rows to write, a flush, the end
  std::condition_variable written;  // flush(): the writer caught up
  std::vector<Finished> pending;
  std::uint64_t handed = 0;     // rows handed over
  std::uint64_t committed = 0;  // rows written (or given up on)
  bool flush_wanted = false;
  bool ending = false;
  std::string last_error;
  std::thread writer;

  State(HistoryStore& s, std::int64_t r, const ResultTable& t, RunMode m, int n)
      : store(s), run(r), table(t), mode(m), sites(n) {}

  // The answers of the rows handed over, read from the table as they stand.
  std::vector<RowAnswer> answers_of(const std::vector<Finished>& rows, TimeText& times) const {
    std::vector<RowAnswer> answers;
    answers.reserve(rows.size() * static_cast<std::size_t>(mode == RunMode::multi_site ? sites : 1));
    for (const Finished& f : rows) {
      std::vector<RowAnswer> row = answers_in_row(table, f.row, mode, sites, f.row, times.of(f.at));
      std::move(row.begin(), row.end(), std::back_inserter(answers));
    }
    return answers;
  }

  void write_loop() {
    TimeText times;
    std::unique_lock lock(mutex);
    for (;;) {
      wake.wait_for(lock, kBatchPeriod, [this] { return ending || flush_wanted; });
      if (!pending.empty()) {
        std::vector<Finished> batch;
        batch.swap(pending);
        flush_wanted = false;
        lock.unlock();
        std::string error;
        const bool ok = store.record(run, answers_of(batch, times), error);
        lock.lock();
        if (!ok) last_error = error;
        committed += batch.size();
        written.notify_all();
      } else if (flush_wanted) {
        flush_wanted = false;
        written.notify_all();
      }
      if (ending && pending.empty()) return;
    }
  }
};

HistoryRecorder::HistoryRecorder(HistoryStore& store, std::int64_t run, const ResultTable& table, RunMode mode,
                                 int sites)
    : state_(std::make_unique<State>(store, run, table, mode, sites)) {
  state_->writer = std::thread([s = state_.get()] { s->write_loop(); });
}

HistoryRecorder::~HistoryRecorder() {
  {
    std::lock_guard lock(state_->mutex);
    state_->ending = true;
  }
  state_->wake.notify_one();
  state_->writer.join();
}

void HistoryRecorder::row_finished(int row) {
  const std::time_t now = std::time(nullptr);
  std::lock_guard lock(state_->mutex);
  state_->pending.push_back({row, now});
  ++state_->handed;
}

std::string HistoryRecorder::flush() {
  std::unique_lock lock(state_->mutex);
  const std::uint64_t target = state_->handed;
  state_->flush_wanted = true;
  state_->wake.notify_one();
  state_->written.wait(lock, [&] { return state_->committed >= target; });
  return state_->last_error;
}

std::int64_t HistoryRecorder::run() const { return state_->run; }

}  // namespace korvalo
