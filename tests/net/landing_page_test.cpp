#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "net/landing_page.h"
#include "net/web_request.h"
#include "tests/support/test_http_server.h"

namespace korvalo {
namespace {

using namespace std::chrono_literals;
using test::Exchange;
using test::TestHttpServer;

TEST(LandingPage, GivesTheLocationOfTheLinkWithoutFollowingIt) {
  TestHttpServer server([](Exchange& ex) {
    const std::string& target = ex.request().target;
    if (target.rfind("/link?url=", 0) == 0) {
      ex.respond(302, "", "Content-Location: /not-this\r\nLocation:  http://landing.example/page?a=1 \r\n");
    } else if (target == "/utf8") {
      ex.respond(302, "", "Location: http://landing.example/\xE4\xB8\xAD\r\n");
    } else if (target == "/slow-body") {
      // The headers are all that is needed; the body is never waited for.
      ex.send("HTTP/1.1 302 Found\r\nLocation: /quick\r\nContent-Length: 1000000\r\n\r\n");
      ex.hang();
    } else {
      ex.respond(200, "a plain page");
    }
  });
  EXPECT_EQ(landing_location(server.url("/link?url=AbC_123")), "http://landing.example/page?a=1");
  const auto sent = server.requests()[0];
  EXPECT_EQ(sent.method, "GET");
  EXPECT_EQ(sent.target, "/link?url=AbC_123");
  EXPECT_EQ(server.request_count(), 1u);  // the landing page itself is not fetched

  EXPECT_EQ(landing_location(server.url("/utf8")), "http://landing.example/\xD6\xD0");  // as a Text
  EXPECT_EQ(landing_location(server.url("/slow-body")), "/quick");
  EXPECT_EQ(landing_location(server.url("/plain")), "");
  EXPECT_EQ(landing_location("  " + server.url("/link?url=x") + " "), "http://landing.example/page?a=1");
}

// A link that may answer either way: a Location, or a small page naming
// its target in a meta refresh or a script.
TEST(LandingPage, TargetFromTheLocationOrTheRedirectingPage) {
  TestHttpServer server([](Exchange& ex) {
    const std::string& target = ex.request().target;
    if (target == "/located") {
      ex.respond(302, "", "Location: http://landing.example/a\r\n");
    } else if (target == "/meta") {
      ex.respond(200, "<html><head><META http-equiv=\"refresh\" content=\"0;URL='http://landing.example/b?x=1&amp;y=2'\">"
                      "</head></html>");
    } else if (target == "/replace") {
      ex.respond(200, "<script>window.location.replace(\"http://landing.example/c\")</script>");
    } else if (target == "/href") {
      ex.respond(200, "<script>if (x) location.href = '/relative/d';</script>");
    } else if (target == "/error") {
      ex.respond(404, "<script>location.replace('http://landing.example/e')</script>");
    } else {
      ex.respond(200, "<p>no target; location.hash == '#x'</p>");
    }
  });
  EXPECT_EQ(landing_target(server.url("/located")), "http://landing.example/a");
  EXPECT_EQ(landing_target(server.url("/meta")), "http://landing.example/b?x=1&y=2");
  EXPECT_EQ(landing_target(server.url("/replace")), "http://landing.example/c");
  EXPECT_EQ(landing_target(server.url("/href")), server.url("/relative/d"));
  EXPECT_EQ(landing_target(server.url("/error")), "");
  EXPECT_EQ(landing_target(server.url("/plain")), "");
  EXPECT_EQ(landing_target("ftp://landing.example/"), "");
}

TEST(LandingPage, AnyFailureGivesEmptyText) {
  TestHttpServer server([](Exchange& ex) {
    if (ex.request().target == "/reset") {
      ex.reset();
    } else {
      ex.hang();
    }
  });
  EXPECT_EQ(landing_location(""), "");
  EXPECT_EQ(landing_location("/link?url=relative"), "");
  EXPECT_EQ(landing_location("ftp://127.0.0.1/"), "");
  EXPECT_EQ(landing_location(server.url("/reset")), "");
  EXPECT_EQ(server.request_count(), 1u);

  WebOptions quick;
  quick.idle_timeout = 200ms;
  EXPECT_EQ(landing_location(server.url("/silent"), nullptr, quick), "");

  TaskControl control;
  auto call = std::async(std::launch::async, [&] { return landing_location(server.url("/silent"), &control); });
  std::this_thread::sleep_for(100ms);
  control.stop();
  ASSERT_EQ(call.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(call.get(), "");
}

}  // namespace
}  // namespace korvalo
