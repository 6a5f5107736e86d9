// How many pages one keyword costs, on every engine: a page with one result
// must not lead to a request per result up to the depth.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "query/rank_query.h"
#include "query/search_engine.h"
#include "query/search_session.h"
#include "tests/query/query_fixtures.h"
#include "tests/support/test_http_server.h"

namespace korvalo {
namespace {

// A result page of each engine holding one result that leads to `address`.
const std::map<std::string, std::function<std::string(const std::string&)>>& one_result_pages() {
  static const std::map<std::string, std::function<std::string(const std::string&)>> pages = {
      {"baidu",
       [](const std::string& a) {
         return "<div id=\"content_left\"><div class=\"result c-container\" id=\"1\" mu=\"" + a +
                "\"><h3><a href=\"" + a + "\">t</a></h3></div></div>";
       }},
      {"360",
       [](const std::string& a) {
         return "<ul class=\"result\"><li class=\"res-list\"><h3><a href=\"" + a + "\">t</a></h3></li></ul>";
       }},
      {"sogou",
       [](const std::string& a) {
         return "<div class=\"results\"><div class=\"vrwrap\"><h3><a href=\"" + a + "\">t</a></h3></div></div>";
       }},
      {"bing",
       [](const std::string& a) {
         return "<ol id=\"b_results\"><li class=\"b_algo\"><h2><a href=\"" + a + "\">t</a></h2></li></ol>";
       }},
      {"baidu-mobile",
       [](const std::string& a) {
         return "<div id=\"results\"><div class=\"c-result result\" order=\"1\" data-log=\"{'order':'1','mu':'" + a +
                "'}\"><a href=\"" + a + "\">t</a></div></div>";
       }},
      {"shenma",
       [](const std::string& a) {
         return "<div id=\"results\"><div class=\"sc\" data-sc='{\"ps\":1,\"u\":\"" + a + "\"}'><a href=\"" + a +
                "\">t</a></div></div>";
       }},
  };
  return pages;
}

struct Outcome {
  int searches = 0;
  Text rank;
};

// One single-site query for a site no page holds, against a local engine
// answering every search with a page of one result; `fresh` gives each page
// a result not seen before, else every page is the same.
Outcome query(const SearchEngine& engine, int depth, bool fresh) {
  const auto& page_of = one_result_pages().at(std::string(engine.id()));
  std::atomic<int> searches{0};
  test::TestHttpServer server([&](test::Exchange& ex) {
    const int n = ++searches;
    const std::string address = "http://r" + std::to_string(fresh ? n : 1) + ".example.net/";
    ex.respond(200, "<html><body>" + page_of(address) + "</body></html>",
               "Content-Type: text/html; charset=utf-8\r\n");
  });
  test::MemorySink sink;
  test::SettableInputs inputs("absent.example", false);
  const QueryContext context = test::engine_context(server.url(""), engine, sink, inputs, depth, false);
  TaskControl control;
  EXPECT_EQ(run_single_site_query(1, "kw", context, control), AnswerKind::result_page);
  return {searches.load(), sink.cell(0, 2).value_or("?")};
}

TEST(Paging, AKeywordCostsAtMostATenthOfTheDepthAndOnePage) {
  for (const SearchEngine* engine : search_engines()) {
    SCOPED_TRACE(engine->id());
    ASSERT_TRUE(one_result_pages().contains(std::string(engine->id()))) << "no one-result page for this engine";
    for (const int depth : {1, 5, 20, 50, 100}) {
      SCOPED_TRACE("depth " + std::to_string(depth));
      const Outcome run = query(*engine, depth, true);
      EXPECT_EQ(run.searches, std::min(depth, (depth + 9) / 10 + 1));
      EXPECT_EQ(run.rank, "-");
    }
  }
}

TEST(Paging, APageThatAddsNothingNewEndsTheSearch) {
  for (const SearchEngine* engine : search_engines()) {
    SCOPED_TRACE(engine->id());
    const Outcome run = query(*engine, 100, false);
    EXPECT_EQ(run.searches, 2);
    EXPECT_EQ(run.rank, "-");
  }
}

}  // namespace
}  // namespace korvalo
