/*
 * Finds where a search result's redirect link leads: from the Location header of one GET that is
 * not followed or, for a 2xx page without one, from a meta refresh or a script assignment found by
 * plain text scanning, with no HTML parser. Both public functions build the same request through
 * landing_request, run it with perform_http_exchange and read the answer with find_header.
 * Non-ASCII results go back through utf8_to_ansi.
 */
#include "net/landing_page.h"

#include <algorithm>
#include <optional>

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

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Where `sought` (lower case) stands in `text`, letter case ignored, from `from`.
std::size_t find_nocase(std::string_view text, std::string_view sought, std::size_t from = 0) {
  // Only ASCII letters are folded, so `sought` must already be lower case; a `sought` longer than
  // `text` finds nothing.
  for (std::size_t i = from; i + sought.size() <= text.size(); ++i) {
    std::size_t k = 0;
    while (k < sought.size() && lower(text[i + k]) == sought[k]) ++k;
    if (k == sought.size()) return i;
  }
  return std::string_view::npos;
}

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f'; }

// The quoted text at `at` (blanks skipped first), or "".
std::string_view quoted_at(std::string_view text, std::size_t at) {
  while (at < text.size() && is_blank(text[at])) ++at;
  // Backslash escapes are not honoured: the text ends at the next matching quote mark, and an
  // unclosed quote gives "".
  if (at >= text.size() || (text[at] != '"' && text[at] != '\'')) return {};
  const char quote = text[at];
  const std::size_t close = text.find(quote, at + 1);
  if (close == std::string_view::npos) return {};
  return text.substr(at + 1, close - at - 1);
}

std::string meta_refresh_target(std::string_view page) {
  for (std::size_t at = find_nocase(page, "refresh"); at != std::string_view::npos;
       at = find_nocase(page, "refresh", at + 1)) {
    // The tag around each "refresh" is taken from the nearest '<' before it to the next '>' after
    // it, so a "refresh" in ordinary text is dropped by the "<meta" test below.
    const std::size_t open = page.rfind('<', at);
    const std::size_t close = page.find('>', at);
    if (open == std::string_view::npos || close == std::string_view::npos) continue;
    const std::string_view tag = page.substr(open, close - open);
    if (find_nocase(tag, "<meta") != 0) continue;
    // Any url= inside the tag counts, e.g. content="0;URL='/next'" gives /next; the http-equiv
    // value is not checked.
    const std::size_t url = find_nocase(tag, "url=");
    if (url == std::string_view::npos) continue;
    std::string_view value = tag.substr(url + 4);
    if (!value.empty() && (value.front() == '\'' || value.front() == '"')) {
      const char quote = value.front();
      value.remove_prefix(1);
      value = value.substr(0, value.find(quote));
    } else {
      // An unquoted value ends at the first quote or blank, so content="0; url=/a b" gives /a.
      value = value.substr(0, value.find_first_of("\"' \t\r\n"));
    }
    value = strip_blanks(value);
    if (!value.empty()) return std::string(value);
  }
  return {};
}

std::string script_target(std::string_view page) {
  for (std::size_t at = find_nocase(page, "location"); at != std::string_view::npos;
       at = find_nocase(page, "location", at + 1)) {
    // 8 is the length of "location"; the offsets 9, 8 and 5 below are the lengths of ".replace(",
    // ".assign(" and ".href".
    std::size_t next = at + 8;
    std::string_view target;
    const std::string_view rest = page.substr(next);
    if (find_nocase(rest, ".replace(") == 0) {
      target = quoted_at(page, next + 9);
    } else if (find_nocase(rest, ".assign(") == 0) {
      target = quoted_at(page, next + 8);
    } else {
      if (find_nocase(rest, ".href") == 0) next += 5;
      while (next < page.size() && is_blank(page[next])) ++next;
      // A single '=' is required so that a comparison such as location == "x" is not read as an
      // assignment; only a quoted literal is taken, so location = someVar gives nothing and the
      // scan moves on.
      if (next < page.size() && page[next] == '=' && (next + 1 >= page.size() || page[next + 1] != '=')) {
        target = quoted_at(page, next + 1);
      }
    }
    target = strip_blanks(target);
    if (!target.empty()) return std::string(target);
  }
  return {};
}

// The request for `url` as both landing requests send it, not followed;
// nothing when `url` is no http:// or https:// address. Characters outside
// ASCII go out as the percent-escapes of their UTF-8 bytes, as a browser
// sends them.
std::optional<HttpExchange> landing_request(std::string_view url) {
  const std::string_view link = strip_blanks(url.substr(0, url.find('\0')));
  const Text scheme = lower_ascii(link.substr(0, 8));
  if (scheme.compare(0, 7, "http://") != 0 && scheme != "https://") return std::nullopt;

  HttpExchange exchange;
  exchange.url = escape_url_bytes(has_non_ascii(link) ? ansi_to_utf8(link) : std::string(link));
  exchange.user_agent = kDefaultUserAgent;
  exchange.header_lines = {"Accept: */*"};
  exchange.follow_redirects = false;
  return exchange;
}

}  // namespace

std::string target_in_page(std::string_view page) {
  page = page.substr(0, page.find('\0'));
  std::string target = meta_refresh_target(page);
  if (target.empty()) target = script_target(page);
  return target;
}

Text landing_target(std::string_view url, TaskControl* control, const WebOptions& given) {
  std::optional<HttpExchange> exchange = landing_request(url);
  if (!exchange) return {};
  exchange->decode_body = true;
  WebOptions options = given;
  // The body bound becomes the smaller of the caller's and kLandingPageBytes, e.g. the default 64
  // MiB shrinks to 256 KiB; a larger page makes the exchange fail, which gives "".
  options.max_body_bytes = std::min(options.max_body_bytes, kLandingPageBytes);
  const HttpResponse response = perform_http_exchange(*exchange, control, options);
  if (response.status != ExchangeStatus::completed) return {};
  std::string target = find_header(response.header_block, "Location");
  // A Location header wins; the page is scanned only for a 2xx answer without one, so a 3xx
  // without Location gives "".
  if (target.empty() && response.status_code >= 200 && response.status_code < 300) {
    target = target_in_page(response.body);
    // Entities a page may write in the address.
    for (std::size_t amp = target.find("&amp;"); amp != std::string::npos; amp = target.find("&amp;", amp + 1)) {
      // Erasing the 4 bytes after '&' turns each "&amp;" into "&", e.g. "?a=1&amp;b=2" into
      // "?a=1&b=2".
      target.erase(amp + 1, 4);
    }
  }
  if (target.empty()) return {};
  if (target.find("://") == std::string::npos) target = redirect_target(exchange->url, target);
  return has_non_ascii(target) ? utf8_to_ansi(target) : target;
}

Text landing_location(std::string_view url, TaskControl* control, const WebOptions& options) {
  std::optional<HttpExchange> exchange = landing_request(url);
  if (!exchange) return {};
  // The exchange ends once the final header block is in; unlike landing_target the size bound is
  // left as given and a relative Location is returned as sent.
  exchange->headers_only = true;
  const HttpResponse response = perform_http_exchange(*exchange, control, options);
  if (response.status != ExchangeStatus::completed) return {};
  const std::string location = find_header(response.header_block, "Location");
  return has_non_ascii(location) ? utf8_to_ansi(location) : location;
}

}  // namespace korvalo
