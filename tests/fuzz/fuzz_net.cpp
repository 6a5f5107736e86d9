// Feeds arbitrary bytes to the web texts: address splitting, the escaping
// of a request target, header values and header blocks, and the cookie
// merge. The first half of the input plays the sent cookies (and the
// address, header line), the second half the response's cookies and the
// header name sought in the input as a block. Besides memory errors it
// checks what every caller relies on: hosts come back lower-cased and cut
// where they should be, paths start with "/", an escaped target holds only
// printable ASCII, a header value is the stripped rest of a line of the
// block with that name, no space survives a merge, and every merged item
// came from one of the inputs.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>

#include "net/cookies.h"
#include "net/http_exchange.h"
#include "net/spaces.h"
#include "net/web_request.h"

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

bool has_capital(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x80) {
      ++i;
    } else if (c >= 'A' && c <= 'Z') {
      return true;
    }
  }
  return false;
}

bool is_blank(char c) { return c == ' ' || c == '\t'; }

bool same_ignoring_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && korvalo::lower_ascii(a) == korvalo::lower_ascii(b);
}

// Whether some line of `block` is "name:" (any letter case) followed by
// `value` between blanks and an optional line end.
bool block_has_line(std::string_view block, std::string_view name, std::string_view value) {
  for (std::size_t begin = 0; begin <= block.size();) {
    const std::size_t end = block.find('\n', begin);
    std::string_view line = block.substr(begin, end == std::string_view::npos ? std::string_view::npos : end - begin);
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
    if (line.size() > name.size() && line[name.size()] == ':' && same_ignoring_case(line.substr(0, name.size()), name)) {
      std::string_view rest = line.substr(name.size() + 1);
      while (!rest.empty() && is_blank(rest.front())) rest.remove_prefix(1);
      while (!rest.empty() && is_blank(rest.back())) rest.remove_suffix(1);
      return rest == value;  // only the first such line counts
    }
    if (end == std::string_view::npos) break;
    begin = end + 1;
  }
  return value.empty();
}

std::set<std::string> items_of(const std::string& text) {
  const auto items = korvalo::split_cookie_items(text);
  return {items.begin(), items.end()};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  const std::string first = input.substr(0, size / 2);
  const std::string second = input.substr(size / 2);

  const korvalo::Text host = korvalo::url_host(input);
  const korvalo::Text host_and_port = korvalo::url_host(input, true);
  check(!has_capital(host) && !has_capital(host_and_port));
  check(korvalo::find_text(host, "/") == -1 && korvalo::find_text(host, ":") == -1);
  check(host_and_port.compare(0, host.size(), host) == 0);
  check(korvalo::url_port(input) >= 0);
  const korvalo::Text path = korvalo::url_path(input);
  check(!path.empty() && path[0] == '/');

  check(korvalo::url_is_secure(input) == (korvalo::lower_ascii(input.substr(0, 5)) == "https"));
  const korvalo::Text lowered = korvalo::lower_ascii(input);
  check(lowered.size() == input.size() && korvalo::lower_ascii(lowered) == lowered);

  const std::string target = korvalo::escape_url_bytes(input);
  std::size_t escaped = 0;
  for (const char c : input) escaped += static_cast<unsigned char>(c) <= 0x20 || static_cast<unsigned char>(c) >= 0x7F;
  check(target.size() == input.size() + 2 * escaped);
  for (const char c : target) check(c > 0x20 && c < 0x7F);

  // The header block: the input; the name sought: the second half up to a
  // line break or ':' (a name never holds either).
  const std::string_view sought = std::string_view(second).substr(0, second.find_first_of(":\r\n"));
  const std::string found = korvalo::find_header(input, sought);
  check(found.empty() || (!is_blank(found.front()) && !is_blank(found.back())));
  check(found.find('\n') == std::string::npos);
  check(block_has_line(input, sought, found));

  const korvalo::Text value = korvalo::header_value(input);
  check(korvalo::strip_spaces(value) == value);
  korvalo::user_agent_for(input);
  const korvalo::Text name = korvalo::cookie_name(first);
  check(korvalo::strip_spaces(name) == name && name.find('=') == std::string::npos);

  korvalo::Text cookies = first;
  korvalo::Text response = second;
  const korvalo::Text returned = korvalo::merge_cookies(cookies, response);
  check(returned == cookies);
  check(response == korvalo::without_spaces(second));
  const std::set<std::string> sent = items_of(korvalo::without_spaces(first));
  const std::set<std::string> answered = items_of(response);
  if (!cookies.empty()) {
    std::size_t begin = 0;
    for (;;) {
      const std::size_t end = cookies.find("; ", begin);
      const std::string item = cookies.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
      check(item.size() < 8 || item.compare(item.size() - 8, 8, "=deleted") != 0);
      check(sent.count(item) == 1 || answered.count(item) == 1);
      if (end == std::string::npos) break;
      begin = end + 2;
    }
  }
  return 0;
}
