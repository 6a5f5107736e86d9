/*
 * Turns bytes received into a percentage, then derives the label's whole number and the bar's
 * 0..100 position from it, each giving 0 for non-finite input.
 */
#include "update/progress.h"

#include <algorithm>
#include <cmath>
#include <string>

namespace korvalo {

double progress_percent(std::int64_t bytes_done, double total_size) {
  if (!(total_size > 0)) return 0;
  return static_cast<double>(bytes_done) / total_size * 100.0;
}

std::int64_t label_percent(double percent) {
  if (!std::isfinite(percent)) return 0;
  percent = std::clamp(percent, -1e15, 1e15);  // keeps the conversion defined
  double whole = std::floor(percent);
  // So 49.9999999999995 shows as 50, not 49.
  if (percent - whole > 0.999999999999) whole += 1;
  return static_cast<std::int64_t>(whole);
}

Text label_text(double percent) { return std::to_string(label_percent(percent)) + "% "; }

int bar_position(double percent) {
  if (!std::isfinite(percent) || percent <= 0) return 0;
  // 99.996 rounds to 100.00 and gives 100; 99.994 rounds to 99.99 and gives 99.
  const double rounded = std::floor(percent * 100.0 + 0.5) / 100.0;
  if (rounded >= 100) return 100;
  return static_cast<int>(std::trunc(rounded));
}

}  // namespace korvalo
