// The 变化 cell from the earlier and the current rank cell.

#include <gtest/gtest.h>

#include "query/answer_kind.h"
#include "history/rank_change.h"

namespace korvalo {
namespace {

TEST(RankChange, EveryPairOfCells) {
  const Text blocked(answer_text::kBlocked);
  const Text failed(answer_text::kFailed);
  struct Case {
    Text before, now, change;
  } cases[] = {
      {"5", "2", "\xA1\xFC" "3"},    // ↑3
      {"2", "4", "\xA1\xFD" "2"},    // ↓2
      {"100", "1", "\xA1\xFC" "99"},
      {"-", "7", "\xD0\xC2"},         // 新
      {"7", "-", "\xB3\xF6"},         // 出
      {"3", "3", ""},
      {"-", "-", ""},
      {"", "3", ""},                  // no earlier answer
      {"3", "", ""},                  // no answer yet
      {blocked, "3", ""},
      {"3", blocked, ""},
      {failed, "-", ""},
      {"-", failed, ""},
      {"0", "3", ""},                 // not a rank
      {"3x", "3", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(rank_change(c.before, c.now), c.change) << c.before << " -> " << c.now;
  }
}

}  // namespace
}  // namespace korvalo
