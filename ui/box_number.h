#pragma once
// Numbers typed into the window's boxes.

#include <QString>

namespace korvalo {

// Full-width characters are folded to their half-width forms first; then the
// leading decimal integer is taken, after leading white space and with an
// optional sign. A text without a leading number reads as 0; a number beyond
// the 32-bit range reads as the nearest end of the range.
int box_number(const QString& text);

}  // namespace korvalo
