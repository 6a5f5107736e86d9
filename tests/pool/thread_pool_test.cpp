#include "pool/thread_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "tests/pool/queue_pump.h"

namespace korvalo {
namespace {

using namespace std::chrono_literals;
using test::QueuePump;

// A gate that tasks wait at until the test opens it (bounded, so that a
// faulty pool fails the test instead of hanging it).
class Gate {
public:
  // Notifies under the lock: the waiter may destroy the gate as soon as it
  // sees it open.
  void open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }
  bool wait() {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 10s, [this] { return open_; });
  }

private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool open_ = false;
};

// Works until its control is stopped, as a transfer would.
void work_until_stopped(TaskControl& control) {
  for (int i = 0; i < 10000 && !control.is_stopped(); ++i) std::this_thread::sleep_for(1ms);
}

void wait_until_idle(const ThreadPool& pool) {
  for (int i = 0; i < 10000 && pool.outstanding() > 0; ++i) std::this_thread::sleep_for(1ms);
}

// Start and end of every task, numbered in one sequence.
class EventLog {
public:
  void started(int task) { record(starts_, task); }
  void ended(int task) { record(ends_, task); }
  int start_of(int task) const { return starts_.at(task); }
  int end_of(int task) const { return ends_.at(task); }
  std::size_t size() const { return starts_.size(); }

private:
  void record(std::map<int, int>& into, int task) {
    std::lock_guard lock(mutex_);
    into[task] = next_++;
  }
  std::mutex mutex_;
  std::map<int, int> starts_, ends_;
  int next_ = 0;
};

struct OrderCase {
  int threads;
  bool with_pump;
};

class PoolOrder : public ::testing::TestWithParam<OrderCase> {};

// Only the oldest entry is waited for: task k + n starts only after task k
// has ended, even when later tasks end first. Task 1 outlasts every other
// task of its batch on purpose.
TEST_P(PoolOrder, TaskKPlusNStartsOnlyAfterTaskKEnded) {
  const auto [threads, with_pump] = GetParam();
  const std::vector<int> durations_ms = {30, 5, 20, 1, 12, 1, 25, 2, 15, 8, 3, 1};
  const int tasks = static_cast<int>(durations_ms.size());
  QueuePump pump;
  ThreadPool pool(with_pump ? &pump : nullptr);
  pool.reset(threads);
  EventLog log;
  std::mutex ended_mutex;
  std::condition_variable ended_changed;
  std::vector<bool> ended(tasks + 1, false);

  for (int task = 1; task <= tasks; ++task) {
    const auto handle = pool.add_task(
        [&](int argument, TaskControl&) {
          log.started(argument);
          if (argument == 1 && threads > 1) {  // ends only after task n has ended
            std::unique_lock lock(ended_mutex);
            ended_changed.wait_for(lock, 10s, [&] { return ended[threads]; });
          }
          std::this_thread::sleep_for(std::chrono::milliseconds(durations_ms[argument - 1]));
          log.ended(argument);
          {
            std::lock_guard lock(ended_mutex);
            ended[argument] = true;
          }
          ended_changed.notify_all();
        },
        task);
    ASSERT_NE(handle, 0u) << "task " << task;
    EXPECT_LE(static_cast<int>(pool.entries().size()), threads);
  }
  pool.shut_down();

  ASSERT_EQ(log.size(), static_cast<std::size_t>(tasks));
  for (int task = 1; task + threads <= tasks; ++task) {
    EXPECT_LT(log.end_of(task), log.start_of(task + threads)) << "task " << task + threads;
  }
}

INSTANTIATE_TEST_SUITE_P(Counts, PoolOrder,
                         ::testing::Values(OrderCase{1, true}, OrderCase{5, true},
                                           OrderCase{1, false}, OrderCase{5, false}));

TEST(PoolRefusal, PausedOrStoppedPoolStartsNothingUntilResumed) {
  for (const bool stop : {false, true}) {
    SCOPED_TRACE(stop ? "stop" : "pause");
    ThreadPool pool;
    pool.reset(2);
    std::atomic<int> runs = 0;
    auto count_run = [&](int, TaskControl&) { ++runs; };

    // Also on a pool that never started anything: only the flag changes.
    stop ? pool.stop() : pool.pause();
    EXPECT_TRUE(pool.is_stopped());
    EXPECT_TRUE(pool.entries().empty());
    EXPECT_EQ(pool.add_task(count_run, 1), 0u);
    EXPECT_TRUE(pool.entries().empty());

    pool.resume();
    EXPECT_FALSE(pool.is_stopped());
    EXPECT_NE(pool.add_task(count_run, 2), 0u);
    pool.shut_down();
    EXPECT_EQ(runs, 1);
  }
}

TEST(PoolPause, PausedTaskWritesOnlyAfterResume) {
  ThreadPool pool;
  pool.reset(1);
  Gate go, written;
  std::atomic<bool> wrote = false;
  pool.add_task(
      [&](int, TaskControl& control) {
        go.wait();
        control.run_if_running([&] { wrote = true; });
        written.open();
      },
      1);
  pool.pause();
  go.open();
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(wrote);
  pool.resume();
  ASSERT_TRUE(written.wait());
  EXPECT_TRUE(wrote);
}

// After stop every entry is 0 and the list keeps its length; resume re-opens
// the pool, the oldest 0 entry is dropped without waiting and the new task
// runs under a fresh control while the stopped ones never write again.
TEST(PoolStop, ZeroedEntriesResumeAndNoLateWrites) {
  ThreadPool pool;
  pool.reset(2);
  Gate release;
  std::atomic<int> late_writes = 0;
  auto write_later = [&](int, TaskControl& control) {
    release.wait();
    if (control.run_if_running([] {})) ++late_writes;
  };
  ASSERT_NE(pool.add_task(write_later, 1), 0u);
  ASSERT_NE(pool.add_task(write_later, 2), 0u);
  const auto stopped_control = pool.current_control();

  pool.stop();  // the tasks are still at the gate: stop does not wait for them
  EXPECT_TRUE(stopped_control->is_stopped());
  EXPECT_EQ(pool.entries(), (std::vector<std::uint64_t>{0, 0}));
  EXPECT_EQ(pool.live_threads(), 2);

  pool.resume();
  std::atomic<bool> fresh_running = false;
  Gate fresh_done;
  const auto handle = pool.add_task(
      [&](int, TaskControl& control) {
        fresh_running = control.run_if_running([] {});
        fresh_done.open();
      },
      3);
  ASSERT_NE(handle, 0u);
  EXPECT_EQ(pool.entries(), (std::vector<std::uint64_t>{0, handle}));

  ASSERT_TRUE(fresh_done.wait());
  release.open();
  pool.shut_down();
  EXPECT_EQ(pool.live_threads(), 0);
  EXPECT_EQ(late_writes, 0);
  EXPECT_TRUE(fresh_running);
}

// A handler run by the pump while add_task waits for the oldest task.
TEST(PoolStop, StopNestedInTheWait) {
  QueuePump pump;
  ThreadPool pool(&pump);
  pool.reset(1);
  std::atomic<bool> second_ran = false;
  ASSERT_NE(pool.add_task([](int, TaskControl& control) { work_until_stopped(control); }, 1), 0u);

  pump.post([&] { pool.stop(); });
  EXPECT_EQ(pool.add_task([&](int, TaskControl&) { second_ran = true; }, 2), 0u);
  EXPECT_TRUE(pool.is_stopped());
  EXPECT_EQ(pool.entries(), (std::vector<std::uint64_t>{0}));

  // stop and resume nested: the wait ends, the zeroed entry is dropped and
  // the task starts.
  pool.resume();
  ASSERT_NE(pool.add_task([](int, TaskControl& control) { work_until_stopped(control); }, 3), 0u);
  pump.post([&] {
    pool.stop();
    pool.resume();
  });
  EXPECT_NE(pool.add_task([&](int, TaskControl&) { second_ran = true; }, 4), 0u);
  pool.shut_down();
  EXPECT_TRUE(second_ran);
}

// A pause nested in the wait holds the wait (the oldest task is paused)
// while handlers keep running; a nested resume lets it end and add_task
// then starts its task. If the oldest ends while the pool is still paused,
// add_task starts nothing.
TEST(PoolPause, PauseNestedInTheWait) {
  for (const bool resume_in_wait : {true, false}) {
    SCOPED_TRACE(resume_in_wait ? "resumed in the wait" : "still paused");
    QueuePump pump;
    ThreadPool pool(&pump);
    pool.reset(1);
    Gate finish;
    std::atomic<bool> second_ran = false, held = false;
    ASSERT_NE(pool.add_task(
                  [&](int, TaskControl& control) {
                    finish.wait();
                    if (resume_in_wait) control.wait_while_paused();
                  },
                  1),
              0u);
    pump.post([&] {
      pool.pause();
      finish.open();
      if (resume_in_wait) {
        pump.post([&] {
          std::this_thread::sleep_for(30ms);
          held = pool.outstanding() == 1;
          pool.resume();
        });
      }
    });
    const auto handle = pool.add_task([&](int, TaskControl&) { second_ran = true; }, 2);
    if (resume_in_wait) {
      EXPECT_TRUE(held);
      EXPECT_NE(handle, 0u);
    } else {
      EXPECT_EQ(handle, 0u);
      EXPECT_TRUE(pool.is_stopped());
    }
    wait_until_idle(pool);
    pool.shut_down();
    EXPECT_EQ(second_ran, resume_in_wait);
  }
}

TEST(PoolReset, EndsThePreviousRunAndStartsAnEmptyOne) {
  ThreadPool pool;
  pool.reset(3);
  std::atomic<int> stopped_seen = 0;
  for (int task = 1; task <= 3; ++task) {
    pool.add_task(
        [&](int, TaskControl& control) {
          work_until_stopped(control);
          stopped_seen += control.is_stopped();
        },
        task);
  }
  const auto old_control = pool.current_control();

  pool.reset(0);  // below 1 counts as 1
  EXPECT_TRUE(old_control->is_stopped());
  EXPECT_TRUE(pool.entries().empty());
  EXPECT_EQ(pool.thread_count(), 1);
  EXPECT_FALSE(pool.is_stopped());

  std::atomic<int> new_runs = 0;
  for (int task = 1; task <= 3; ++task) {
    EXPECT_NE(pool.add_task([&](int, TaskControl& control) { new_runs += !control.is_stopped(); }, task),
              0u);
    EXPECT_EQ(pool.entries().size(), 1u);
  }
  wait_until_idle(pool);
  pool.shut_down();
  EXPECT_EQ(stopped_seen, 3);
  EXPECT_EQ(new_runs, 3);
}

// The destructor waits for cancelled tasks to leave: nothing they touch is
// freed under them.
TEST(PoolShutDown, DestructorWaitsForStoppedTasks) {
  std::atomic<int> left = 0;
  Gate leave;  // declared first: outlives the pool and its tasks
  {
    ThreadPool pool;
    pool.reset(4);
    for (int task = 1; task <= 4; ++task) {
      pool.add_task(
          [&](int, TaskControl& control) {
            work_until_stopped(control);
            leave.wait();
            std::this_thread::sleep_for(30ms);  // slow to leave
            ++left;
          },
          task);
    }
    pool.stop();
    EXPECT_EQ(left, 0);
    leave.open();
  }
  EXPECT_EQ(left, 4);
}

}  // namespace
}  // namespace korvalo
