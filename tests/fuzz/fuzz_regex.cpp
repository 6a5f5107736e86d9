// Feeds arbitrary patterns, subjects and replacements to RegexObject and
// checks what must hold for any of them: positions lie inside the subject, in
// order, and cut out exactly the texts returned; replacing every match by
// itself gives the subject back; the characters matched one by one tile the
// subject; the engine sees the subject as the text conversions give it.
//
// Input: one byte of switches, then pattern, subject and replacement
// separated by 0x01 bytes.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "text/text.h"
#include "regex/regex_object.h"
#include "text/utf8_subject.h"

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

std::string_view next_field(std::string_view& rest) {
  const auto cut = rest.find('\x01');
  const std::string_view field = rest.substr(0, cut);
  rest = cut == std::string_view::npos ? std::string_view() : rest.substr(cut + 1);
  return field;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t switches = data[0];
  std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
  const std::string_view pattern = next_field(rest);
  std::string_view subject = next_field(rest);
  const std::string_view replacement = next_field(rest);
  subject = subject.substr(0, subject.find('\0'));

  korvalo::Utf8Subject converted;
  check(converted.assign(subject) && converted.utf8() == korvalo::ansi_to_utf8(subject));

  korvalo::RegexObject regex;
  check(regex.create("[^]", subject));
  int tiled = 0;
  for (int n = 1; n <= regex.match_count(); ++n) {
    int position = -1;
    const korvalo::Text character = regex.match_text(n, &position);
    check(position == tiled && !character.empty() && character.size() <= 4);
    tiled += static_cast<int>(character.size());
  }
  check(static_cast<std::size_t>(tiled) == subject.size());

  const bool global = (switches & 4) == 0;
  if (!regex.create(pattern, subject, switches & 1, switches & 2, global, switches & 8)) {
    check(regex.match_count() == 0 && regex.replace(replacement).empty());
    return 0;
  }
  check(global || regex.match_count() <= 1);
  int previous_end = 0;
  for (int n = 1; n <= regex.match_count(); ++n) {
    int position = -1;
    const korvalo::Text text = regex.match_text(n, &position);
    check(position >= previous_end && static_cast<std::size_t>(position) + text.size() <= subject.size());
    check(subject.substr(position, text.size()) == text);
    previous_end = position + static_cast<int>(text.size());
    for (int group = 1; group <= regex.sub_match_count(); ++group) {
      int group_position = -2;
      const korvalo::Text captured = regex.sub_match_text(n, group, &group_position);
      if (group_position == -1) {
        check(captured.empty());
        continue;
      }
      check(group_position >= 0 && static_cast<std::size_t>(group_position) + captured.size() <= subject.size());
      check(subject.substr(group_position, captured.size()) == captured);
    }
  }
  check(regex.replace("$&") == subject);
  regex.replace(replacement);
  return 0;
}
