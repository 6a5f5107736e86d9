/*
 * Holds one run's state (running, paused, stopped) and a hold deadline under one mutex, with one
 * condition variable that every change of either notifies. Tasks block in wait_while_paused,
 * run_if_running, wait_while_held or sleep_for until the predicate they need holds. Wakers sit
 * under a second mutex, so a change of state can also interrupt code that is not waiting on the
 * condition.
 */
#include "pool/task_control.h"

namespace korvalo {

void TaskControl::set_state(State next) {
  {
    std::lock_guard lock(mutex_);
    // Stopped absorbs every later call, and a repeated state returns here too, so the waiters and
    // wakers only hear of real changes.
    if (state_ == State::stopped || state_ == next) return;
    state_ = next;
  }
  // Notifies after mutex_ is released, so a woken waiter can take it at once.
  changed_.notify_all();
  // Called under the lock, so that once remove_waker() has returned the
  // waker is never called again and may point at what its owner frees.
  std::lock_guard lock(wakers_mutex_);
  for (const auto& [id, waker] : wakers_) waker();
}

void TaskControl::pause() { set_state(State::paused); }
void TaskControl::resume() { set_state(State::running); }
void TaskControl::stop() { set_state(State::stopped); }

TaskControl::State TaskControl::state() const {
  std::lock_guard lock(mutex_);
  return state_;
}

bool TaskControl::is_stopped() const { return state() == State::stopped; }
bool TaskControl::is_paused() const { return state() == State::paused; }

bool TaskControl::wait_while_paused() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [this] { return state_ != State::paused; });
  // The predicate ruled out paused, so false here means stopped.
  return state_ == State::running;
}

bool TaskControl::run_if_running(const std::function<void()>& write) {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [this] { return state_ != State::paused; });
  // mutex_ is still held while write runs, so set_state(stopped) cannot slip in between this check
  // and the write.
  if (state_ != State::running) return false;
  write();
  return true;
}

void TaskControl::hold_until(Clock::time_point until) {
  {
    std::lock_guard lock(mutex_);
    // Only a later deadline replaces the current one: a hold to +5s while +10s is in force leaves
    // +10s.
    if (until <= hold_end_) return;
    hold_end_ = until;
  }
  changed_.notify_all();
}

void TaskControl::release_hold() {
  {
    std::lock_guard lock(mutex_);
    // The default time point counts as expired. hold_end() reports nothing, and wait_while_held
    // passes it once now() has reached it.
    hold_end_ = Clock::time_point{};
  }
  changed_.notify_all();
}

std::optional<TaskControl::Clock::time_point> TaskControl::hold_end() const {
  std::lock_guard lock(mutex_);
  if (hold_end_ <= Clock::now()) return std::nullopt;
  return hold_end_;
}

bool TaskControl::wait_while_held() {
  std::unique_lock lock(mutex_);
  for (;;) {
    if (state_ == State::stopped) return false;
    if (state_ == State::paused) {
      // While paused there is no deadline to wait for; it waits for any change and then checks
      // again.
      changed_.wait(lock);
      continue;
    }
    // Reread on every turn, because hold_until or release_hold may have moved the end during the
    // wait.
    const Clock::time_point end = hold_end_;
    if (Clock::now() >= end) return true;
    changed_.wait_until(lock, end);
  }
}

bool TaskControl::sleep_for(Clock::duration duration) {
  const Clock::time_point end = Clock::now() + duration;
  std::unique_lock lock(mutex_);
  // A pause does not cut the sleep short; only a stop or the deadline ends it.
  changed_.wait_until(lock, end, [&] { return state_ == State::stopped || Clock::now() >= end; });
  return state_ != State::stopped;
}

std::uint64_t TaskControl::add_waker(Waker waker) {
  std::lock_guard lock(wakers_mutex_);
  // Ids start at 1 and only grow, so a removed id is never handed out again.
  const std::uint64_t id = next_waker_++;
  wakers_.emplace(id, std::move(waker));
  return id;
}

void TaskControl::remove_waker(std::uint64_t id) {
  std::lock_guard lock(wakers_mutex_);
  // Erasing an unknown or already removed id does nothing.
  wakers_.erase(id);
}

}  // namespace korvalo
