/*
 * Reads an int from box text in one pass over its UTF-16 units. Each unit is folded to half width
 * before it is tested, and the digits are added up in 64 bits with clamping.
 */
#include "ui/box_number.h"

#include <climits>
#include <cstdint>

namespace korvalo {

namespace {

char16_t half_width(char16_t c) {
  // The full-width forms U+FF01 to U+FF5E move down by 0xFEE0; full-width '５' (U+FF15) becomes '5'
  // (U+0035). The ideographic space becomes a space.
  if (c >= 0xFF01 && c <= 0xFF5E) return static_cast<char16_t>(c - 0xFEE0);
  if (c == 0x3000) return u' ';
  return c;
}

// The characters counted as white space are space, tab, LF, VT, FF and CR.
bool is_white(char16_t c) { return c == u' ' || (c >= u'\t' && c <= u'\r'); }

}  // namespace

int box_number(const QString& text) {
  const qsizetype n = text.size();
  qsizetype i = 0;
  auto at = [&](qsizetype k) { return half_width(text.at(k).unicode()); };
  while (i < n && is_white(at(i))) ++i;
  bool negative = false;
  if (i < n && (at(i) == u'+' || at(i) == u'-')) {
    negative = at(i) == u'-';
    ++i;
  }
  std::int64_t value = 0;
  for (; i < n && at(i) >= u'0' && at(i) <= u'9'; ++i) {
    value = value * 10 + (at(i) - u'0');
    // Capping at INT_MAX + 1 keeps long digit runs from overflowing and lets "-2147483648" come
    // out as INT_MIN exactly; a positive value is cut to INT_MAX below, so "99999999999" gives
    // 2147483647.
    if (value > static_cast<std::int64_t>(INT_MAX) + 1) value = static_cast<std::int64_t>(INT_MAX) + 1;
  }
  if (negative) value = -value;
  if (value > INT_MAX) value = INT_MAX;
  return static_cast<int>(value);
}

}  // namespace korvalo
