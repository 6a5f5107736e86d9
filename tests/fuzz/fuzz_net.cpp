// Feeds arbitrary bytes to the web texts: address splitting, header values
// and the cookie merge. The first half of the input plays the sent cookies
// (and the address, header line), the second half the response's cookies.
// Besides memory errors it checks what every caller relies on: hosts come
// back lower-cased and cut where they should be, paths start with "/", no
// space survives a merge, and every merged item came from one of the inputs.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>

#include "net/cookies.h"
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
