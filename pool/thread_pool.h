#pragma once
// The worker pool: one std::thread per task, at most N outstanding.
//
// It is not a queue with long-lived workers. add_task starts a thread at
// once; when N entries are outstanding it first waits for the OLDEST entry
// to end (only the oldest is ever waited for), so tasks start in the order
// added and task k + N never starts before task k has ended.
//
// Every operation runs on one thread (the GUI thread). While add_task waits
// it calls the MessagePump, whose handlers may call any operation of the
// pool again; add_task re-reads its state after every wait.
//
// Stop and pause are cooperative, through a TaskControl that every task of
// the same run generation shares:
//   - pause() pauses the current control and makes add_task refuse;
//   - resume() resumes it, or after a stop hands later tasks a fresh control;
//   - stop() stops the current control (its tasks never write a cell again),
//     zeroes every entry and returns at once: the stopped threads are kept
//     aside and joined once they have left, at the latest by shut_down().
// No task thread outlives the pool: the destructor calls shut_down().

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "pool/message_pump.h"
#include "pool/task_control.h"

namespace korvalo {

// A task: the argument is the 1-based row number it is to fill.
using TaskRoutine = std::function<void(int argument, TaskControl& control)>;

class ThreadPool {
public:
  explicit ThreadPool(MessagePump* pump = nullptr);  // nullptr: plain blocking waits
  ~ThreadPool();                                      // shut_down()
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;

  // Once set_pump() has returned, the previous pump is never called again.
  void set_pump(MessagePump* pump);

  // Stops every task of the previous run, forgets the entries, sets the limit
  // and clears the stopped flag. A count below 1 counts as 1.
  void reset(int thread_count);

  // Starts one task, first waiting for the oldest entry while the pool is
  // full. Returns the task's handle (from 1 up), or 0 when nothing was
  // started: the pool is paused or stopped (also by a handler run during
  // the wait), or the thread could not be created (a 0 entry is recorded).
  std::uint64_t add_task(TaskRoutine routine, int argument);

  void stop();    // stop every task now; returns without waiting
  void pause();   // pause every task; add_task refuses until resume()
  void resume();  // resume, also re-opening a stopped pool

  // stop(), then wait until every task thread has left and join them all.
  // The pool stays usable: it is stopped until resume() or reset().
  void shut_down();

  // Inspection.
  int thread_count() const { return max_index_ + 1; }
  bool is_stopped() const { return stopped_; }        // set by stop and pause
  std::vector<std::uint64_t> entries() const;         // oldest first, 0 for a zeroed entry
  int outstanding() const;                            // entries whose task has not ended
  int live_threads() const;                           // task threads not yet ended, stopped ones included
  std::shared_ptr<TaskControl> current_control() const { return control_; }

private:
  struct Worker;
  struct Shared;

  void wait_for(const std::shared_ptr<Worker>& worker);
  void retire(std::shared_ptr<Worker> worker);  // keep aside until it has left
  void reap_finished();
  void renew_control_if_stopped();

  std::shared_ptr<Shared> shared_;
  int max_index_ = 0;
  std::vector<std::shared_ptr<Worker>> threads_;  // nullptr is a zeroed entry
  std::vector<std::shared_ptr<Worker>> retired_;  // stopped or ended, not joined yet
  bool stopped_ = false;
  std::shared_ptr<TaskControl> control_;
  std::uint64_t next_handle_ = 1;
};

}  // namespace korvalo
