#include "run/keyword_loop.h"

#include <algorithm>
#include <cstdlib>

namespace korvalo {

namespace {
constexpr std::int64_t kMinute = 60000;
}

LoopResult hand_over_rows(ThreadPool& pool, RunHost& host, int rows,
                          const std::function<TaskRoutine(int row_number)>& task_for) {
  std::vector<int> row_numbers(static_cast<std::size_t>(std::max(rows, 0)));
  for (int r = 1; r <= rows; ++r) row_numbers[static_cast<std::size_t>(r - 1)] = r;
  return hand_over_rows(pool, host, row_numbers, task_for);
}

LoopResult hand_over_rows(ThreadPool& pool, RunHost& host, const std::vector<int>& row_numbers,
                          const std::function<TaskRoutine(int row_number)>& task_for) {
  LoopResult result;
  const int rows = static_cast<int>(row_numbers.size());
  for (int r = 1; r <= rows; ++r) {
    const int row_number = row_numbers[static_cast<std::size_t>(r - 1)];
    if (pool.add_task(task_for(row_number), row_number) != 0) ++result.started;
    ++result.handed_over;
    if (!host.row_handed_over(row_number) || !host.wait(host.pacing().interval_ms)) {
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
