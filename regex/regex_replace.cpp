#include "regex/regex_object.h"

#include <algorithm>

namespace korvalo {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

// '$' is a character of its own in GB18030 (it is never the second or a
// later byte of a longer character), and so is the byte after it, so the
// replacement is read byte by byte.
Text RegexObject::replace(std::string_view replacement) const {
  if (!ran_) return Text();
  replacement = replacement.substr(0, replacement.find('\0'));
  Text result;
  result.reserve(subject_.size());
  std::size_t copied = 0;  // subject bytes before this are in result
  for (int n = 1; n <= match_count(); ++n) {
    const Span& match = *span(n, 0);
    const std::size_t match_end = static_cast<std::size_t>(match.start + match.length);
    if (static_cast<std::size_t>(match.start) > copied) result.append(subject_, copied, match.start - copied);
    copied = std::max(copied, match_end);
    auto append_group = [&](int group) {
      if (const Span* found = span(n, group)) result.append(subject_, found->start, found->length);
    };
    for (std::size_t i = 0; i < replacement.size(); ++i) {
      const char c = replacement[i];
      if (c != '$' || i + 1 == replacement.size()) {
        result.push_back(c);
        continue;
      }
      const char next = replacement[i + 1];
      if (next == '$') {
        result.push_back('$');
        ++i;
      } else if (next == '&') {
        append_group(0);
        ++i;
      } else if (next == '`') {
        result.append(subject_, 0, match.start);
        ++i;
      } else if (next == '\'') {
        result.append(subject_, match_end);
        ++i;
      } else if (is_digit(next)) {
        // Two digits when they name an existing group, else one digit when
        // that names one (the second digit stays literal), else a plain '$'.
        const int one = next - '0';
        const bool has_second = i + 2 < replacement.size() && is_digit(replacement[i + 2]);
        const int two = has_second ? one * 10 + (replacement[i + 2] - '0') : 0;
        if (has_second && two >= 1 && two <= group_count_) {
          append_group(two);
          i += 2;
        } else if (one >= 1 && one <= group_count_) {
          append_group(one);
          ++i;
        } else {
          result.push_back('$');
        }
      } else {
        result.push_back('$');
      }
    }
  }
  result.append(subject_, copied);
  return result;
}

}  // namespace korvalo
