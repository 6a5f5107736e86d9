// Finding, cutting out and percent-encoding texts.

#include <cstdint>
#include <cstring>
#include <limits>

#include "query/text.h"

namespace korvalo {
namespace {

// Cuts a view at its first NUL byte, so every public function in this file treats an embedded NUL
// as the end of its text.
std::string_view up_to_nul(std::string_view text) {
  const auto nul = text.find('\0');
  return nul == std::string_view::npos ? text : text.substr(0, nul);
}

unsigned char byte_at(std::string_view text, std::size_t i) { return static_cast<unsigned char>(text[i]); }

// Only the bytes 'A' to 'Z' change, by adding 32. Every other byte, including 0x80 and above,
// comes back unchanged.
unsigned char fold_ascii(unsigned char c) { return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c + 32) : c; }

// Reads sought.size() bytes from `at`, so the caller must keep at + sought.size() <= text.size().
// find_text does this through `last`.
bool equal_at(std::string_view text, std::size_t at, std::string_view sought, bool ignore_case) {
  if (!ignore_case) return std::memcmp(text.data() + at, sought.data(), sought.size()) == 0;
  for (std::size_t k = 0; k < sought.size(); ++k) {
    if (fold_ascii(byte_at(text, at + k)) != fold_ascii(byte_at(sought, k))) return false;
  }
  return true;
}

// The next byte at or after `from` whose value could begin `sought`; npos
// when there is none before `last` (inclusive).
std::size_t next_candidate(std::string_view text, std::size_t from, std::size_t last, unsigned char first,
                           bool ignore_case) {
  const char* base = text.data();
  // The span is inclusive, so it needs from <= last. For example, from 2 and last 5 search 4
  // bytes.
  const std::size_t span = last + 1 - from;
  // If case is not folded, or the first byte is not a letter, one memchr finds it. Otherwise both
  // cases must be hit, so a byte loop compares folded values.
  if (!ignore_case || fold_ascii(first) < 'a' || fold_ascii(first) > 'z') {
    const void* hit = std::memchr(base + from, first, span);
    return hit == nullptr ? std::string_view::npos : static_cast<std::size_t>(static_cast<const char*>(hit) - base);
  }
  const unsigned char lower = fold_ascii(first);
  for (std::size_t i = from; i <= last; ++i) {
    if (fold_ascii(byte_at(text, i)) == lower) return i;
  }
  return std::string_view::npos;
}

}  // namespace

// Returns the 1-based position of `sought` in `text`, searching from the 1-based `start`, or -1. A
// start below 1 counts as 1.
int find_text(std::string_view text, std::string_view sought, int start, bool ignore_case) {
  text = up_to_nul(text);
  sought = up_to_nul(sought);
  // The cap keeps the 1-based int result from overflowing.
  if (text.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) {
    text = text.substr(0, static_cast<std::size_t>(std::numeric_limits<int>::max()));
  }
  std::size_t i = start < 1 ? 0 : static_cast<std::size_t>(start) - 1;
  if (i >= text.size()) return -1;
  // An empty `sought` returns 1, not `start`, once start lies inside the text.
  if (sought.empty()) return 1;
  if (text.size() - i < sought.size()) return -1;
  // For example, a 10-byte text and a 3-byte `sought` give last = 7.
  const std::size_t last = text.size() - sought.size();  // last candidate position
  const unsigned char first = byte_at(sought, 0);
  // `i` always stands where a step of the double-byte rule begins; candidates
  // found by the byte search count only when the steps land on them.
  while (i <= last) {
    const std::size_t candidate = next_candidate(text, i, last, first, ignore_case);
    if (candidate == std::string_view::npos) return -1;
    while (i < candidate) i += byte_at(text, i) >= 0x80 ? 2 : 1;
    if (i == candidate && equal_at(text, i, sought, ignore_case)) return static_cast<int>(i) + 1;
    // After a failed comparison, this steps past the character so next_candidate does not return
    // the same byte again.
    if (i == candidate) i += byte_at(text, i) >= 0x80 ? 2 : 1;
  }
  return -1;
}

// Returns the text between the first front marker at or after `start` and the next back marker
// after it, or empty if either is missing. For example, "a[bc]d" with "[" and "]" from 1 gives d =
// 2, then 3; e = 5; and substr(2, 2) is "bc".
Text text_between(std::string_view text, std::string_view front, std::string_view back, int start,
                  bool case_sensitive) {
  text = up_to_nul(text);
  const Text front_marker = replace_quote_token(up_to_nul(front));
  const Text back_marker = replace_quote_token(up_to_nul(back));
  int d = find_text(text, front_marker, start, !case_sensitive);
  if (d == -1) return {};
  d += static_cast<int>(front_marker.size());
  const int e = find_text(text, back_marker, d, !case_sensitive);
  // An empty back marker makes find_text return 1, which can lie before d. This check turns that
  // case into an empty result.
  if (e == -1 || e < d) return {};
  return Text(text.substr(static_cast<std::size_t>(d) - 1, static_cast<std::size_t>(e - d)));
}

// When keep_plain is set, only '-', '.', digits and ASCII letters stay as they are. Every other
// byte becomes '%' and two uppercase hex digits, so a space becomes "%20". With keep_plain false,
// "a" becomes "%61". When utf8 is set, the GBK text is first converted to UTF-8.
Text url_encode(std::string_view text, bool keep_plain, bool utf8) {
  text = up_to_nul(text);
  const std::string converted = utf8 ? ansi_to_utf8(text) : std::string();
  const std::string_view bytes = utf8 ? std::string_view(converted) : text;
  static constexpr char kHex[] = "0123456789ABCDEF";
  Text out;
  // Three output bytes per input byte is the worst case.
  out.reserve(bytes.size() * 3);
  for (const char ch : bytes) {
    const auto c = static_cast<unsigned char>(ch);
    const bool plain = c == '-' || c == '.' || (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    if (keep_plain && plain) {
      out.push_back(ch);
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0x0F]);
    }
  }
  return out;
}

}  // namespace korvalo
