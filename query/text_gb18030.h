#pragma once
// GB18030 encoding tables and the character scan shared by the text helpers.
// The tables are built once from ICU's GB18030 converter, so the mapping is
// ICU's; they exist because a result page must convert in well under a
// millisecond.

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace korvalo::gb18030 {

// U+FFFD, written for ill-formed input.
inline constexpr char32_t kReplacement = 0xFFFD;

// Writes the GB18030 bytes of `code_point` (a Unicode scalar value, or a lone
// surrogate, which becomes '?') at `out` and returns how many (1, 2 or 4).
// `out` must have room for 4 bytes.
std::size_t encode(char32_t code_point, char* out);

// True when `code_point` may combine with the character before it into a
// precomposed one (canonical composition).
bool may_combine_backward(char32_t code_point);

// The precomposed character of `base` followed by `mark`, or -1.
std::int32_t compose_pair(char32_t base, char32_t mark);

// The number of bytes of the character (or of the ill-formed piece) that
// ICU's GB18030 decoder reads at `text[at]`, `at` < text.size():
//  - a byte below 0x80: 1;
//  - a lead 0x81-0xFE with a trail 0x40-0x7E or 0x80-0xFE: 2;
//  - a lead, 0x30-0x39, 0x81-0xFE, 0x30-0x39: 4;
//  - a lead followed by 0xFF: 2 (one ill-formed piece);
//  - a lead cut off by the end of the text after 0, 1 or 2 more bytes: all
//    the rest (one ill-formed piece);
//  - anything else (0x80, 0xFF, a lead whose sequence breaks off): 1, and the
//    bytes after it are read afresh.
// A byte below 0x80 at a character start is therefore always a character of
// its own, and bytes 0x00-0x2F are never swallowed by another sequence.
inline std::size_t character_length(std::string_view text, std::size_t at) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(at);
  if (lead < 0x80) return 1;
  if (lead == 0x80 || lead == 0xFF) return 1;
  const std::size_t rest = text.size() - at;
  if (rest == 1) return 1;
  const unsigned char second = byte(at + 1);
  if ((second >= 0x40 && second <= 0x7E) || (second >= 0x80 && second <= 0xFE)) return 2;
  if (second == 0xFF) return 2;
  if (second < 0x30 || second > 0x39) return 1;
  if (rest == 2) return 2;
  const unsigned char third = byte(at + 2);
  if (third < 0x81 || third > 0xFE) return 1;
  if (rest == 3) return 3;
  const unsigned char fourth = byte(at + 3);
  return (fourth >= 0x30 && fourth <= 0x39) ? 4 : 1;
}

}  // namespace korvalo::gb18030
