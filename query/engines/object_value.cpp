/*
 * Reads single values out of small script-like objects by scanning text. object_value finds a
 * quoted key followed by ":" and either unescapes a quoted value through quoted_at and hex4, or
 * takes a bare value up to ",", "}" or "]"; number_in and object_number turn that value into a
 * count, with 0 meaning unreadable.
 */
#include "query/engines/object_value.h"

#include "query/markup_scanner.h"

namespace korvalo {
namespace {

using markup::append_utf8;
using markup::hex_value;
using markup::is_space;

// The four hex digits at `at` as a number, or -1.
long hex4(std::string_view text, std::size_t at) {
  if (at + 4 > text.size()) return -1;
  long value = 0;
  for (std::size_t i = at; i < at + 4; ++i) {
    const int digit = hex_value(text[i]);
    if (digit < 0) return -1;
    value = value * 16 + digit;
  }
  return value;
}

// The quoted string opening at `at` (its quote), escapes undone; nothing
// when it never closes.
std::optional<std::string> quoted_at(std::string_view text, std::size_t at) {
  const char quote = text[at];
  std::string out;
  for (std::size_t i = at + 1; i < text.size(); ++i) {
    const char c = text[i];
    if (c == quote) return out;
    // A backslash that ends the text is copied and the loop then ends unclosed; escapes not
    // listed, such as \" or \/, keep their second character.
    if (c != '\\' || i + 1 >= text.size()) {
      out += c;
      continue;
    }
    const char e = text[++i];
    switch (e) {
      case 'n': out += '\n'; break;
      case 't': out += '\t'; break;
      case 'r': out += '\r'; break;
      case 'u': {
        long code = hex4(text, i + 1);
        // Without four hex digits only "u" is kept; the digits that follow are then copied as
        // plain characters.
        if (code < 0) {
          out += 'u';
          break;
        }
        i += 4;
        if (code >= 0xD800 && code < 0xDC00 && i + 2 < text.size() && text[i + 1] == '\\' && text[i + 2] == 'u') {
          const long low = hex4(text, i + 3);
          if (low >= 0xDC00 && low < 0xE000) {
            code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
            i += 6;
          }
        }
        if (code >= 0xD800 && code < 0xE000) code = 0xFFFD;
        append_utf8(out, static_cast<unsigned long>(code));
        break;
      }
      default: out += e; break;
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> object_value(std::string_view object, std::string_view key) {
  if (key.empty()) return std::nullopt;
  for (std::size_t at = object.find(key); at != std::string_view::npos; at = object.find(key, at + 1)) {
    const std::size_t end = at + key.size();
    // Each hit must sit between two quotes of the same kind, so key "u" inside 'mu' is passed
    // over.
    if (at == 0 || end >= object.size()) continue;
    const char quote = object[at - 1];
    if ((quote != '"' && quote != '\'') || object[end] != quote) continue;
    std::size_t colon = end + 1;
    while (colon < object.size() && is_space(object[colon])) ++colon;
    if (colon >= object.size() || object[colon] != ':') continue;
    std::size_t value = colon + 1;
    while (value < object.size() && is_space(object[value])) ++value;
    // The first full key-and-colon match decides: a missing or unclosed value gives nothing, and
    // no later hit is tried.
    if (value >= object.size()) return std::nullopt;
    if (object[value] == '"' || object[value] == '\'') return quoted_at(object, value);
    std::size_t stop = value;
    while (stop < object.size() && object[stop] != ',' && object[stop] != '}' && object[stop] != ']') ++stop;
    return std::string(markup::trim(object.substr(value, stop - value)));
  }
  return std::nullopt;
}

int number_in(std::string_view digits) {
  digits = markup::trim(digits);
  // More than 9 digits is refused so value cannot overflow int; a sign, a point or "0" itself all
  // give 0.
  if (digits.empty() || digits.size() > 9) return 0;
  int value = 0;
  for (const char c : digits) {
    if (!markup::is_digit(c)) return 0;
    value = value * 10 + (c - '0');
  }
  return value;
}

int object_number(std::string_view object, std::string_view key) {
  const auto value = object_value(object, key);
  return value ? number_in(*value) : 0;
}

}  // namespace korvalo
