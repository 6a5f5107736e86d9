// The phone engines through a run's session against a local engine: the
// requests a phone browser sends, and the landing page behind Baidu's
// transcoder links.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "query/rank_query.h"
#include "query/search_engine.h"
#include "query/search_session.h"
#include "tests/query/query_fixtures.h"
#include "tests/support/test_http_server.h"

namespace korvalo {
namespace {

// Each engine fetches the home page first, then its paged result addresses, each carrying an
// Android user agent. After the home page, each request also carries the cookie the home page set.
// The site never appears.
TEST(MobileSession, HomeFirstThenPagesAsAPhoneAsksThem) {
  struct Case {
    const char* engine;
    std::string page1;
    std::string page2;
    std::vector<std::string> targets;
  };
  const std::vector<Case> cases = {
      {"baidu-mobile", "<div class=\"result\" order=\"1\" data-log=\"{'mu':'http://one.example/'}\">a</div>",
       "<div class=\"result\" order=\"1\" data-log=\"{'mu':'http://two.example/'}\">b</div>",
       {"/", "/s?word=kw", "/s?word=kw&pn=10", "/s?word=kw&pn=20"}},
      {"shenma", "<div data-sc='{\"ps\":1,\"u\":\"http://one.example/\"}'>a</div>",
       "<div data-sc='{\"ps\":1,\"u\":\"http://two.example/\"}'>b</div>",
       {"/", "/s?q=kw", "/s?q=kw&page=2", "/s?q=kw&page=3"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.engine);
    // Page 1, then page 2 for every later page: the third adds nothing new.
    test::TestHttpServer server([&](test::Exchange& ex) {
      const std::string& target = ex.request().target;
      if (target == "/") {
        // Only the home page sets the cookie, so finding it on later requests shows the session
        // kept it and sent it back.
        ex.respond(200, "<html>home</html>", "Set-Cookie: BAIDUID=abc; path=/\r\n");
        return;
      }
      // Any paged request gets page 2's body, so page 3 repeats page 2 exactly.
      const bool later = target.find("pn=") != std::string::npos || target.find("page=") != std::string::npos;
      ex.respond(200, "<html>" + (later ? c.page2 : c.page1) + "</html>", "Content-Type: text/html; charset=utf-8\r\n");
    });
    test::MemorySink sink;
    test::SettableInputs inputs("absent.example", false);
    TaskControl control;
    run_single_site_query(1, "kw", test::engine_context(server.url(""), *find_engine(c.engine), sink, inputs, 50), control);

    // Column 2 of the first row holds the rank, "-" because the site is on no page read.
    EXPECT_EQ(sink.cell(0, 2), "-");
    const auto requests = server.requests();
    std::vector<std::string> targets;
    for (const auto& r : requests) targets.push_back(r.target);
    EXPECT_EQ(targets, c.targets);
    for (const auto& r : requests) {
      EXPECT_NE(r.header("User-Agent").find("Android"), std::string::npos) << r.target;
      if (r.target != "/") {
        EXPECT_EQ(r.header("Cookie"), "BAIDUID=abc") << r.target;
      }
    }
  }
}

// A block placed by its shown host leads through the transcoder: asked once,
// and only when the landing page is wanted; a link that names no target
// leaves the cell empty.
TEST(MobileSession, TranscoderLinkAskedOnceForTheLandingPage) {
  // Each case sets what the transcoder answers, whether landing pages are wanted, the expected
  // landing cell and how often the transcoder must be asked.
  struct Case {
    const char* name;
    bool landing;
    std::function<void(test::Exchange&)> transcoder;
    const char* cell;
    int asked;
  };
  // With landing pages off, the cell holds a single space, unlike the empty string left when the
  // transcoder names no target.
  const std::vector<Case> cases = {
      {"a redirect", true,
       [](test::Exchange& ex) { ex.respond(302, "", "Location: http://m.elong.com/hotel/1.html\r\n"); },
       "http://m.elong.com/hotel/1.html", 1},
      {"a page naming its target", true,
       [](test::Exchange& ex) {
         // No redirect status here, so the landing address must be taken from the script's
         // location.replace call.
         ex.respond(200, "<script>window.location.replace(\"http://m.elong.com/h/2\")</script>",
                    "Content-Type: text/html\r\n");
       },
       "http://m.elong.com/h/2", 1},
      {"a page naming none", true, [](test::Exchange& ex) { ex.respond(200, "<html>nothing</html>"); }, "", 1},
      {"landing off", false, [](test::Exchange& ex) { ex.respond(302, "", "Location: http://x.example/\r\n"); }, " ",
       0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    int asked = 0;
    std::string page;
    test::TestHttpServer server([&](test::Exchange& ex) {
      const std::string& target = ex.request().target;
      // Only transcoder requests are counted; every other request, the result pages included, gets
      // the fixture page.
      if (target.starts_with("/t=iphone/tc?")) {
        ++asked;
        c.transcoder(ex);
      } else {
        ex.respond(200, page, "Content-Type: text/html; charset=utf-8\r\n");
      }
    });
    // The page is built after the server starts because the transcoder link needs the server's
    // address; the handler sees it through the by-reference capture. The second block has no
    // data-log, so its rank 2 comes from order=2 in the link and its place from the shown host.
    page = "<div class=\"result\" data-log=\"{'order':'1','mu':'http://first.example/'}\">a</div>"
           "<div class=\"result\"><a class=\"result_title\" href=\"" +
           server.url("/t=iphone/tc?ref=www_iphone&amp;order=2") +
           "\">t</a><span class=\"site\">m.elong.com</span></div>";
    test::MemorySink sink;
    // The wanted site matches the second block's shown host, and the flag switches landing pages
    // on or off.
    test::SettableInputs inputs("elong.com", c.landing);
    TaskControl control;
    run_single_site_query(1, "kw", test::engine_context(server.url(""), *find_engine("baidu-mobile"), sink, inputs, 50), control);

    // Rank 2 is found from the shown host alone, without the transcoder; column 3 holds the
    // landing address.
    EXPECT_EQ(sink.cell(0, 2), "2");
    EXPECT_EQ(sink.cell(0, 3), c.cell);
    // The transcoder is asked once when landing pages are wanted and never when they are not.
    EXPECT_EQ(asked, c.asked);
  }
}

}  // namespace
}  // namespace korvalo
