#include "pool/thread_pool.h"

#include <algorithm>
#include <condition_variable>
#include <system_error>
#include <thread>

namespace korvalo {

// What the task threads share with the pool: the end of every task is
// announced under this lock, to the condition (plain waits) and to the pump.
struct ThreadPool::Shared {
  std::mutex mutex;
  std::condition_variable ended;
  MessagePump* pump = nullptr;
};

// One task thread. `finished` is guarded by Shared::mutex; `closed` is set by
// stop() on the pool's thread only. A Worker is never dropped before its
// thread has been joined.
struct ThreadPool::Worker {
  std::uint64_t handle = 0;
  std::thread thread;
  bool finished = false;
  bool closed = false;

  ~Worker() {
    if (thread.joinable()) thread.join();
  }
};

ThreadPool::ThreadPool(MessagePump* pump)
    : shared_(std::make_shared<Shared>()), control_(std::make_shared<TaskControl>()) {
  shared_->pump = pump;
}

ThreadPool::~ThreadPool() { shut_down(); }

void ThreadPool::set_pump(MessagePump* pump) {
  std::lock_guard lock(shared_->mutex);
  shared_->pump = pump;
}

void ThreadPool::reset(int thread_count) {
  stop();
  threads_.clear();  // every entry is zero after stop()
  max_index_ = std::max(thread_count, 1) - 1;
  stopped_ = false;
  renew_control_if_stopped();
}

std::uint64_t ThreadPool::add_task(TaskRoutine routine, int argument) {
  reap_finished();
  // A handler run during a wait may pause, stop, resume or reset the pool, or
  // add tasks of its own: everything is read again after every wait.
  for (;;) {
    if (stopped_) return 0;
    if (static_cast<int>(threads_.size()) <= max_index_) break;
    std::shared_ptr<Worker> oldest = threads_.front();
    if (oldest) {
      bool finished;
      {
        std::lock_guard lock(shared_->mutex);
        finished = oldest->finished;
      }
      if (!finished) {
        wait_for(oldest);
        continue;
      }
    }
    threads_.erase(threads_.begin());
    if (oldest) retire(std::move(oldest));
  }
  reap_finished();

  auto worker = std::make_shared<Worker>();
  worker->handle = next_handle_++;
  std::shared_ptr<TaskControl> control = control_;
  std::shared_ptr<Shared> shared = shared_;
  Worker* self = worker.get();
  try {
    worker->thread = std::thread([routine = std::move(routine), argument, control, shared, self] {
      try {
        routine(argument, *control);
      } catch (...) {
        // A task's failure ends that task only.
      }
      {
        std::lock_guard lock(shared->mutex);
        self->finished = true;
        if (shared->pump) shared->pump->wake();
      }
      shared->ended.notify_all();
    });
  } catch (const std::system_error&) {
    threads_.push_back(nullptr);  // the task does not run; its entry is 0
    return 0;
  }
  threads_.push_back(worker);
  return worker->handle;
}

void ThreadPool::wait_for(const std::shared_ptr<Worker>& worker) {
  for (;;) {
    MessagePump* pump;
    {
      std::unique_lock lock(shared_->mutex);
      if (worker->finished) return;
      pump = shared_->pump;
      if (!pump) {
        shared_->ended.wait(lock, [&] { return worker->finished; });
        return;
      }
    }
    if (worker->closed) return;  // a nested stop() closed it
    pump->pump_once();
    if (worker->closed) return;
  }
}

void ThreadPool::stop() {
  stopped_ = true;
  control_->stop();
  for (auto& entry : threads_) {
    if (!entry) continue;
    entry->closed = true;
    retire(std::move(entry));
    entry = nullptr;
  }
  reap_finished();
}

void ThreadPool::pause() {
  stopped_ = true;
  control_->pause();
}

void ThreadPool::resume() {
  stopped_ = false;
  if (control_->is_stopped()) {
    renew_control_if_stopped();
  } else {
    control_->resume();
  }
}

void ThreadPool::shut_down() {
  stop();
  // The tasks were told to stop; they leave at their next check.
  std::vector<std::shared_ptr<Worker>> leaving;
  leaving.swap(retired_);
  for (auto& worker : leaving) {
    if (worker->thread.joinable()) worker->thread.join();
  }
}

void ThreadPool::retire(std::shared_ptr<Worker> worker) { retired_.push_back(std::move(worker)); }

void ThreadPool::reap_finished() {
  std::vector<std::shared_ptr<Worker>> done;
  {
    std::lock_guard lock(shared_->mutex);
    auto keep = std::stable_partition(retired_.begin(), retired_.end(),
                                      [](const auto& worker) { return !worker->finished; });
    done.assign(std::make_move_iterator(keep), std::make_move_iterator(retired_.end()));
    retired_.erase(keep, retired_.end());
  }
  // Their routines have returned; joining only waits for the thread's exit.
  for (auto& worker : done) {
    if (worker->thread.joinable()) worker->thread.join();
  }
}

void ThreadPool::renew_control_if_stopped() {
  if (control_->is_stopped()) control_ = std::make_shared<TaskControl>();
}

std::vector<std::uint64_t> ThreadPool::entries() const {
  std::vector<std::uint64_t> handles;
  handles.reserve(threads_.size());
  for (const auto& entry : threads_) handles.push_back(entry ? entry->handle : 0);
  return handles;
}

int ThreadPool::outstanding() const {
  std::lock_guard lock(shared_->mutex);
  return static_cast<int>(std::count_if(threads_.begin(), threads_.end(),
                                        [](const auto& entry) { return entry && !entry->finished; }));
}

int ThreadPool::live_threads() const {
  std::lock_guard lock(shared_->mutex);
  int count = 0;
  for (const auto& entry : threads_) count += entry && !entry->finished;
  for (const auto& worker : retired_) count += !worker->finished;
  return count;
}

}  // namespace korvalo
