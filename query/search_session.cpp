/*
 * Carries out one search against an engine hop by hop, with redirects handed back instead of
 * followed by the transport. search picks the options (the session's proxy overriding the
 * caller's) and makes the one-time home visit in the modern mode. It then loops over modern_hop or
 * classic_hop until an answer is not a followable redirect, and the engine classifies that answer.
 * The cookie text and the home-visited flag are shared by all threads, each behind its own mutex.
 */
#include "query/search_session.h"

#include <utility>
#include <vector>

#include "net/cookies.h"
#include "net/spaces.h"
#include "net/url_parts.h"
#include "net/web_request.h"
#include "query/page_fetch.h"
#include "text/ascii.h"

namespace korvalo {
namespace {

bool is_redirect(int code) { return code == 301 || code == 302 || code == 303 || code == 307 || code == 308; }

// The host of an absolute address, lower-cased, without user name and port.
std::string host_of(std::string_view url) {
  const std::size_t mark = url.find("://");
  if (mark == std::string_view::npos) return {};
  url.remove_prefix(mark + 3);
  url = url.substr(0, url.find_first_of("/?#"));
  if (const std::size_t at = url.rfind('@'); at != std::string_view::npos) url.remove_prefix(at + 1);
  return ascii_lower(url.substr(0, url.find(':')));
}

// The status code of a header block's status line "HTTP/x.y nnn ...", or 0.
int status_of_block(std::string_view block) {
  if (block.substr(0, 5) != "HTTP/") return 0;
  const std::size_t space = block.find(' ');
  // Needs three digits after the first space: "HTTP/1.1 302 Found" gives 302, and anything shorter
  // or not numeric gives 0.
  if (space == std::string_view::npos || block.size() < space + 4) return 0;
  int code = 0;
  for (std::size_t i = space + 1; i < space + 4; ++i) {
    if (block[i] < '0' || block[i] > '9') return 0;
    code = code * 10 + (block[i] - '0');
  }
  return code;
}

// The "name=value" of every Set-Cookie line, joined by ";".
Text set_cookies(std::string_view block) {
  static constexpr std::string_view kName = "set-cookie:";
  Text items;
  while (!block.empty()) {
    const std::size_t end = block.find('\n');
    std::string_view line = block.substr(0, end);
    block = end == std::string_view::npos ? std::string_view() : block.substr(end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.size() <= kName.size() || ascii_lower(line.substr(0, kName.size())) != kName) continue;
    // Keeps only what stands before the first ';', so "Set-Cookie: id=abc; path=/" adds "id=abc".
    // With no ';' the unsigned length becomes huge, and the whole rest of the line is kept.
    const Text item = strip_spaces(line.substr(kName.size()).substr(0, line.find(';') - kName.size()));
    // Empty items and items with no name before '=' are dropped.
    if (item.empty() || item.front() == '=') continue;
    if (!items.empty()) items += ';';
    items += item;
  }
  return items;
}

std::string describe_failure(int status, std::string_view body) {
  // Checked in this order, so an error status wins over an empty body, and an empty body wins over
  // a redirect.
  if (status >= 400) return "the engine answered HTTP " + std::to_string(status);
  if (body.empty()) return "the engine answered an empty page";
  if (is_redirect(status)) return "the engine answered a redirect without a usable Location";
  return "the engine's answer holds no result list";
}

}  // namespace

struct SearchSession::Hop {
  ExchangeStatus status = ExchangeStatus::not_started;
  int code = 0;
  std::string header_block;
  std::string body;
  std::string error;
};

namespace {

ResultPageAsk page_at(int pn, int rn) {
  ResultPageAsk page;
  page.offset = pn > 0 ? pn : 0;
  page.per_page = rn;
  // The page number follows from the offset: pn 100 with rn 50 gives page 3. Without a page size
  // the number stays 1, and a negative pn counts as 0.
  page.number = rn > 0 ? page.offset / rn + 1 : 1;
  return page;
}

}  // namespace

SearchSession::SearchSession(SearchSessionSettings settings)
    : settings_(std::move(settings)),
      search_engine_(settings_.search_engine ? settings_.search_engine : &default_search_engine()),
      classic_(settings_.classic && search_engine_ == &default_search_engine()) {}

std::string SearchSession::search_url(std::string_view keyword, const ResultPageAsk& page) const {
  std::string url = settings_.engine.origin();
  if (classic_) {
    url += url_path(search_address(keyword, settings_.engine.host_port()));
    if (page.offset > 0) url += "&pn=" + std::to_string(page.offset);
    return url;
  }
  return url + search_engine_->search_target(keyword, page);
}

bool SearchSession::on_engine_host(std::string_view url) const { return host_of(url) == settings_.engine.host; }

Text SearchSession::cookies() const {
  std::lock_guard lock(cookies_mutex_);
  return cookies_;
}

void SearchSession::keep_cookies(std::string_view header_block) {
  Text received = set_cookies(header_block);
  // The header block is parsed outside the lock, which is held only while merging.
  if (received.empty()) return;
  std::lock_guard lock(cookies_mutex_);
  merge_cookies(cookies_, received);
}

SearchSession::Hop SearchSession::modern_hop(const std::string& url, TaskControl* control,
                                             const WebOptions& options) {
  HttpExchange exchange;
  exchange.url = url;
  exchange.user_agent = std::string(search_engine_->user_agent());
  exchange.header_lines = search_engine_->header_lines();
  const bool engine_host = on_engine_host(url);
  // Cookies are sent to, and kept from completed answers of, the engine's own host only, never
  // hosts a redirect leads to.
  if (engine_host) {
    const Text sent = cookies();
    if (!sent.empty()) exchange.header_lines.push_back("Cookie: " + sent);
  }
  // Redirects come back to search so each one can be checked for verification, and each answer's
  // cookies can be kept.
  exchange.follow_redirects = false;
  exchange.decode_body = true;
  HttpResponse response = perform_http_exchange(exchange, control, options);
  if (response.status == ExchangeStatus::completed && engine_host) keep_cookies(response.header_block);
  return {response.status, static_cast<int>(response.status_code), std::move(response.header_block),
          std::move(response.body), std::move(response.error)};
}

SearchSession::Hop SearchSession::classic_hop(const std::string& url, Text& headers, TaskControl* control,
                                              const WebOptions& options) const {
  // The request fetch_page_bytes sends, with redirects handed back. Every hop
  // after the first repeats the first one's header lines (its Referer too),
  // as the redirects fetch_page_bytes follows do.
  WebRequest request;
  request.url = url;
  // headers is empty for the first hop and is written back after it, so every later hop sends the
  // same header lines.
  request.headers = headers;
  request.method = 0;
  request.no_redirect = true;
  request.proxy = Text();
  Hop hop;
  hop.body = web_request(request, control, options);
  headers = request.headers;
  hop.status = request.status;
  hop.error = request.error;
  if (hop.status == ExchangeStatus::completed) {
    hop.header_block = request.response_headers;
    // A header block too large to be handed back reads as 200.
    hop.code = status_of_block(hop.header_block);
    if (hop.code == 0) hop.code = 200;
  }
  return hop;
}

void SearchSession::visit_home_once(TaskControl* control, const WebOptions& options) {
  // The lock is held through the whole visit, so other threads' first searches wait for it instead
  // of visiting too.
  std::lock_guard lock(home_mutex_);
  if (home_visited_) return;
  const Hop hop = modern_hop(settings_.engine.origin() + "/", control, options);
  // A visit cut short by a stop is tried again by the next search; any other
  // outcome, failure included, counts.
  home_visited_ = hop.status == ExchangeStatus::completed || hop.status == ExchangeStatus::failed;
}

SearchAnswer SearchSession::search(std::string_view keyword, int pn, int rn, TaskControl* control,
                                   const WebOptions& options) {
  return search(keyword, page_at(pn, rn), control, options);
}

SearchAnswer SearchSession::search(std::string_view keyword, const ResultPageAsk& page, TaskControl* control,
                                   const WebOptions& given_options) {
  WebOptions routed;
  if (!settings_.proxy.empty()) {
    routed = given_options;
    routed.proxy = settings_.proxy;
  }
  // A copy of the options is made only when the session has a proxy of its own.
  const WebOptions& options = settings_.proxy.empty() ? given_options : routed;
  SearchAnswer answer;
  if (!classic_ && settings_.visit_home) visit_home_once(control, options);

  std::string url = search_url(keyword, page);
  Text classic_headers;
  for (int redirects = 0;; ++redirects) {
    Hop hop = classic_ ? classic_hop(url, classic_headers, control, options)
                                : modern_hop(url, control, options);
    if (hop.status != ExchangeStatus::completed) {
      answer.error = hop.error.empty() ? "no answer from the engine" : hop.error;
      return answer;
    }
    answer.http_status = hop.code;
    const std::string location = find_header(hop.header_block, "Location");
    // A redirect without a Location, or whose redirect_target is empty, is classified like any
    // other answer.
    if (is_redirect(hop.code) && !location.empty()) {
      if (search_engine_->is_verification_location(location)) {
        answer.kind = AnswerKind::verification;
        answer.location = location;
        answer.body = std::move(hop.body);
        return answer;
      }
      const std::string next = redirect_target(url, location);
      // This check comes after the verification test: five redirects are followed, and a sixth in
      // a row fails the search.
      if (redirects >= kMaxSearchRedirects) {
        answer.error = "more than " + std::to_string(kMaxSearchRedirects) + " redirects in a row";
        return answer;
      }
      if (!next.empty()) {
        url = next;
        continue;
      }
    }
    answer.kind = search_engine_->classify(hop.code, location, hop.body);
    if (answer.kind == AnswerKind::failed) answer.error = describe_failure(hop.code, hop.body);
    answer.body = std::move(hop.body);
    return answer;
  }
}

}  // namespace korvalo
