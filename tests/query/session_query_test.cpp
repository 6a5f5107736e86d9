// The rank tasks through a run's search session: today's pages by the block
// rule, paging to the depth, answers that are no result page.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "query/rank_query.h"
#include "query/search_session.h"
#include "text/text.h"
#include "tests/query/query_fixtures.h"
#include "tests/support/test_engine.h"

namespace korvalo {
namespace {

using namespace std::chrono_literals;
using test::MemorySink;
using test::ResultPageSpec;
using test::SettableInputs;
using test::TestEngine;

constexpr char kKeyword[] = "\xE5\x85\xB3\xE9\x94\xAE\xE8\xAF\x8D";  // 关键词 (UTF-8)

// Builds a context wired to the test engine: cells go to `sink`, `inputs` supplies the sought site
// and the landing switch (null for multi-site runs), and a new SearchSession is pointed at the
// engine's host. The depth defaults to 100, and `classic` is passed to the session settings.
QueryContext session_context(const TestEngine& engine, ResultSink& sink, const QueryInputs* inputs, int depth = 100,
                             bool classic = false) {
  QueryContext context;
  context.sink = &sink;
  context.inputs = inputs;
  context.engine_host = engine.host();
  context.web.connect_timeout = 10s;
  context.web.idle_timeout = 10s;
  context.depth = depth;
  SearchSessionSettings settings;
  // The engine base is the test engine's host with an http scheme, so every search the session
  // sends reaches the engine and is recorded there.
  settings.engine = *parse_engine_base("http://" + engine.host()).base;
  settings.classic = classic;
  settings.visit_home = false;
  context.session = std::make_shared<SearchSession>(settings);
  return context;
}

// Today's page of `count` results from `first` on; example.com takes the
// place `position` (0: absent). With `mu`, every block gives its address;
// without, only its redirect link tells it.
ResultPageSpec todays_page(int position, bool mu = true, int count = 10, int first = 1) {
  // Example: todays_page(57, true, 50, 51) builds places 51 to 100 and puts the site at index 57 -
  // 51 = 6. Because `first` is at least 1, position 0 never falls inside the range, so the site is
  // left out.
  ResultPageSpec layout = test::todays_results(count, first, mu);
  if (position >= first && position < first + count) {
    test::ResultBlock& block = layout.results[static_cast<std::size_t>(position - first)];
    block.landing = "http://www.example.com/landing-" + std::to_string(position);
    if (mu) block.mu = "http://www.example.com/mu-" + std::to_string(position);
  }
  return layout;
}

// One row of the single-site table: the page served first, the landing switch, the expected rank
// and landing cells, and how many landing lookups the engine must record.
struct SingleCase {
  const char* name;
  ResultPageSpec page;
  bool landing;
  const char* rank;
  const char* landing_cell;
  std::size_t landing_requests;
};

TEST(SessionQuery, SingleSiteOnTodaysPages) {
  // The site is at place 2. One ad goes before everything and a second goes at index 3, just after
  // the site. Both ads show and link to the site, yet the expected rank stays "2" and no landing
  // is looked up.
  ResultPageSpec with_ads = todays_page(2);
  test::ResultBlock ad;
  ad.ad = true;
  ad.shown = "www.example.com";
  ad.landing = "http://www.example.com/ad";
  with_ads.results.insert(with_ads.results.begin(), ad);
  with_ads.results.insert(with_ads.results.begin() + 3, ad);
  // Without mu and with relative links, the site's place can only be known by resolving each
  // block's link against the engine. The expected count of 2 is one lookup per place up to the
  // site.
  ResultPageSpec relative = todays_page(2, false);
  for (auto& block : relative.results) block.relative_link = true;
  // In "landing off" the links are still resolved four times, because resolving is how the site is
  // found. Only the landing cell changes, to a blank.
  const std::vector<SingleCase> cases = {
      {"mu: landing without a request", todays_page(3), true, "3", "http://www.example.com/mu-3", 0},
      {"links resolved until the site is found", todays_page(4, false), true, "4",
       "http://www.example.com/landing-4", 4},
      {"links resolved, landing off", todays_page(4, false), false, "4", " ", 4},
      {"ads take no place", with_ads, true, "2", "http://www.example.com/mu-2", 0},
      {"relative links on the engine", relative, true, "2", "http://www.example.com/landing-2", 2},
      {"not on the page", todays_page(0), true, "-", " ", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestEngine engine;
    engine.set_page(kKeyword, c.page);
    engine.set_page(kKeyword, test::todays_results(0), 10);  // the results end with the first page
    MemorySink sink;
    SettableInputs inputs("example.com", c.landing);
    TaskControl control;
    // Row 5 is written to sink row 4, so the query takes rows from 1 while the sink counts from 0.
    // Column 2 holds the rank and column 3 the landing.
    const AnswerKind kind =
        run_single_site_query(5, utf8_to_ansi(kKeyword), session_context(engine, sink, &inputs), control);

    EXPECT_EQ(kind, AnswerKind::result_page);
    EXPECT_EQ(sink.cell(4, 2), c.rank);
    EXPECT_EQ(sink.cell(4, 3), c.landing_cell);
    EXPECT_EQ(engine.landing_requests().size(), c.landing_requests);
    // A found site ends the run after one search. An absent site makes the run ask for the empty
    // page at offset 10, which ends it.
    EXPECT_EQ(engine.search_requests().size(), c.rank == std::string("-") ? 2u : 1u);
    // Two writes are logged in every case, the blank landing cell included.
    EXPECT_EQ(sink.log().size(), 2u);
  }
}

// Pages hold 50 results (rn=50); offset 50 holds places 51 to 100 with the site at 57, and offset
// 100 is empty. Depth 100 with the site absent on page one asks once more and finds 57. Depth 50
// stops after the first page with "-". A 60-result first page is ranked in full, so 57 is found
// past depth 50.
TEST(SessionQuery, PagesFollowUpToTheDepth) {
  struct Case {
    const char* name;
    int depth;
    ResultPageSpec first;
    const char* rank;
    std::size_t searches;
  };
  const std::vector<Case> cases = {
      {"second page asked, ranks count on", 100, todays_page(0, true, 50), "57", 2},
      {"found on the first page", 100, todays_page(7, true, 50), "7", 1},
      {"depth reached by the first page", 50, todays_page(0, true, 50), "-", 1},
      {"a page past the depth is ranked whole", 50, todays_page(57, true, 60), "57", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestEngine engine;
    engine.set_page(kKeyword, c.first);
    engine.set_page(kKeyword, todays_page(57, true, 50, 51), 50);
    engine.set_page(kKeyword, test::todays_results(0), 100);
    MemorySink sink;
    SettableInputs inputs("example.com", true);
    TaskControl control;
    run_single_site_query(1, utf8_to_ansi(kKeyword), session_context(engine, sink, &inputs, c.depth), control);

    EXPECT_EQ(sink.cell(0, 2), c.rank);
    const auto searches = engine.search_requests();
    ASSERT_EQ(searches.size(), c.searches);
    // The first request carries no offset, and the next one starts at the number of results
    // already read.
    EXPECT_NE(searches[0].target.find("&rn=50"), std::string::npos) << searches[0].target;
    EXPECT_EQ(searches[0].target.find("pn="), std::string::npos) << searches[0].target;
    if (searches.size() > 1) {
      EXPECT_NE(searches[1].target.find("&pn=50"), std::string::npos) << searches[1].target;
    }
  }
}

// The four listed sites fill columns 2 to 5. The leading ad shows the sought domain but gives it
// no rank, so the site is found at 57 on the second page. The upper-case duplicate is matched
// without regard to case and gets its own cell. mu addresses mean no landing is ever looked up.
TEST(SessionQuery, MultiSitePagesWhileASiteIsUnfound) {
  TestEngine engine;
  ResultPageSpec first = todays_page(0, true, 50);
  first.results.insert(first.results.begin(), test::ResultBlock{});
  first.results.front().ad = true;
  first.results.front().shown = "www.example.com";
  engine.set_page(kKeyword, first);
  engine.set_page(kKeyword, todays_page(57, true, 50, 51), 50);
  MemorySink sink;
  TaskControl control;
  // With no inputs, the multi-site run takes its sites from `context.sites`.
  QueryContext context = session_context(engine, sink, nullptr);
  context.sites = std::make_shared<const std::vector<Text>>(
      std::vector<Text>{"www.site3.example", "example.com", "absent.example", "EXAMPLE.COM"});
  EXPECT_EQ(run_multi_site_query(1, utf8_to_ansi(kKeyword), context, control), AnswerKind::result_page);

  EXPECT_EQ(sink.cell(0, 2), "3");
  EXPECT_EQ(sink.cell(0, 3), "57");
  EXPECT_EQ(sink.cell(0, 4), "-");
  EXPECT_EQ(sink.cell(0, 5), "57");
  EXPECT_EQ(engine.search_requests().size(), 2u);  // the depth ends it, absent.example or not
  EXPECT_TRUE(engine.landing_requests().empty());
}

// An answer that is no result page, first or later, leaves the whole row to
// the run: no cell, its kind returned.
TEST(SessionQuery, NoResultPageWritesNoCell) {
  // set_answer replaces the page at offset `pn`. A verification at offset 50 comes after a first
  // page has already been read, and still nothing is written. An empty answer is reported as
  // `failed`.
  test::SearchAnswer blocked;
  blocked.kind = test::SearchAnswer::Kind::verification;
  test::SearchAnswer empty;
  empty.kind = test::SearchAnswer::Kind::empty;
  struct Case {
    const char* name;
    int pn;
    test::SearchAnswer answer;
    AnswerKind kind;
  };
  const std::vector<Case> cases = {
      {"verification first", 0, blocked, AnswerKind::verification},
      {"verification on the second page", 50, blocked, AnswerKind::verification},
      {"empty first", 0, empty, AnswerKind::failed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestEngine engine;
    engine.set_page(kKeyword, todays_page(0, true, 50));
    engine.set_answer(kKeyword, c.answer, c.pn);
    MemorySink sink;
    SettableInputs inputs("example.com", true);
    TaskControl control;
    EXPECT_EQ(run_single_site_query(1, utf8_to_ansi(kKeyword), session_context(engine, sink, &inputs), control),
              c.kind);
    // The multi-site run reuses the same engine and sink, so the empty log covers both runs.
    QueryContext multi = session_context(engine, sink, nullptr);
    multi.sites = std::make_shared<const std::vector<Text>>(std::vector<Text>{"www.site2.example", "example.com"});
    EXPECT_EQ(run_multi_site_query(1, utf8_to_ansi(kKeyword), multi, control), c.kind);
    EXPECT_TRUE(sink.log().empty());
  }
}

// A page the rank rule reads is ranked by it, whichever request asked; the
// classic request is the one sent without a session.
TEST(SessionQuery, RankRulePagesAndTheClassicRequest) {
  for (const bool classic : {false, true}) {
    SCOPED_TRACE(classic ? "classic" : "modern");
    TestEngine engine;
    // This is a numbered result page, not today's layout. The site's block at index 2 gets rank 3,
    // and its landing is taken straight from the block.
    ResultPageSpec page = test::numbered_results(10);
    page.results[2].shown = "www.example.com/page";
    page.results[2].landing = "http://www.example.com/landing-3";
    engine.set_page(kKeyword, page);
    MemorySink sink;
    SettableInputs inputs("example.com", true);
    TaskControl control;
    run_single_site_query(1, utf8_to_ansi(kKeyword), session_context(engine, sink, &inputs, 100, classic), control);

    EXPECT_EQ(sink.cell(0, 2), "3");
    EXPECT_EQ(sink.cell(0, 3), "http://www.example.com/landing-3");
    const auto searches = engine.search_requests();
    ASSERT_EQ(searches.size(), 1u);  // no paging on such a page
    // The classic request has no encoding parameter and asks for the whole depth at once (rn=100).
    // The session request asks for 50.
    EXPECT_EQ(searches[0].target, classic ? "/s?wd=%E5%85%B3%E9%94%AE%E8%AF%8D&rn=100"
                                          : "/s?ie=utf-8&wd=%E5%85%B3%E9%94%AE%E8%AF%8D&rn=50");
  }
}

}  // namespace
}  // namespace korvalo
