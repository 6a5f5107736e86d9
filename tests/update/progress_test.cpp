/*
 * Checks the download progress percent, its label and its bar position against fixed cases. These
 * include a bar that reaches 100 while the label still shows 99, an unknown total, and a count
 * above the total.
 */
#include "update/progress.h"

#include <gtest/gtest.h>

namespace korvalo {
namespace {

TEST(Progress, LabelAndBarFollowTheirRoundingRules) {
  struct Case {
    double total;
    std::int64_t done;
    const char* label;
    int bar;
  };
  const Case cases[] = {
      {1000000, 456789, "45% ", 45},
      {1000000, 999960, "99% ", 100},  // the bar rounds to 100.00 first
      {1000000, 999940, "99% ", 99},
      {1000000, 1000000, "100% ", 100},
      {1000000, 0, "0% ", 0},
      {3, 1, "33% ", 33},
      {0, 12345, "0% ", 0},  // size not known yet
      {1000, 1500, "150% ", 100},
  };
  for (const Case& c : cases) {
    const double percent = progress_percent(c.done, c.total);
    EXPECT_EQ(label_text(percent), c.label) << c.done << "/" << c.total;
    EXPECT_EQ(bar_position(percent), c.bar) << c.done << "/" << c.total;
  }
}

TEST(Progress, AFractionAboveTheThresholdCountsAsTheNextWholeNumber) {
  // A value below 42 by less than the threshold counts as 42, while 41.99999999 is farther below
  // and stays 41.
  EXPECT_EQ(label_percent(41.9999999999995), 42);
  EXPECT_EQ(label_percent(41.99999999), 41);
  EXPECT_EQ(label_percent(42.0), 42);
}

}  // namespace
}  // namespace korvalo
