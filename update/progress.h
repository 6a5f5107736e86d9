#pragma once
// The arithmetic of the updater window's progress display.

#include <cstdint>

#include "text/text.h"

namespace korvalo {

// bytes_done / total_size × 100 in double precision; 0 while the size is not
// known (total_size 0 or less).
double progress_percent(std::int64_t bytes_done, double total_size);

// The whole number the label shows: the percentage rounded down, a fraction
// above 0.999999999999 counting as the next whole number.
std::int64_t label_percent(double percent);

// The label's text: that number followed by "% ".
Text label_text(double percent);

// The bar's position: the percentage rounded half up to two decimals, then cut
// to its whole-number part, held within 0..100.
int bar_position(double percent);

}  // namespace korvalo
