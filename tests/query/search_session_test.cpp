/*
 * Tests SearchSession against local HTTP servers that record every request: the browser-like
 * headers and targets, cookie keeping, gzip decoding, one home-page visit shared by concurrent
 * searches, the redirect bound and verification detection, failed answers, and the classic mode's
 * byte-for-byte request. The helpers build gzip bodies, turn a server into an EngineBase, pull the
 * keyword out of a target and filter recorded requests by prefix.
 */
#include <gtest/gtest.h>
#include <zlib.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "query/page_fetch.h"
#include "query/search_session.h"
#include "tests/support/test_http_server.h"
#include "text/text.h"

namespace korvalo {
namespace {

using namespace std::chrono_literals;
using test::Exchange;
using test::RecordedRequest;
using test::TestHttpServer;

// One result inside the content_left list is enough for a result page here. The body ends in a
// multi-byte UTF-8 character, so a comparison with the decoded body checks every byte.
const std::string kPage =
    "<html><body><div id=\"content_left\" tabindex=\"0\"><div class=\"result c-container\" id=\"1\" "
    "mu=\"https://www.example.com/\">\xE4\xB8\xAD</div></div></body></html>";

// Compresses the whole input with a single Z_FINISH call. The buffer is sized from deflateBound
// plus slack so one call can finish. Window bits 15 + 16 ask zlib for a gzip wrapper rather than a
// zlib header, which is what Content-Encoding: gzip means.
std::string gzip(std::string_view data) {
  z_stream stream{};
  deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&stream, data.size()) + 32, '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  stream.avail_in = static_cast<uInt>(data.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  deflate(&stream, Z_FINISH);
  // total_out is the count actually written, so the slack is cut off.
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return out;
}

// The scheme prefix chooses a plain or a TLS connection to the same host and port.
EngineBase engine_at(const TestHttpServer& server, bool tls = false) {
  return *parse_engine_base((tls ? "https://" : "http://") + server.host()).base;
}

// The keyword (wd) of a search target, as sent.
std::string wd_of(std::string_view target) {
  // Gives the value still percent-encoded, up to the next '&' or the end; for example
  // "/s?ie=utf-8&wd=five&rn=50" gives "five". A target without wd= gives "", which matches no
  // keyword case.
  const std::size_t at = target.find("wd=");
  if (at == std::string_view::npos) return {};
  const std::string_view rest = target.substr(at + 3);
  return std::string(rest.substr(0, rest.find('&')));
}

std::vector<RecordedRequest> requests_to(const TestHttpServer& server, std::string_view prefix) {
  std::vector<RecordedRequest> found;
  for (const RecordedRequest& r : server.requests()) {
    // rfind at position 0 is a starts-with test, so the prefix "/" matches every request, searches
    // included.
    if (r.target.rfind(prefix, 0) == 0) found.push_back(r);
  }
  return found;
}

TEST(SearchSession, ModernRequestLooksLikeABrowserAndKeepsTheEngineCookies) {
  for (const bool tls : {false, true}) {
    SCOPED_TRACE(tls ? "https" : "http");
    // The home page sets two cookies, one through a lower-case header name and one with a domain
    // attribute; both must still be sent back to this local host.
    TestHttpServer engine(
        [](Exchange& ex) {
          if (ex.request().target == "/") {
            ex.respond(200, "home",
                       "Set-Cookie: BAIDUID=AB12:FG=1; expires=Thu, 31-Dec-37 23:55:55 GMT; path=/; domain=.baidu.com\r\n"
                       "set-cookie: BIDUPSID=CD34; path=/\r\n");
          } else {
            ex.respond(200, gzip(kPage), "Content-Encoding: gzip\r\nSet-Cookie: H_PS_PSSID=77; path=/\r\n");
          }
        },
        {.tls = tls});
    WebOptions options;
    options.ca_file = engine.ca_file();
    const Text keyword = utf8_to_ansi("\xE4\xB8\xAD a");  // 中 a

    // With visit_home left at its default, the session fetches "/" before its first search, which
    // makes three requests for two searches.
    SearchSession session({.engine = engine_at(engine, tls)});
    const SearchAnswer first = session.search(keyword, 0, kResultsPerPage, nullptr, options);
    EXPECT_EQ(first.kind, AnswerKind::result_page) << first.error;
    EXPECT_EQ(first.http_status, 200);
    // The session removes the gzip encoding before handing the body back.
    EXPECT_EQ(first.body, kPage);  // decoded
    EXPECT_EQ(session.search(keyword, 50, kResultsPerPage, nullptr, options).kind, AnswerKind::result_page);

    const auto sent = engine.requests();
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[0].target, "/");
    EXPECT_FALSE(sent[0].has_header("Cookie"));
    EXPECT_EQ(sent[1].target, "/s?ie=utf-8&wd=%E4%B8%AD%20a&rn=50");
    // A nonzero offset adds pn after the same ie, wd and rn parameters.
    EXPECT_EQ(sent[2].target, "/s?ie=utf-8&wd=%E4%B8%AD%20a&rn=50&pn=50");
    for (const RecordedRequest& r : sent) {
      EXPECT_EQ(r.header("User-Agent"), kBrowserUserAgent);
      EXPECT_EQ(r.header("Accept"), kBrowserAccept);
      EXPECT_EQ(r.header("Accept-Language"), "zh-CN,zh;q=0.9");
      EXPECT_NE(r.header("Accept-Encoding").find("gzip"), std::string::npos);
      EXPECT_FALSE(r.has_header("Referer"));
    }
    EXPECT_EQ(sent[1].header("Cookie"), "BAIDUID=AB12:FG=1; BIDUPSID=CD34");
    // The cookie set by the first search's answer comes before the home-page cookies on the next
    // request.
    EXPECT_EQ(sent[2].header("Cookie"), "H_PS_PSSID=77; BAIDUID=AB12:FG=1; BIDUPSID=CD34");

    // A second session starts from no cookie.
    SearchSession fresh({.engine = engine_at(engine, tls), .visit_home = false});
    EXPECT_EQ(fresh.search(keyword, 0, kResultsPerPage, nullptr, options).kind, AnswerKind::result_page);
    ASSERT_EQ(engine.request_count(), 4u);
    EXPECT_FALSE(engine.requests()[3].has_header("Cookie"));
  }
}

// The home page stalls for 50ms and then resets the connection while four threads each search
// three times.
TEST(SearchSession, ConcurrentSearchesVisitTheHomePageOnceAndSurviveItsFailure) {
  TestHttpServer engine([](Exchange& ex) {
    if (ex.request().target == "/") {
      ex.wait(50ms);
      ex.reset();
    } else {
      ex.respond(200, kPage);
    }
  });
  SearchSession session({.engine = engine_at(engine)});
  std::atomic<int> result_pages{0};
  std::vector<std::thread> workers;
  for (int t = 0; t < 4; ++t) {
    workers.emplace_back([&, t] {
      for (int i = 0; i < 3; ++i) {
        if (session.search("k" + std::to_string(t * 3 + i), 0, 50).kind == AnswerKind::result_page) ++result_pages;
      }
    });
  }
  for (std::thread& worker : workers) worker.join();
  // Every search still succeeds, so a failed home visit does not fail the search waiting on it.
  EXPECT_EQ(result_pages.load(), 12);
  EXPECT_EQ(requests_to(engine, "/s?").size(), 12u);
  // The "/" prefix also counts the searches, so the difference is the number of home requests:
  // exactly one.
  EXPECT_EQ(requests_to(engine, "/").size() - requests_to(engine, "/s?").size(), 1u);
}

TEST(SearchSession, RedirectsFollowedUpToFiveButNeverToTheCheck) {
  TestHttpServer captcha([](Exchange& ex) { ex.respond(200, "the check"); });
  TestHttpServer other([](Exchange& ex) { ex.respond(200, kPage); });
  const std::string captcha_url =
      captcha.url("/static/captcha/tuxing.html?&logid=1&backurl=https%3A%2F%2Fwww.baidu.com%2Fs%3Fwd%3Dx");
  const std::string elsewhere = "http://localhost:" + std::to_string(other.port()) + "/elsewhere";
  // /r/N redirects to /r/N-1 until /r/0 serves the page. So "five" takes five hops (six requests,
  // a result), and "six" needs six, is cut off after five and fails, keeping the last 302.
  TestHttpServer engine([&](Exchange& ex) {
    const std::string& target = ex.request().target;
    const std::string cookie = "Set-Cookie: BAIDUID=1; path=/\r\n";
    if (target == "/to-check") {
      ex.respond(302, "", "Location: " + captcha.url("/sorry/verify?x=1") + "\r\n");
      return;
    }
    if (target.rfind("/r/", 0) == 0) {
      const int left = std::stoi(target.substr(3));
      if (left == 0) {
        ex.respond(200, kPage, cookie);
      } else {
        ex.respond(302, "Found.", cookie + "Location: /r/" + std::to_string(left - 1) + "\r\n");
      }
      return;
    }
    const std::string wd = wd_of(target);
    if (wd == "five") ex.respond(301, "", cookie + "Location: /r/4\r\n");
    if (wd == "six") ex.respond(302, "", cookie + "Location: /r/5\r\n");
    // A Location pointing at the check page is reported as a verification without following it.
    // "late" gets there on its second hop, so it costs two engine requests.
    if (wd == "check") ex.respond(302, "<a href=\"x\">Found</a>.", "Location: " + captcha_url + "\r\n");
    if (wd == "late") ex.respond(302, "", "Location: /to-check\r\n");
    // A 303 to another host is followed there, so the engine sees only the first request.
    if (wd == "elsewhere") ex.respond(303, "", cookie + "Location: " + elsewhere + "\r\n");
    // A Location with an ftp scheme is not followed and the answer fails.
    if (wd == "nowhere") ex.respond(302, "Found.", "Location: ftp://127.0.0.1/\r\n");
  });

  struct Case {
    const char* keyword;
    AnswerKind kind;
    int status;
    std::size_t engine_requests;
  };
  const Case cases[] = {
      {"five", AnswerKind::result_page, 200, 6},
      {"six", AnswerKind::failed, 302, 6},
      {"check", AnswerKind::verification, 302, 1},
      {"late", AnswerKind::verification, 302, 2},
      {"elsewhere", AnswerKind::result_page, 200, 1},
      {"nowhere", AnswerKind::failed, 302, 1},
  };
  SearchSession session({.engine = engine_at(engine), .visit_home = false});
  for (const Case& c : cases) {
    const std::size_t before = engine.request_count();
    const SearchAnswer answer = session.search(c.keyword, 0, 50);
    EXPECT_EQ(answer.kind, c.kind) << c.keyword;
    EXPECT_EQ(answer.http_status, c.status) << c.keyword;
    EXPECT_EQ(engine.request_count() - before, c.engine_requests) << c.keyword;
    // The error text is empty exactly when the answer did not fail.
    EXPECT_EQ(answer.error.empty(), c.kind != AnswerKind::failed) << c.keyword;
    if (c.kind == AnswerKind::verification) {
      EXPECT_EQ(answer.location.rfind(captcha.url("/"), 0), 0u) << c.keyword;
    }
  }
  EXPECT_EQ(captcha.request_count(), 0u);
  // The engine's cookies go back to the engine, on redirects too, never elsewhere.
  EXPECT_EQ(requests_to(engine, "/r/3").at(0).header("Cookie"), "BAIDUID=1");
  ASSERT_EQ(other.request_count(), 1u);
  EXPECT_FALSE(other.requests()[0].has_header("Cookie"));
}

TEST(SearchSession, FailuresAndBlockPagesThroughTheSession) {
  const std::string block_page =
      "<!DOCTYPE html><html><head><title>\xE7\x99\xBE\xE5\xBA\xA6\xE5\xAE\x89\xE5\x85\xA8\xE9\xAA\x8C\xE8\xAF\x81"
      "</title></head><body><div class=\"timeout hide-callback\"></div></body></html>";  // 百度安全验证
  TestHttpServer engine([&](Exchange& ex) {
    const std::string wd = wd_of(ex.request().target);
    // The block page comes back gzip-encoded with status 200 and must still be recognised after
    // decoding.
    if (wd == "block") ex.respond(200, gzip(block_page), "Content-Encoding: gzip\r\n");
    if (wd == "error") ex.respond(500, "<html>Internal Server Error</html>");
    // An empty body and a page with no result list both fail despite status 200.
    if (wd == "empty") ex.respond(200, "");
    if (wd == "bare") ex.respond(200, "<html><title>x</title></html>");
    if (wd == "reset") ex.reset();
    // Status 0 marks an answer with no HTTP status at all; the silent case ends only through the
    // 300ms idle time-out.
    if (wd == "silent") ex.hang();
  });
  struct Case {
    const char* keyword;
    AnswerKind kind;
    int status;
  };
  const Case cases[] = {
      {"block", AnswerKind::verification, 200}, {"error", AnswerKind::failed, 500},
      {"empty", AnswerKind::failed, 200},       {"bare", AnswerKind::failed, 200},
      {"reset", AnswerKind::failed, 0},         {"silent", AnswerKind::failed, 0},
  };
  WebOptions quick;
  quick.idle_timeout = 300ms;
  SearchSession session({.engine = engine_at(engine), .visit_home = false});
  for (const Case& c : cases) {
    const SearchAnswer answer = session.search(c.keyword, 0, 50, nullptr, quick);
    EXPECT_EQ(answer.kind, c.kind) << c.keyword;
    EXPECT_EQ(answer.http_status, c.status) << c.keyword;
    EXPECT_EQ(answer.error.empty(), c.kind != AnswerKind::failed) << c.keyword << ": " << answer.error;
  }

  int closed_port = 0;
  {
    // The server is destroyed at the end of the block, so nothing listens on its port and the
    // connection is refused.
    TestHttpServer gone([](Exchange& ex) { ex.respond(200, kPage); });
    closed_port = gone.port();
  }
  SearchSession refused({.engine = *parse_engine_base("127.0.0.1:" + std::to_string(closed_port)).base});
  const SearchAnswer answer = refused.search("k", 0, 50);
  EXPECT_EQ(answer.kind, AnswerKind::failed);
  EXPECT_EQ(answer.http_status, 0);
  EXPECT_FALSE(answer.error.empty());

  TaskControl control;
  // A control stopped before the call makes the search come back failed.
  control.stop();
  EXPECT_EQ(session.search("error", 0, 50, &control).kind, AnswerKind::failed);
}

TEST(SearchSession, ClassicSendsTheOldRequestUnchanged) {
  TestHttpServer engine([](Exchange& ex) {
    if (ex.request().target.rfind("/s?", 0) == 0) {
      // Every search answers 302 to /r, which serves the page, so each classic search costs two
      // requests.
      ex.respond(302, "", "Set-Cookie: BAIDUID=1; path=/\r\nLocation: /r\r\n");
    } else {
      ex.respond(200, kPage, "Set-Cookie: BIDUPSID=2; path=/\r\n");
    }
  });
  const Text keyword = utf8_to_ansi("\xE4\xB8\xAD a_b");
  SearchSession session({.engine = engine_at(engine), .classic = true});
  for (int i = 0; i < 2; ++i) {
    const SearchAnswer answer = session.search(keyword, 0, 50);
    EXPECT_EQ(answer.kind, AnswerKind::result_page) << answer.error;
    EXPECT_EQ(answer.body, kPage);
  }
  // Two session searches plus this direct fetch make six requests, because classic mode visits no
  // home page.
  EXPECT_EQ(fetch_page_bytes(search_address(keyword, engine.host()), false), kPage);

  const auto sent = engine.requests();
  ASSERT_EQ(sent.size(), 6u);  // no home page; each search and its redirect
  EXPECT_EQ(sent[0].target, "/s?wd=%E4%B8%AD%20a%5Fb&rn=100");
  for (const std::size_t i : {0u, 1u, 2u, 3u}) {
    // i % 2 pairs each search head with sent[4] and each redirect head with sent[5], the requests
    // of fetch_page_bytes.
    EXPECT_EQ(sent[i].head, sent[4 + i % 2].head) << i;  // byte for byte the request of fetch_page_bytes
  }
  // The BAIDUID cookie set by the first search is not sent on the second.
  EXPECT_FALSE(sent[2].has_header("Cookie"));

  // A later page asks from its offset; the rest of the request stays.
  EXPECT_EQ(session.search(keyword, 100, 50).kind, AnswerKind::result_page);
  // The offset is appended as pn, while rn stays 100 even though 50 was asked for.
  EXPECT_EQ(engine.requests().at(6).target, "/s?wd=%E4%B8%AD%20a%5Fb&rn=100&pn=100");
}

}  // namespace
}  // namespace korvalo
