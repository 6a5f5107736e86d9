#include "net/landing_page.h"

#include "net/url_parts.h"
#include "net/web_request.h"

namespace korvalo {
namespace {

std::string_view strip_blanks(std::string_view text) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

bool has_non_ascii(std::string_view text) {
  for (const char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) return true;
  }
  return false;
}

}  // namespace

Text landing_location(std::string_view url, TaskControl* control, const WebOptions& options) {
  const std::string_view link = strip_blanks(url.substr(0, url.find('\0')));
  const Text scheme = lower_ascii(link.substr(0, 8));
  if (scheme.compare(0, 7, "http://") != 0 && scheme != "https://") return {};

  HttpExchange exchange;
  // Characters outside ASCII go out as the percent-escapes of their UTF-8
  // bytes, as a browser sends them.
  exchange.url = escape_url_bytes(has_non_ascii(link) ? ansi_to_utf8(link) : std::string(link));
  exchange.user_agent = kDefaultUserAgent;
  exchange.header_lines = {"Accept: */*"};
  exchange.follow_redirects = false;
  exchange.headers_only = true;
  const HttpResponse response = perform_http_exchange(exchange, control, options);
  if (response.status != ExchangeStatus::completed) return {};
  const std::string location = find_header(response.header_block, "Location");
  return has_non_ascii(location) ? utf8_to_ansi(location) : location;
}

}  // namespace korvalo
