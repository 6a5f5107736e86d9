#pragma once
// GB18030 encoding tables and the scans shared by the text helpers. The
// tables are built once from ICU's GB18030 converter, so the mapping is
// ICU's; they exist because a result page must convert in well under a
// millisecond.

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace korvalo::gb18030 {

// U+FFFD, written for ill-formed input.
inline constexpr char32_t kReplacement = 0xFFFD;

struct Tables {
  std::array<std::uint32_t, 0x10000> bytes{};  // a BMP character's bytes, the first in the lowest 8 bits
  std::array<std::uint8_t, 0x10000> length{};  // how many of them (1, 2 or 4); lone surrogates are '?'
  std::array<std::uint64_t, 0x10000 / 64> combines_backward{};

  // True when `c` may combine with the character before it into a
  // precomposed one (canonical composition).
  bool may_combine_backward(char32_t c) const {
    if (c < 0x300) return false;
    if (c < 0x10000) return (combines_backward[c / 64] >> (c % 64)) & 1;
    return supplementary_combines_backward(c);
  }

  // Writes the bytes of `c` (a scalar value or a lone surrogate) at `out`,
  // which has room for 4, and returns how many.
  std::size_t encode(char32_t c, char* out) const {
    if (c < 0x10000) {
      const std::uint32_t packed = bytes[c];
      const char written[4] = {static_cast<char>(packed & 0xFF), static_cast<char>((packed >> 8) & 0xFF),
                               static_cast<char>((packed >> 16) & 0xFF), static_cast<char>(packed >> 24)};
      std::memcpy(out, written, 4);
      return length[c];
    }
    return encode_supplementary(c, out);
  }

  static bool supplementary_combines_backward(char32_t c);
  std::size_t encode_supplementary(char32_t c, char* out) const;
};

// The tables, built on first use (thread-safe).
const Tables& tables();

inline std::size_t encode(char32_t code_point, char* out) { return tables().encode(code_point, out); }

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
// So a byte below 0x80 where a character begins is a character of its own,
// and bytes 0x00-0x2F and 0x3A-0x3F always begin a character: no sequence
// ever takes them in behind its first byte.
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

inline bool always_begins_character(unsigned char byte) { return byte < 0x30 || (byte >= 0x3A && byte <= 0x3F); }

// Tells, for rising positions, whether the GB18030 decoder begins a character
// there.
class DecoderStarts {
public:
  explicit DecoderStarts(std::string_view text) : text_(text) {}

  // `at` never goes below an earlier call's `at`.
  bool begins_at(std::size_t at) {
    if (at > next_) {
      // Walk from the nearest byte before `at` that always begins a
      // character, or from the last start known.
      std::size_t from = at - 1;
      while (from > next_ && !always_begins_character(static_cast<unsigned char>(text_[from]))) --from;
      next_ = from;
      while (next_ < at) next_ += character_length(text_, next_);
    }
    return next_ == at;
  }

  // `at` is known to begin a character.
  void restart_at(std::size_t at) { next_ = at; }

private:
  std::string_view text_;
  std::size_t next_ = 0;  // the first character start at or after the last position asked
};

// Tells, for rising positions, whether the double-byte rule (a byte of 0x80
// or above takes the byte after it along) stops there, stepping from `start`.
class DoubleByteSteps {
public:
  DoubleByteSteps(std::string_view text, std::size_t start) : text_(text), next_(start) {}

  // `at` never goes below an earlier call's `at`.
  bool begins_at(std::size_t at) {
    if (at > next_) {
      // The byte after a byte below 0x80 is always a step start (the byte
      // was a step of its own or ended a pair); from there the bytes of 0x80
      // or above pair up.
      std::size_t from = at;
      while (from > next_ && static_cast<unsigned char>(text_[from - 1]) >= 0x80) --from;
      next_ = at + ((at - from) % 2);
    }
    return next_ == at;
  }

  void restart_at(std::size_t at) { next_ = at; }

private:
  std::string_view text_;
  std::size_t next_;  // the first step start at or after the last position asked
};

// The widest vectors the byte scans use: 512 (AVX-512), 256 (AVX2) or 128
// bits, as the processor allows. The environment variable
// KORVALO_VECTOR_BITS lowers it (the tests run the narrower ways with it).
int vector_bits();

// The first position at or after `from` where the bytes of `sought` stand
// (ASCII letters compared case-folded when `ignore_case`), or npos. A plain
// byte search: the callers decide whether a character begins there.
std::size_t find_bytes(std::string_view text, std::size_t from, std::string_view sought, bool ignore_case);

}  // namespace korvalo::gb18030
