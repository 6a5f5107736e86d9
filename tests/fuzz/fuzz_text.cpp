// The text helpers, the conversions and the keyword list on arbitrary bytes:
// nothing reads out of bounds, the fast paths agree with the definitions
// they stand for, and the conversions come back to where they started.
//
// Input: one byte of switches, then two texts separated by the first 0x01
// byte (the second one is the sought text, literal or marker).

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "text/text.h"
#include "regex/regex_object.h"
#include "run/keyword_list.h"

namespace {

using namespace korvalo;

void check(bool ok) {
  if (!ok) std::abort();
}

std::string_view up_to_nul(std::string_view text) { return text.substr(0, text.find('\0')); }

unsigned char fold(unsigned char c) { return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c + 32) : c; }

bool same_letters(std::string_view a, std::string_view b, bool ignore_case) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto x = static_cast<unsigned char>(a[i]);
    const auto y = static_cast<unsigned char>(b[i]);
    if (ignore_case ? fold(x) != fold(y) : x != y) return false;
  }
  return true;
}

void check_find_and_cut(std::string_view text, std::string_view sought, int start, bool flag) {
  const std::string_view whole = up_to_nul(text);
  const std::string_view wanted = up_to_nul(sought);
  const int found = find_text(text, sought, start, flag);
  check(found == -1 || (found >= 1 && static_cast<std::size_t>(found) <= whole.size()));
  if (found > 0 && !wanted.empty()) {
    check(same_letters(whole.substr(static_cast<std::size_t>(found) - 1, wanted.size()), wanted, flag));
  }
  const Text between = text_between(text, sought, "\"", start, flag);
  check(between.empty() || whole.find(between) != std::string_view::npos);
}

void check_count(std::string_view text, std::string_view literal, bool case_sensitive) {
  check(count_occurrences(text, literal, case_sensitive) ==
        count_occurrences_by_expression(text, literal, case_sensitive));
}

// The escaped literal, run as a pattern over the literal itself, matches
// all of it at the start (case kept): the escapes and the U+FFFD written for
// ill-formed pieces keep every character of the literal as it is read.
void check_escape_literal(std::string_view literal) {
  literal = up_to_nul(literal);
  if (literal.empty()) return;
  RegexObject expression;
  check(expression.create(escape_literal(literal), literal, true, true, false, false));
  int position = -1;
  check(expression.match_text(1, &position) == literal && position == 0);
}

std::string percent_decoded(std::string_view encoded) {
  std::string decoded;
  for (std::size_t i = 0; i < encoded.size(); ++i) {
    if (encoded[i] != '%') {
      decoded.push_back(encoded[i]);
      continue;
    }
    check(i + 2 < encoded.size());
    decoded.push_back(static_cast<char>(std::stoi(std::string(encoded.substr(i + 1, 2)), nullptr, 16)));
    i += 2;
  }
  return decoded;
}

void check_url_encode(std::string_view text, bool keep_plain) {
  check(percent_decoded(url_encode(text, keep_plain, false)) == up_to_nul(text));
  check(percent_decoded(url_encode(text, keep_plain, true)) == ansi_to_utf8(text));
}

void check_conversions(std::string_view bytes) {
  // UTF-8 in: the direct way equals the way through UTF-16, and a text
  // made once comes back unchanged from UTF-8.
  const Text text = utf8_to_ansi(bytes);
  check(text == utf16_to_gbk(utf8_to_utf16(bytes)));
  check(utf8_to_ansi(ansi_to_utf8(text)) == text);

  // GB18030 in: decoding what was encoded from a decoding changes nothing.
  const std::u16string units = multibyte_to_utf16(bytes, kCodePageGbk);
  check(!units.empty() && units.back() == u'\0');
  const Text again = utf16_to_multibyte(units, kCodePageGbk);
  check(multibyte_to_utf16(again, kCodePageGbk) == units);
  check(utf16_to_multibyte(multibyte_to_utf16(again, kCodePageGbk)) == again);

  // UTF-8 in and out: what comes out is well-formed and reads back the same.
  const std::u16string from_utf8 = multibyte_to_utf16(bytes, kCodePageUtf8);
  check(!from_utf8.empty() && from_utf8.back() == u'\0');
  const Text utf8 = utf16_to_multibyte(from_utf8, kCodePageUtf8);
  check(multibyte_to_utf16(utf8, kCodePageUtf8) == from_utf8);
}

void check_keyword_list(std::string_view box) {
  std::string_view text = up_to_nul(box);
  if (text.starts_with("\r\n")) text.remove_prefix(2);
  if (text.ends_with("\r\n")) text.remove_suffix(2);
  RegexObject blank_lines;
  check(blank_lines.create("\\n\\s*\\r", text));
  Text expected = blank_lines.replace("");
  const std::size_t first = expected.find_first_not_of(' ');
  expected = first == Text::npos ? Text() : expected.substr(first, expected.find_last_not_of(' ') - first + 1);
  const Text cleaned = clean_keyword_text(box);
  check(cleaned == expected);

  // The pieces joined by CR LF give the text back, less a final CR LF.
  const std::vector<Text> pieces = split_lines(cleaned);
  Text joined;
  for (std::size_t i = 0; i < pieces.size(); ++i) joined += (i == 0 ? "" : "\r\n") + pieces[i];
  check(joined == cleaned || joined + "\r\n" == cleaned);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0 || size > 4096) return 0;
  const unsigned switches = data[0];
  const std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
  const std::size_t split = input.find('\x01');
  const std::string_view text = input.substr(0, split);
  const std::string_view sought = split == std::string_view::npos ? std::string_view() : input.substr(split + 1);
  const bool flag = (switches & 1) != 0;
  const int start = static_cast<int>(switches >> 1) - 8;

  check_find_and_cut(text, sought, start, flag);
  check_count(text, sought, flag);
  check_url_encode(text, (switches & 2) != 0);
  check_escape_literal(sought);
  check_conversions(input);
  check_keyword_list(input);
  return 0;
}
