#pragma once
// The keyword loop of a run: hands each row to the pool, then waits the
// interval, and after every block of rows pauses the pool for the smart
// wait. The loop knows nothing of how its front end waits: the window waits
// with nested event loops (so pause, stop, a new start and closing the
// window run inside the waits), the command line and the workers on a
// condition variable. Either way the front end answers through RunHost.

#include <cstdint>
#include <functional>
#include <vector>

#include "pool/thread_pool.h"

namespace korvalo {

// The pacing of a run, read afresh before each wait (the window's boxes may
// change mid-run).
struct Pacing {
  std::int64_t interval_ms = 0;  // after each row; none when 0 or less
  bool smart_wait = false;
  int block_size = 0;            // rows per block; 0 makes no block (its sign is ignored)
  std::int64_t wait_minutes = 0; // the smart wait
};

// The front end, as the loop sees it.
class RunHost {
public:
  virtual ~RunHost() = default;
  virtual Pacing pacing() = 0;
  // Waits `ms` milliseconds; false when the run must end where it stands
  // (the window closes, the command line was interrupted).
  virtual bool wait(std::int64_t ms) = 0;
  // Row `row_number` (from 1) has been handed to the pool; false ends the run.
  virtual bool row_handed_over(int /*row_number*/) { return true; }
  // The pool is paused for `minutes` minutes, then resumed.
  virtual void smart_wait_started(std::int64_t /*minutes*/) {}
  virtual void smart_wait_ended() {}
};

struct LoopResult {
  int handed_over = 0;  // rows handed to the pool
  int started = 0;      // tasks the pool started (a paused or stopped pool starts none)
  bool cut_short = false;
};

// Hands rows 1 … `rows` to `pool`, the task of each made by `task_for`. The
// smart wait follows row r when (r + 1) is a multiple of the block size.
LoopResult hand_over_rows(ThreadPool& pool, RunHost& host, int rows,
                          const std::function<TaskRoutine(int row_number)>& task_for);

// The same for the listed rows only (from 1, in this order); the pacing
// counts them as rows 1, 2, … of the loop.
LoopResult hand_over_rows(ThreadPool& pool, RunHost& host, const std::vector<int>& row_numbers,
                          const std::function<TaskRoutine(int row_number)>& task_for);

}  // namespace korvalo
