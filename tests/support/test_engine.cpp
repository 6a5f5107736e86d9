/*
 * Serves the engine's answers through a TestHttpServer. Each request is routed by its path, and
 * search answers are looked up by keyword and offset under mutex_. Result pages are built from the
 * stored ResultPageSpec when the request arrives. Answers are copied out of the maps before the
 * exchange runs, so delays, drips and hangs happen without the lock held while tests keep calling
 * the setters. The request lists come from the server's records, filtered by path.
 */
#include "tests/support/test_engine.h"

namespace korvalo::test {
namespace {

constexpr std::string_view kHtml = "Content-Type: text/html; charset=utf-8\r\n";

// The value of `key` in the query of `target`, percent-escapes decoded.
std::string query_value(std::string_view target, std::string_view key) {
  const auto question = target.find('?');
  if (question == std::string_view::npos) return {};
  std::string_view query = target.substr(question + 1);
  // Pairs are scanned in order and the first whose name equals `key` wins; a pair without '='
  // gives an empty value, and a missing key gives "".
  while (!query.empty()) {
    const auto amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    const auto equals = pair.find('=');
    if (pair.substr(0, equals) != key) continue;
    const std::string_view raw = equals == std::string_view::npos ? std::string_view() : pair.substr(equals + 1);
    std::string value;
    for (std::size_t i = 0; i < raw.size(); ++i) {
      if (raw[i] == '%' && i + 2 < raw.size()) {
        // Escapes reuse the hex decoding of landing tokens, so the two characters after '%' become
        // one byte: "%E5%85" gives two bytes. An escape that does not decode is kept as written,
        // and '+' is left as it is.
        const std::string decoded = landing_from_token(raw.substr(i + 1, 2));
        if (!decoded.empty()) {
          value += decoded;
          i += 2;
          continue;
        }
      }
      value.push_back(raw[i]);
    }
    return value;
  }
  return {};
}

// Everything before '?', or the whole target when it has no query.
std::string_view path_of(std::string_view target) { return target.substr(0, target.find('?')); }

int pn_of(std::string_view target) {
  const std::string pn = query_value(target, "pn");
  int value = 0;
  for (const char c : pn) {
    // Any non-digit gives 0, and so does a value that is already past 100000 when another digit
    // follows, which keeps the int far from overflow. A missing pn also gives 0, the first page;
    // "pn=20" gives 20.
    if (c < '0' || c > '9' || value > 100000) return 0;
    value = value * 10 + (c - '0');
  }
  return value;
}

const std::string kVerificationPage =
    "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>\xE7\x99\xBE\xE5\xBA\xA6\xE5\xAE\x89\xE5\x85\xA8"
    "\xE9\xAA\x8C\xE8\xAF\x81</title></head><body><div class=\"timeout\">"  // 百度安全验证
    "\xE8\xAF\xB7\xE5\xAE\x8C\xE6\x88\x90\xE4\xB8\x8B\xE6\x96\xB9\xE9\xAA\x8C\xE8\xAF\x81</div></body></html>";  // 请完成下方验证

}  // namespace

// The handler runs on the server's worker threads, one per connection, so it reads the engine's
// settings only through mutex_.
TestEngine::TestEngine() : server_([this](Exchange& exchange) { answer(exchange); }) {}

// Stopping here, before any member is destroyed, ends hanging and waiting answers, so their
// threads join while the maps and `this` are still alive.
TestEngine::~TestEngine() { server_.stop(); }

std::string TestEngine::host() const { return server_.host(); }

void TestEngine::set_answer(std::string_view keyword, SearchAnswer answer, int pn) {
  std::lock_guard lock(mutex_);
  // A later call for the same keyword and pn replaces the earlier answer.
  answers_[{std::string(keyword), pn}] = std::move(answer);
}

void TestEngine::set_page(std::string_view keyword, ResultPageSpec page, int pn) {
  SearchAnswer answer;
  answer.page = std::move(page);
  set_answer(keyword, std::move(answer), pn);
}

void TestEngine::set_default_answer(SearchAnswer answer) {
  std::lock_guard lock(mutex_);
  default_answer_ = std::move(answer);
}

void TestEngine::set_landing_delay(std::chrono::milliseconds delay) {
  std::lock_guard lock(mutex_);
  landing_delay_ = delay;
}

void TestEngine::set_answers_in_turn(std::string_view keyword, std::vector<SearchAnswer> answers) {
  std::lock_guard lock(mutex_);
  in_turn_[std::string(keyword)] = std::move(answers);
}

SearchAnswer TestEngine::answer_for(const std::string& keyword, int pn) const {
  std::lock_guard lock(mutex_);
  // Queued answers apply only to first-page searches (pn 0) and take precedence over set_answer.
  // The front is copied and removed unless it is the last, which then repeats: [verification,
  // page] gives verification, then page, page, and so on.
  if (auto turn = in_turn_.find(keyword); pn == 0 && turn != in_turn_.end() && !turn->second.empty()) {
    SearchAnswer next = turn->second.front();
    if (turn->second.size() > 1) turn->second.erase(turn->second.begin());
    return next;
  }
  // A later page without its own answer falls back to the keyword's pn-0 answer, then to the
  // default answer.
  auto found = answers_.find({keyword, pn});
  if (found == answers_.end()) found = answers_.find({keyword, 0});
  return found == answers_.end() ? default_answer_ : found->second;
}

std::string TestEngine::page_for(std::string_view keyword) const {
  // Takes the answer as a pn-0 search would, so with answers in turn this takes one answer from
  // the queue.
  return build_result_page(answer_for(std::string(keyword)).page, keyword, host());
}

std::string TestEngine::keyword_of(std::string_view target) { return query_value(target, "wd"); }

std::vector<RecordedRequest> TestEngine::search_requests() const {
  std::vector<RecordedRequest> found;
  for (auto& request : server_.requests()) {
    // requests() returns a copy, so its entries can be moved out.
    if (path_of(request.target) == "/s") found.push_back(std::move(request));
  }
  return found;
}

std::vector<RecordedRequest> TestEngine::landing_requests() const {
  std::vector<RecordedRequest> found;
  for (auto& request : server_.requests()) {
    const auto path = path_of(request.target);
    if (path == "/link" || path == "/plain") found.push_back(std::move(request));
  }
  return found;
}

void TestEngine::answer(Exchange& exchange) {
  const std::string_view target = exchange.request().target;
  const std::string_view path = path_of(target);
  if (path == "/s") {
    answer_search(exchange, keyword_of(target));
  } else if (path == "/r") {
    const std::string keyword = keyword_of(target);
    // /r is where Kind::redirect sends the client. It builds the page from the same keyword and pn
    // lookup, and it ignores the answer's kind, delay and drip settings.
    exchange.respond(200, build_result_page(answer_for(keyword, pn_of(target)).page, keyword, host()), kHtml);
  } else if (path == "/link" || path == "/plain") {
    std::chrono::milliseconds delay;
    {
      std::lock_guard lock(mutex_);
      delay = landing_delay_;
    }
    // A false wait means the server is stopping, and the exchange is then left without an answer.
    if (delay.count() > 0 && !exchange.wait(delay)) return;
    const std::string landing = landing_from_token(query_value(target, "url"));
    if (path == "/plain") {
      // /plain answers 200 whatever the token. /link answers 302 with the decoded landing address,
      // or 302 without a Location when the token is empty or not well formed.
      exchange.respond(200, "<html><body>landing</body></html>", kHtml);
    } else {
      exchange.respond(302, "", landing.empty() ? std::string() : "Location: " + landing + "\r\n");
    }
  } else {
    exchange.respond(404, "not found");
  }
}

void TestEngine::answer_search(Exchange& exchange, const std::string& keyword) {
  const std::string_view target = exchange.request().target;
  // The answer is a copy, so the waits and the mid_body callback below run without the lock.
  const SearchAnswer answer = answer_for(keyword, pn_of(target));
  if (answer.delay.count() > 0 && !exchange.wait(answer.delay)) return;
  using Kind = SearchAnswer::Kind;
  std::string body;
  switch (answer.kind) {
    case Kind::hang:
      exchange.hang();
      return;
    case Kind::reset:
      exchange.reset();
      return;
    case Kind::malformed:
      exchange.send(answer.malformed_bytes);
      exchange.close();
      return;
    case Kind::redirect: {
      // The Location carries the search's whole query string over to /r, so the keyword and pn
      // survive the redirect.
      const std::string location = "http://" + host() + "/r" + std::string(target.substr(target.find('?')));
      exchange.respond(302, "<html><body>302 Found</body></html>", "Location: " + location + "\r\n" + std::string(kHtml));
      return;
    }
    case Kind::captcha:
      // The Location leaves this server for the engine's captcha page, and its percent-encoded
      // backurl names this host's /s.
      exchange.respond(302, "Found.",
                       "Location: https://wappass.baidu.com/static/captcha/tuxing.html?&ak=x&backurl=https%3A%2F%2F" +
                           host() + "%2Fs\r\n" + std::string(kHtml));
      return;
    case Kind::server_error:
      exchange.respond(500, "<html><body>Internal Server Error</body></html>", kHtml);
      return;
    case Kind::huge: {
      body = build_result_page(answer.page, keyword, host());
      // Content-Length counts the filler too: a 50,000-byte page with huge_bytes 1,000,000
      // announces 1,050,000 bytes. The filler stops early when the server stops or a send fails.
      const std::string head = "HTTP/1.1 200 OK\r\n" + std::string(kHtml) +
                               "Content-Length: " + std::to_string(body.size() + answer.huge_bytes) + "\r\n\r\n";
      if (exchange.send(head) && exchange.send(body)) exchange.send_filler(answer.huge_bytes);
      return;
    }
    case Kind::verification:
      body = kVerificationPage;
      break;
    case Kind::empty:
      break;
    case Kind::page:
      body = build_result_page(answer.page, keyword, host());
      break;
  }
  // With a gap, the head is written by hand so that the body can go out in drip_piece-sized pieces
  // with drip_gap between them.
  if (answer.drip_gap.count() > 0) {
    const std::string head = "HTTP/1.1 200 OK\r\n" + std::string(kHtml) + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n";
    if (!exchange.send(head)) return;
    const std::string_view all(body);
    // Without a mid_body callback, `half` is the whole body, so the body drips out at once and the
    // code returns. With a callback, 5,000 of 10,001 bytes go first, then come a gap, the callback
    // and the remaining bytes.
    const std::size_t half = answer.mid_body ? all.size() / 2 : all.size();
    if (!exchange.drip(all.substr(0, half), answer.drip_gap, answer.drip_piece) || half == all.size()) return;
    if (!exchange.wait(answer.drip_gap)) return;
    answer.mid_body();
    exchange.drip(all.substr(half), answer.drip_gap, answer.drip_piece);
    return;
  }
  // Verification, empty and page answers without dripping go out as a single 200 response; for
  // empty the body is "".
  exchange.respond(200, body, kHtml);
}

}  // namespace korvalo::test
