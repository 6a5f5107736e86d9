#pragma once
// The control shared by the worker pool and the tasks of one run.
//
// Stop and pause are cooperative: the pool flips the state here, and every
// task looks at it where it may block (before and during a transfer, before
// writing a cell). A transfer loop registers a waker so that a stop or a pause
// reaches it at once instead of at its next poll.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>

namespace korvalo {

class TaskControl {
public:
  enum class State { running, paused, stopped };

  TaskControl() = default;
  TaskControl(const TaskControl&) = delete;
  TaskControl& operator=(const TaskControl&) = delete;

  // Any thread. stop() is final: a stopped control never runs again.
  void pause();
  void resume();
  void stop();

  State state() const;
  bool is_stopped() const;
  bool is_paused() const;

  // Blocks while paused. Returns true to go on, false once stopped.
  bool wait_while_paused();

  // Runs `write` only while running, blocking first while paused. Stop takes
  // the same lock, so once stop() has returned no write runs any more: a
  // stopped task never writes a cell again. `write` must be short and must
  // not call back into this control.
  bool run_if_running(const std::function<void()>& write);

  // A hold keeps the run's new queries back until a moment, without pausing
  // the transfers already under way (the engine asked for a wait). A later
  // hold extends it; release_hold() ends it at once. Any thread.
  using Clock = std::chrono::steady_clock;
  void hold_until(Clock::time_point until);
  void release_hold();
  // The end of the hold in force, or nothing.
  std::optional<Clock::time_point> hold_end() const;

  // Blocks while held or paused. Returns true to go on, false once stopped.
  bool wait_while_held();

  // Sleeps `duration` unless stopped first; true when the time passed.
  bool sleep_for(Clock::duration duration);

  // Wakers are called (from the thread calling pause/resume/stop) after every
  // change of state, e.g. to interrupt a poll. They must not block and must
  // not add or remove wakers. Once remove_waker() has returned, the waker is
  // never called again. Returns an id for remove_waker.
  using Waker = std::function<void()>;
  std::uint64_t add_waker(Waker waker);
  void remove_waker(std::uint64_t id);

private:
  void set_state(State next);

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  State state_ = State::running;
  Clock::time_point hold_end_{};
  std::mutex wakers_mutex_;
  std::map<std::uint64_t, Waker> wakers_;
  std::uint64_t next_waker_ = 1;
};

}  // namespace korvalo
