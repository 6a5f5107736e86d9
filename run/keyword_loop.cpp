#include "run/keyword_loop.h"

#include <cstdlib>

namespace korvalo {

namespace {
constexpr std::int64_t kMinute = 60000;
}

LoopResult hand_over_rows(ThreadPool& pool, RunHost& host, int rows,
                          const std::function<TaskRoutine(int row_number)>& task_for) {
  LoopResult result;
  for (int r = 1; r <= rows; ++r) {
    if (pool.add_task(task_for(r), r) != 0) ++result.started;
    ++result.handed_over;
    if (!host.row_handed_over(r) || !host.wait(host.pacing().interval_ms)) {
      result.cut_short = true;
      return result;
    }
    const Pacing pacing = host.pacing();
    if (!pacing.smart_wait) continue;
    const std::int64_t block = std::llabs(static_cast<long long>(pacing.block_size));
    if (block == 0 || (static_cast<std::int64_t>(r) + 1) % block != 0) continue;
    pool.pause();
    host.smart_wait_started(pacing.wait_minutes);
    if (!host.wait(pacing.wait_minutes * kMinute)) {
      result.cut_short = true;
      return result;
    }
    pool.resume();
    host.smart_wait_ended();
  }
  return result;
}

}  // namespace korvalo
