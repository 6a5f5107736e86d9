// Finding, cutting out and percent-encoding texts.

#include <cstdint>
#include <cstring>
#include <limits>

#include "text/text.h"
#include "text/gb18030.h"

namespace korvalo {
namespace {

// The view ends at the first NUL, or is left whole when it holds none, because every public
// function here reads a Text only up to its first NUL.
std::string_view up_to_nul(std::string_view text) {
  const auto nul = text.find('\0');
  return nul == std::string_view::npos ? text : text.substr(0, nul);
}

}  // namespace

int find_text(std::string_view text, std::string_view sought, int start, bool ignore_case) {
  text = up_to_nul(text);
  sought = up_to_nul(sought);
  // Positions are returned as int counted from 1, so bytes beyond INT_MAX are dropped and the
  // largest index plus one still fits.
  if (text.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) {
    text = text.substr(0, static_cast<std::size_t>(std::numeric_limits<int>::max()));
  }
  // A start of 0 or below reads as 1; start 5 gives index 4.
  std::size_t i = start < 1 ? 0 : static_cast<std::size_t>(start) - 1;
  if (i >= text.size()) return -1;
  if (sought.empty()) return 1;
  if (text.size() - i < sought.size()) return -1;
  // Byte matches count only where a step of the double-byte rule begins.
  gb18030::DoubleByteSteps steps(text, i);
  // Matches are tried from left to right. A match that begins inside a two-byte step is passed
  // over, and the search goes on from the next byte.
  for (std::size_t at = gb18030::find_bytes(text, i, sought, ignore_case); at != std::string_view::npos;
       at = gb18030::find_bytes(text, at + 1, sought, ignore_case)) {
    if (steps.begins_at(at)) return static_cast<int>(at) + 1;
  }
  return -1;
}

Text text_between(std::string_view text, std::string_view front, std::string_view back, int start,
                  bool case_sensitive) {
  text = up_to_nul(text);
  const Text front_marker = replace_quote_token(up_to_nul(front));
  const Text back_marker = replace_quote_token(up_to_nul(back));
  int d = find_text(text, front_marker, start, !case_sensitive);
  if (d == -1) return {};
  d += static_cast<int>(front_marker.size());
  // An empty back marker returns 1, which lies before d, and so gives "".
  const int e = find_text(text, back_marker, d, !case_sensitive);
  if (e == -1 || e < d) return {};
  // For "x<b>hi</b>" with the markers "<b>" and "</b>": the front is found at 2, d = 2 + 3 = 5,
  // the back is found at 7, and the result is the two bytes from index 4, "hi".
  return Text(text.substr(static_cast<std::size_t>(d) - 1, static_cast<std::size_t>(e - d)));
}

Text url_encode(std::string_view text, bool keep_plain, bool utf8) {
  text = up_to_nul(text);
  // converted lives to the end of the function, so the view bytes may point into it.
  const std::string converted = utf8 ? ansi_to_utf8(text) : std::string();
  const std::string_view bytes = utf8 ? std::string_view(converted) : text;
  static constexpr char kHex[] = "0123456789ABCDEF";
  Text out;
  // Three bytes are reserved for each input byte, the size when every byte is encoded.
  out.reserve(bytes.size() * 3);
  for (const char ch : bytes) {
    const auto c = static_cast<unsigned char>(ch);
    const bool plain = c == '-' || c == '.' || (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    if (keep_plain && plain) {
      out.push_back(ch);
    } else {
      out.push_back('%');
      // The high nibble comes first, in upper-case hex; a space (0x20) becomes "%20". Without
      // keep_plain, letters and digits are encoded too.
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0x0F]);
    }
  }
  return out;
}

}  // namespace korvalo
