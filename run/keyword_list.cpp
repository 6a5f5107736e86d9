// Turning the keyword box's text into rows.

#include "run/keyword_list.h"

namespace korvalo {
namespace {

constexpr std::string_view kLineEnd = "\r\n";

// White space of the blank-line pattern: space, tab, LF, VT, FF, CR.
bool is_pattern_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

std::string_view up_to_nul(std::string_view text) {
  const auto nul = text.find('\0');
  return nul == std::string_view::npos ? text : text.substr(0, nul);
}

}  // namespace

// The blank-line runs go the way the pattern "\n\s*\r" removes them: from a
// line feed, over the longest run of white space, back to the last carriage
// return inside that run. Neither byte ever belongs to a multi-byte
// character, so the bytes can be searched directly.
Text clean_keyword_text(std::string_view text) {
  text = up_to_nul(text);
  if (text.starts_with(kLineEnd)) text.remove_prefix(2);
  if (text.ends_with(kLineEnd)) text.remove_suffix(2);

  Text out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t feed = text.find('\n', i);
    if (feed == std::string_view::npos) break;
    std::size_t run_end = feed + 1;
    while (run_end < text.size() && is_pattern_space(text[run_end])) ++run_end;
    const std::size_t last_return = text.substr(0, run_end).rfind('\r');
    if (last_return != std::string_view::npos && last_return > feed) {
      out.append(text.substr(i, feed - i));
      i = last_return + 1;
    } else {
      out.append(text.substr(i, run_end - i));
      i = run_end;
    }
  }
  out.append(text.substr(i < text.size() ? i : text.size()));

  const std::size_t first = out.find_first_not_of(' ');
  if (first == Text::npos) return {};
  const std::size_t last = out.find_last_not_of(' ');
  return out.substr(first, last - first + 1);
}

std::vector<Text> split_lines(std::string_view text) {
  text = up_to_nul(text);
  std::vector<Text> pieces;
  std::size_t piece_start = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    if (static_cast<unsigned char>(text[i]) >= 0x80) {
      i += 2;
    } else if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
      pieces.emplace_back(text.substr(piece_start, i - piece_start));
      i += 2;
      piece_start = i;
    } else {
      ++i;
    }
  }
  if (piece_start < text.size()) pieces.emplace_back(text.substr(piece_start));
  return pieces;
}

}  // namespace korvalo
