/*
 * Shared text helpers for the page readers: ASCII case-insensitive comparison and search,
 * trimming, class-token matching, character-reference decoding into UTF-8, address splitting and
 * reading one query parameter. Each function keeps no state; decode_entities relies on append_utf8
 * and query_parameter on hex_value. trim, without_scheme and host_and_path return views into their
 * argument, so the caller's text must outlive the result.
 */
#include "query/markup_scanner.h"

namespace korvalo::markup {

// Picks the length by range: one byte below 0x80, two below 0x800, three below 0x10000, four
// above; e.g. U+00E9 gives 0xC0|0x03 and 0x80|0x29, that is C3 A9.
void append_utf8(std::string& out, unsigned long code) {
  // Zero is replaced as well, so a decoded "&#0;" never writes a NUL byte into the output.
  if (code == 0 || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) code = 0xFFFD;
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    out += static_cast<char>(0xE0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (code >> 18));
    out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

int hex_value(char c) {
  if (is_digit(c)) return c - '0';
  if (lower(c) >= 'a' && lower(c) <= 'f') return lower(c) - 'a' + 10;
  return -1;
}

// Only ASCII letters are folded; bytes from 0x80 up must match exactly, so UTF-8 text compares
// byte for byte.
bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

bool istarts_with(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && iequals(text.substr(0, prefix.size()), prefix);
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  return text;
}

// `list` (a class attribute) holds `token` as one of its space-separated words.
bool has_token(std::string_view list, std::string_view token) {
  // Compares whole words only: for the list "rb r-sech", the token "sech" matches nothing, while
  // "r-sech" matches the second word, case ignored.
  std::size_t at = 0;
  while (at < list.size()) {
    while (at < list.size() && is_space(list[at])) ++at;
    std::size_t end = at;
    while (end < list.size() && !is_space(list[end])) ++end;
    if (end > at && iequals(list.substr(at, end - at), token)) return true;
    at = end;
  }
  return false;
}

// The character references the engine writes in attributes and display
// texts; anything else is kept as written.
std::string decode_entities(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t amp = text.find('&', at);
    if (amp == npos) {
      out.append(text.substr(at));
      break;
    }
    out.append(text.substr(at, amp - at));
    // References are short: look for the ';' close by only, so that a text
    // full of '&' costs no more than its length.
    const std::size_t in_reach = text.substr(amp + 1, 10).find(';');
    // Turns the offset within the ten-byte window into one in `text`: for "&amp;x" the window is
    // "amp;x", in_reach is 3 and semi is 4, so the name is "amp".
    const std::size_t semi = in_reach == npos ? npos : amp + 1 + in_reach;
    // With no ';' in reach, the '&' is copied alone and the scan resumes at the byte after it.
    if (semi == npos) {
      out += '&';
      at = amp + 1;
      continue;
    }
    const std::string_view name = text.substr(amp + 1, semi - amp - 1);
    bool known = true;
    if (name == "amp") out += '&';
    else if (name == "lt") out += '<';
    else if (name == "gt") out += '>';
    else if (name == "quot") out += '"';
    else if (name == "apos") out += '\'';
    else if (name == "nbsp") out += ' ';
    else if (name.size() >= 2 && name[0] == '#') {
      // Both "&#x41;" and "&#65;" give code 0x41 and so 'A'; the 'x' must follow '#' directly.
      const bool hex = name[1] == 'x' || name[1] == 'X';
      const std::string_view digits = name.substr(hex ? 2 : 1);
      unsigned long code = 0;
      known = !digits.empty();
      for (char c : digits) {
        unsigned digit = 0;
        if (is_digit(c)) digit = static_cast<unsigned>(c - '0');
        else if (hex && lower(c) >= 'a' && lower(c) <= 'f') digit = static_cast<unsigned>(lower(c) - 'a' + 10);
        else {
          known = false;
          break;
        }
        code = code * (hex ? 16 : 10) + digit;
        if (code > 0x10FFFF) code = 0x110000;  // stays invalid, never overflows
      }
      if (known) append_utf8(out, code);
    } else {
      known = false;
    }
    if (known) {
      at = semi + 1;
    } else {
      out += '&';
      at = amp + 1;
    }
  }
  return out;
}

// The address without its scheme ("http://", "//").
std::string_view without_scheme(std::string_view address) {
  const std::size_t colon = address.find("://");
  if (colon != npos && colon > 0) {
    bool scheme = true;
    for (std::size_t i = 0; i < colon; ++i) {
      if (!is_alpha(address[i])) scheme = false;
    }
    if (scheme) return address.substr(colon + 3);
  }
  if (address.substr(0, 2) == "//") return address.substr(2);
  return address;
}

// Splits an address without scheme into host (no port) and the rest from
// the first '/', '?' or '#'.
std::pair<std::string_view, std::string_view> host_and_path(std::string_view address) {
  const std::size_t end = std::min(address.find_first_of("/?#"), address.size());
  std::string_view host = address.substr(0, end);
  const std::size_t port = host.find(':');
  if (port != npos) host = host.substr(0, port);
  return {host, address.substr(end)};
}

// `host` reads as a host name: labels of letters, digits and '-' joined by
// dots, at least two, the last of letters (or an international "xn--").
bool reads_as_host(std::string_view host) {
  if (host.empty() || host.front() == '.' || host.back() == '.') return false;
  std::size_t labels = 0;
  std::size_t at = 0;
  std::string_view last;
  // Runs one step past the last dot: "a.b" yields the labels "a" and "b" and leaves at at size +
  // 1; an empty label, as in "a..b", fails.
  while (at <= host.size()) {
    std::size_t end = host.find('.', at);
    if (end == npos) end = host.size();
    const std::string_view label = host.substr(at, end - at);
    if (label.empty()) return false;
    for (char c : label) {
      if (!is_alpha(c) && !is_digit(c) && c != '-') return false;
    }
    ++labels;
    last = label;
    at = end + 1;
  }
  if (labels < 2) return false;
  if (istarts_with(last, "xn--")) return true;
  if (last.size() < 2) return false;
  for (char c : last) {
    if (!is_alpha(c)) return false;
  }
  return true;
}

// `link` goes to `path` ("/link?url=") on the engine: an address of one
// host (any), or relative to the page.
bool engine_path(std::string_view link, std::string_view path) {
  const std::size_t at = link.find(path);
  if (at == npos) return false;
  const std::string_view before = link.substr(0, at);
  if (before.empty()) return true;
  const std::string_view host = without_scheme(before);
  if (host.size() == before.size()) return false;  // no scheme: a path, not a host
  return !host.empty() && host.find_first_of("/?#") == npos;
}

bool icontains(std::string_view text, std::string_view sought) {
  if (sought.empty()) return true;
  for (std::size_t i = 0; i + sought.size() <= text.size(); ++i) {
    if (lower(text[i]) == lower(sought[0]) && iequals(text.substr(i, sought.size()), sought)) return true;
  }
  return false;
}

std::optional<std::string> query_parameter(std::string_view link, std::string_view name) {
  const std::size_t question = link.find('?');
  if (question == npos) return std::nullopt;
  std::string_view query = link.substr(question + 1);
  query = query.substr(0, query.find('#'));
  while (!query.empty()) {
    const std::size_t amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    query = amp == npos ? std::string_view{} : query.substr(amp + 1);
    const std::size_t eq = pair.find('=');
    // A pair with no '=' never matches, so "?url&url=b" gives "b".
    if (eq == npos || pair.substr(0, eq) != name) continue;
    const std::string_view value = pair.substr(eq + 1);
    std::string out;
    out.reserve(value.size());
    for (std::size_t i = 0; i < value.size(); ++i) {
      if (value[i] == '%' && i + 2 < value.size() && hex_value(value[i + 1]) >= 0 && hex_value(value[i + 2]) >= 0) {
        out += static_cast<char>(hex_value(value[i + 1]) * 16 + hex_value(value[i + 2]));
        i += 2;
      } else if (value[i] == '+') {
        out += ' ';
      } else {
        out += value[i];
      }
    }
    return out;
  }
  return std::nullopt;
}

}  // namespace korvalo::markup
