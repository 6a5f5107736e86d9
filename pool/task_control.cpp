#include "pool/task_control.h"

namespace korvalo {

void TaskControl::set_state(State next) {
  {
    std::lock_guard lock(mutex_);
    if (state_ == State::stopped || state_ == next) return;
    state_ = next;
  }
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
  return state_ == State::running;
}

bool TaskControl::run_if_running(const std::function<void()>& write) {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [this] { return state_ != State::paused; });
  if (state_ != State::running) return false;
  write();
  return true;
}

std::uint64_t TaskControl::add_waker(Waker waker) {
  std::lock_guard lock(wakers_mutex_);
  const std::uint64_t id = next_waker_++;
  wakers_.emplace(id, std::move(waker));
  return id;
}

void TaskControl::remove_waker(std::uint64_t id) {
  std::lock_guard lock(wakers_mutex_);
  wakers_.erase(id);
}

}  // namespace korvalo
