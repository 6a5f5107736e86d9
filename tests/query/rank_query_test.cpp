#include "query/rank_query.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "pool/thread_pool.h"
#include "query/engine_host.h"
#include "query/page_fetch.h"
#include "text/text.h"
#include "tests/query/query_fixtures.h"
#include "tests/support/test_engine.h"

namespace korvalo {
namespace {

using namespace std::chrono_literals;
using test::MemorySink;
using test::ResultPageSpec;
using test::SearchAnswer;
using test::SettableInputs;
using test::TestEngine;

constexpr char kKeyword[] = "\xE5\x85\xB3\xE9\x94\xAE\xE8\xAF\x8D";  // 关键词 (UTF-8)

QueryContext context_for(const TestEngine& engine, ResultSink& sink, const QueryInputs& inputs) {
  QueryContext context;
  context.sink = &sink;
  context.inputs = &inputs;
  context.engine_host = engine.host();
  context.web.connect_timeout = 10s;
  context.web.idle_timeout = 10s;
  return context;
}

// Ten results on other hosts; example.com sits where a case puts it.
ResultPageSpec page_with_site_at(int position) {
  ResultPageSpec layout = test::numbered_results(10);
  if (position > 0) {
    layout.results[position - 1].shown = "www.example.com/page";
    layout.results[position - 1].landing = "http://www.example.com/landing-" + std::to_string(position);
  }
  return layout;
}

SearchAnswer answer_of(SearchAnswer::Kind kind, ResultPageSpec page = page_with_site_at(3)) {
  SearchAnswer answer;
  answer.kind = kind;
  answer.page = std::move(page);
  return answer;
}

struct SingleCase {
  const char* name;
  SearchAnswer answer;
  const char* domain;
  bool landing;
  const char* rank;
  const char* landing_cell;
  std::size_t searches;
  std::size_t landing_requests;
};

std::vector<SingleCase> single_cases() {
  using Kind = SearchAnswer::Kind;
  std::vector<SingleCase> cases = {
      {"rank 1, landing off", answer_of(Kind::page, page_with_site_at(1)), "example.com", false, "1", " ", 1, 0},
      {"rank 3, landing on", answer_of(Kind::page), "example.com", true, "3",
       "http://www.example.com/landing-3", 1, 1},
      {"not ranked, landing on: no landing request", answer_of(Kind::page, page_with_site_at(0)), "example.com",
       true, "-", " ", 1, 0},
      {"verification page", answer_of(Kind::verification), "example.com", true, "-", " ", 1, 0},
      {"redirect not followed", answer_of(Kind::redirect), "example.com", true, "-", " ", 1, 0},
      {"empty body", answer_of(Kind::empty), "example.com", true, "-", " ", 1, 0},
      {"connection reset", answer_of(Kind::reset), "example.com", true, "-", " ", 1, 0},
      {"malformed answer", answer_of(Kind::malformed), "example.com", true, "-", " ", 1, 0},
  };
  SearchAnswer huge = answer_of(Kind::huge);
  huge.huge_bytes = (std::uint64_t{64} << 20) + 1;  // past the size bound of a response
  cases.push_back({"body past the size bound", huge, "example.com", true, "-", " ", 1, 0});
  // Rank 0 has no block whose link could be cut out: the query is made again
  // up to the bound, and the landing cell ends "".
  ResultPageSpec above = page_with_site_at(0);
  above.above_results = {"www.example.com"};
  cases.push_back({"rank 0 above the results, landing off", answer_of(Kind::page, above), "example.com", false, "0",
                   " ", 1, 0});
  cases.push_back({"rank 0 above the results, landing on: restarts", answer_of(Kind::page, above), "example.com",
                   true, "0", "", 1 + kMaxLandingRestarts, 0});
  cases.push_back({"typed in capitals, landing on: restarts", answer_of(Kind::page), "EXAMPLE.COM", true, "0", "",
                   1 + kMaxLandingRestarts, 0});
  // The count runs to the first exact-case occurrence.
  ResultPageSpec cased = page_with_site_at(4);
  cased.results[1].shown = "WWW.EXAMPLE.COM";
  cases.push_back({"other case first, exact case at 4", answer_of(Kind::page, cased), "example.com", true, "4",
                   "http://www.example.com/landing-4", 1, 1});
  ResultPageSpec plain = page_with_site_at(2);
  plain.results[1].plain_link = true;
  cases.push_back({"plain link without a redirect", answer_of(Kind::page, plain), "example.com", true, "2", "", 1,
                   1});
  return cases;
}

TEST(SingleSiteQuery, RankAndLandingCells) {
  for (const auto& c : single_cases()) {
    SCOPED_TRACE(c.name);
    TestEngine engine;
    engine.set_answer(kKeyword, c.answer);
    MemorySink sink;
    SettableInputs inputs(c.domain, c.landing);
    TaskControl control;
    run_single_site_query(5, utf8_to_ansi(kKeyword), context_for(engine, sink, inputs), control);

    EXPECT_EQ(sink.cell(4, 2), c.rank);
    EXPECT_EQ(sink.cell(4, 3), c.landing_cell);
    EXPECT_EQ(engine.search_requests().size(), c.searches);
    EXPECT_EQ(engine.landing_requests().size(), c.landing_requests);
    // Only the task's own two cells.
    for (const auto& [row, column, text] : sink.log()) {
      EXPECT_EQ(row, 4);
      EXPECT_TRUE(column == 2 || column == 3) << column;
    }
  }
}

TEST(SingleSiteQuery, OneRequestToTheSearchAddress) {
  TestEngine engine;
  MemorySink sink;
  SettableInputs inputs("example.com", false);
  TaskControl control;
  const Text keyword = utf8_to_ansi("\xE4\xB8\xAD a_b");  // 中 a_b
  run_single_site_query(1, keyword, context_for(engine, sink, inputs), control);

  const auto requests = engine.search_requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].target, "/s?wd=%E4%B8%AD%20a%5Fb&rn=100");
  EXPECT_EQ(requests[0].header("Host"), engine.host());
  EXPECT_EQ(search_address(keyword, "www.baidu.com"), "http://www.baidu.com/s?wd=%E4%B8%AD%20a%5Fb&rn=100");
}

TEST(EngineHost, FromTheEnvironmentOrTheDefault) {
  ::unsetenv(kEngineHostVariable);
  EXPECT_EQ(engine_host(), "www.baidu.com");
  ::setenv(kEngineHostVariable, "", 1);
  EXPECT_EQ(engine_host(), "www.baidu.com");
  ::setenv(kEngineHostVariable, "127.0.0.1:8080", 1);
  EXPECT_EQ(engine_host(), "127.0.0.1:8080");
  EXPECT_EQ(search_address("a"), "http://127.0.0.1:8080/s?wd=a&rn=100");
  ::unsetenv(kEngineHostVariable);
}

TEST(MultiSiteQuery, EverySiteAgainstOnePage) {
  using Kind = SearchAnswer::Kind;
  struct Case {
    const char* name;
    SearchAnswer answer;
    std::vector<Text> row;
  };
  const std::vector<Text> sites = {"example.com", "absent.example", "example.com", "", "EXAMPLE.COM"};
  const std::vector<Case> cases = {
      {"result page", answer_of(Kind::page), {"3", "-", "3", "0", "0"}},
      // Unlike the single-site task, the multi-site one follows the redirect.
      {"redirected search", answer_of(Kind::redirect), {"3", "-", "3", "0", "0"}},
      {"verification page", answer_of(Kind::verification), {"-", "-", "-", "-", "-"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestEngine engine;
    engine.set_answer(kKeyword, c.answer);
    MemorySink sink;
    TaskControl control;
    QueryContext context = context_for(engine, sink, SettableInputs("", false));
    context.inputs = nullptr;  // the multi-site task reads no inputs
    context.sites = std::make_shared<const std::vector<Text>>(sites);
    run_multi_site_query(2, utf8_to_ansi(kKeyword), context, control);

    EXPECT_EQ(engine.search_requests().size(), 1u);
    const auto log = sink.log();
    ASSERT_EQ(log.size(), sites.size());
    for (std::size_t i = 0; i < log.size(); ++i) {  // left to right, one cell per site
      EXPECT_EQ(log[i], std::make_tuple(1, static_cast<int>(i) + 2, c.row[i])) << i;
    }
  }
}

TEST(MultiSiteQuery, SiteListLongerThanAHundred) {
  TestEngine engine;
  engine.set_page(kKeyword, test::numbered_results(100));
  std::vector<Text> sites;
  for (int n = 1; n <= 150; ++n) sites.push_back("www.site" + std::to_string(n) + ".example/");
  MemorySink sink;
  TaskControl control;
  SettableInputs inputs("", false);
  QueryContext context = context_for(engine, sink, inputs);
  context.sites = std::make_shared<const std::vector<Text>>(sites);
  run_multi_site_query(1, utf8_to_ansi(kKeyword), context, control);

  ASSERT_EQ(sink.log().size(), 150u);
  EXPECT_EQ(sink.cell(0, 2), "1");
  EXPECT_EQ(sink.cell(0, 101), "100");
  EXPECT_EQ(sink.cell(0, 102), "-");
  EXPECT_EQ(sink.cell(0, 151), "-");
  EXPECT_FALSE(sink.cell(0, 152).has_value());
}

// Runs a task on a thread of its own, as the pool does.
template <typename Task>
std::future<void> start(Task task) {
  return std::async(std::launch::async, std::move(task));
}

bool ends_soon(std::future<void>& task) { return task.wait_for(10s) == std::future_status::ready; }

// A stop reaches a task wherever its search stands: in the middle of a slow
// body or waiting for an answer that never comes.
TEST(QueryControl, StopInTheMiddleOfATransfer) {
  SearchAnswer slow = answer_of(SearchAnswer::Kind::page);
  slow.drip_gap = 100ms;
  slow.drip_piece = 64;  // a page of several KB takes minutes
  for (const auto& answer : {slow, answer_of(SearchAnswer::Kind::hang)}) {
    SCOPED_TRACE(answer.kind == SearchAnswer::Kind::hang ? "no answer" : "slow body");
    TestEngine engine;
    engine.set_answer(kKeyword, answer);
    MemorySink sink;
    SettableInputs inputs("example.com", true);
    TaskControl control;
    const QueryContext context = context_for(engine, sink, inputs);
    auto task = start([&] { run_single_site_query(1, utf8_to_ansi(kKeyword), context, control); });

    ASSERT_TRUE(engine.server().wait_for_requests(1, 10s));
    std::this_thread::sleep_for(150ms);  // some of the body is in
    control.stop();
    ASSERT_TRUE(ends_soon(task));
    EXPECT_TRUE(sink.log().empty());
    if (answer.kind != SearchAnswer::Kind::hang) {
      EXPECT_TRUE(engine.server().wait_for_idle(10s));  // the transfer was abandoned
    }
    EXPECT_EQ(engine.requests().size(), 1u);
  }
}

TEST(QueryControl, PauseHoldsTheRequestAndTheTransfer) {
  TestEngine engine;
  TaskControl control;
  SearchAnswer slow = answer_of(SearchAnswer::Kind::page);
  slow.drip_gap = 20ms;
  slow.drip_piece = 256;  // about half a second
  // Paused by the engine itself once half the page is out: in the middle
  // of the transfer however late the test's thread runs.
  slow.mid_body = [&control] { control.pause(); };
  engine.set_answer(kKeyword, slow);
  MemorySink sink;
  SettableInputs inputs("example.com", false);
  const QueryContext context = context_for(engine, sink, inputs);

  // Paused before it starts: nothing is sent until resumed.
  control.pause();
  auto task = start([&] { run_single_site_query(1, utf8_to_ansi(kKeyword), context, control); });
  EXPECT_FALSE(engine.server().wait_for_requests(1, 200ms));
  control.resume();
  ASSERT_TRUE(engine.server().wait_for_requests(1, 10s));

  // Paused in the middle of the transfer: no cell while paused, the right
  // ones after.
  for (int i = 0; i < 1000 && !control.is_paused(); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(control.is_paused()) << "the engine paused the task mid-transfer";
  std::this_thread::sleep_for(300ms);
  EXPECT_TRUE(sink.log().empty());
  EXPECT_NE(task.wait_for(0ms), std::future_status::ready);
  control.resume();
  ASSERT_TRUE(ends_soon(task));
  EXPECT_EQ(sink.cell(0, 2), "3");
  EXPECT_EQ(sink.cell(0, 3), " ");
}

// The rank shows while the landing page is being resolved; stopped then, the
// task never writes the landing cell.
TEST(QueryControl, StoppedTaskNeverWritesItsLandingCell) {
  TestEngine engine;
  engine.set_page(kKeyword, page_with_site_at(2));
  engine.set_landing_delay(60s);
  MemorySink sink;
  SettableInputs inputs("example.com", true);
  TaskControl control;
  const QueryContext context = context_for(engine, sink, inputs);
  auto task = start([&] { run_single_site_query(1, utf8_to_ansi(kKeyword), context, control); });

  ASSERT_TRUE(engine.server().wait_for_requests(2, 10s));  // the search, then the landing request
  EXPECT_EQ(sink.cell(0, 2), "2");
  control.stop();
  ASSERT_TRUE(ends_soon(task));
  EXPECT_FALSE(sink.cell(0, 3).has_value());
}

// The run as the window drives it: one task per row through the pool, the
// keyword travelling with its task.
TEST(QueryThroughPool, EveryRowGetsItsOwnKeyword) {
  TestEngine engine;
  std::vector<std::string> keywords;
  for (int n = 1; n <= 6; ++n) {
    keywords.push_back("keyword " + std::to_string(n));
    engine.set_page(keywords.back(), page_with_site_at(n));
  }
  MemorySink sink;
  SettableInputs inputs("example.com", true);
  const QueryContext context = context_for(engine, sink, inputs);
  ThreadPool pool;
  pool.reset(3);
  for (int row = 1; row <= 6; ++row) {
    const Text keyword = utf8_to_ansi(keywords[row - 1]);
    ASSERT_NE(pool.add_task([keyword, &context](int argument, TaskControl& control) {
                run_single_site_query(argument, keyword, context, control);
              },
                            row),
              0u);
  }
  for (int i = 0; i < 1000 && pool.outstanding() > 0; ++i) std::this_thread::sleep_for(10ms);
  pool.shut_down();
  for (int row = 0; row < 6; ++row) {
    EXPECT_EQ(sink.cell(row, 2), std::to_string(row + 1)) << row;
    EXPECT_EQ(sink.cell(row, 3), "http://www.example.com/landing-" + std::to_string(row + 1)) << row;
  }
}

}  // namespace
}  // namespace korvalo
