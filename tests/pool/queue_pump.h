#pragma once
// A plain message pump for the pool's tests: it sleeps on a condition until
// wake() is called or a handler is posted, and runs posted handlers on the
// waiting thread, the way a GUI runs its handlers nested in a wait.

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

#include "pool/message_pump.h"

namespace korvalo::test {

class QueuePump : public MessagePump {
public:
  // Any thread. The handler runs inside a later pump_once().
  void post(std::function<void()> handler) {
    {
      std::lock_guard lock(mutex_);
      handlers_.push_back(std::move(handler));
    }
    changed_.notify_all();
  }

  void pump_once() override {
    std::deque<std::function<void()>> ready;
    {
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [this] { return woken_ || !handlers_.empty(); });
      woken_ = false;
      ready.swap(handlers_);
      ++pumps_;
    }
    for (auto& handler : ready) handler();
  }

  void wake() override {
    {
      std::lock_guard lock(mutex_);
      woken_ = true;
    }
    changed_.notify_all();
  }

  int pumps() const {
    std::lock_guard lock(mutex_);
    return pumps_;
  }

private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::function<void()>> handlers_;
  bool woken_ = false;
  int pumps_ = 0;
};

}  // namespace korvalo::test
