#pragma once
// A stand-in for the search engine on 127.0.0.1, for the rank query tests,
// the windows' tests, the command line's tests and the benchmarks.
//
//   korvalo::test::TestEngine engine;
//   korvalo::test::ResultPageSpec page = korvalo::test::numbered_results(10);
//   page.results[2].shown = "www.example.com/";          // rank 3
//   engine.set_page("关键词", page);                       // keywords in UTF-8
//   ... run a query against engine.host() ...
//   EXPECT_EQ(engine.search_requests().size(), 1u);
//
// What it answers:
//   GET /s?wd=KEYWORD&rn=100   the keyword's answer (set_answer / set_page),
//                              or the default answer: a page without results.
//                              With &pn=N: the answer set for that offset,
//                              else the keyword's first one
//   GET /r?wd=KEYWORD          the page a redirected search ends on
//   GET /link?url=TOKEN        302, Location: the result's landing address
//                              (no Location when that address is "")
//   GET /plain?url=TOKEN       200 without a Location: a link that does not redirect
//   anything else              404
// Every request is recorded (see TestHttpServer::requests for the fields).
// The engine stops in its destructor; hanging answers end then.

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tests/support/result_page.h"
#include "tests/support/test_http_server.h"

namespace korvalo::test {

// How the engine answers the search of one keyword.
struct SearchAnswer {
  enum class Kind {
    page,          // 200 with the result page of `page`
    redirect,      // 302 to /r?wd=KEYWORD, which answers the result page of `page`
    verification,  // 200 with a security-check page (no result list)
    empty,         // 200 with an empty body
    huge,          // 200 with the result page followed by `huge_bytes` filler bytes
    malformed,     // `malformed_bytes` sent raw, then the connection closed
    hang,          // nothing, until the engine stops
    reset,         // the connection reset without an answer
    captcha,       // 302 to the engine's verification host, "Found." as the body
    server_error,  // 500 with a short page
  };
  Kind kind = Kind::page;
  ResultPageSpec page;
  std::chrono::milliseconds delay{0};     // before anything is sent
  std::chrono::milliseconds drip_gap{0};  // > 0: the body goes out in pieces with this gap
  std::size_t drip_piece = 1024;
  // With drip_gap: called on the server's thread once half the body is out,
  // before the rest goes (e.g. to pause the asking task mid-transfer).
  std::function<void()> mid_body = nullptr;
  std::uint64_t huge_bytes = 0;
  std::string malformed_bytes = "HTTP/1.1 2x0 ???\r\nContent-Length: -5\r\n\x01\x02\r\n\r\n<div id=\"content_left\">";
};

class TestEngine {
public:
  TestEngine();
  ~TestEngine();
  TestEngine(const TestEngine&) = delete;
  TestEngine& operator=(const TestEngine&) = delete;

  // "127.0.0.1:PORT": the engine host for the queries.
  std::string host() const;

  // The answer for a keyword (UTF-8, as the user would type it), for the
  // search from offset `pn` (pages after the first).
  void set_answer(std::string_view keyword, SearchAnswer answer, int pn = 0);
  void set_page(std::string_view keyword, ResultPageSpec page, int pn = 0);
  // Answers given in turn to the keyword's searches; the last one stays.
  void set_answers_in_turn(std::string_view keyword, std::vector<SearchAnswer> answers);
  // The answer for keywords without one of their own.
  void set_default_answer(SearchAnswer answer);
  // A pause before every /link and /plain answer.
  void set_landing_delay(std::chrono::milliseconds delay);

  // The page a keyword's search gets (UTF-8), as sent.
  std::string page_for(std::string_view keyword) const;

  // The keyword (UTF-8) of a search request's target, percent-escapes decoded.
  static std::string keyword_of(std::string_view target);

  std::vector<RecordedRequest> requests() const { return server_.requests(); }
  std::vector<RecordedRequest> search_requests() const;   // GET /s?…
  std::vector<RecordedRequest> landing_requests() const;  // GET /link?… and /plain?…
  TestHttpServer& server() { return server_; }

private:
  void answer(Exchange& exchange);
  void answer_search(Exchange& exchange, const std::string& keyword);
  SearchAnswer answer_for(const std::string& keyword, int pn = 0) const;

  mutable std::mutex mutex_;
  std::map<std::pair<std::string, int>, SearchAnswer> answers_;  // by keyword and pn
  SearchAnswer default_answer_;
  mutable std::map<std::string, std::vector<SearchAnswer>> in_turn_;  // next answer first
  std::chrono::milliseconds landing_delay_{0};
  TestHttpServer server_;  // last: stops before the answers go
};

}  // namespace korvalo::test
