#include "query/engines/baidu_rank_rule.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "text/text.h"
#include "tests/support/result_page.h"

namespace korvalo {
namespace {

using test::ResultBlock;
using test::ResultPageSpec;

// Three results on other hosts; cases put the site where they need it.
ResultPageSpec three_results() { return test::numbered_results(3); }

Text gb_page(const ResultPageSpec& layout) { return utf8_to_ansi(test::build_result_page(layout, "kw", "engine.test")); }

struct RankCase {
  const char* name;
  ResultPageSpec layout;
  std::string site;
  std::string rank;
};

std::vector<RankCase> rank_cases() {
  std::vector<RankCase> cases;
  auto layout = three_results();
  layout.results[0].shown = "www.example.com/a";
  layout.results[2].snippet = "www.example.com";
  cases.push_back({"first result", layout, "example.com", "1"});

  layout = three_results();
  layout.results[1].title = "example.com";
  layout.results[2].shown = "example.com";
  cases.push_back({"first of two, in the title", layout, "example.com", "2"});

  layout = three_results();
  layout.above_results = {"example.com"};
  cases.push_back({"only above the first result", layout, "example.com", "0"});

  layout = three_results();
  layout.after_region = {"example.com"};
  cases.push_back({"only after the region end", layout, "example.com", "-"});

  layout = three_results();
  layout.before_list = {"example.com"};
  cases.push_back({"only before the list start", layout, "example.com", "-"});

  layout = three_results();
  layout.results[1].shown = "example.com";
  layout.region_end = false;
  cases.push_back({"no region end", layout, "example.com", "-"});

  layout = three_results();
  layout.results[1].shown = "example.com";
  layout.list_start = false;
  cases.push_back({"no list start", layout, "example.com", "-"});

  layout = three_results();
  layout.results[1].shown = "example.com";
  cases.push_back({"typed in capitals, no exact occurrence", layout, "EXAMPLE.com", "0"});

  // The count runs to the first exact-case occurrence; the presence test
  // takes any case.
  layout = three_results();
  layout.results[0].shown = "EXAMPLE.COM";
  layout.results[2].shown = "example.com";
  cases.push_back({"exact case further down", layout, "example.com", "3"});

  layout = three_results();
  layout.results[1].shown = "EXAMPLE.COM";
  layout.after_region = {"example.com"};
  cases.push_back({"exact case only after the region end", layout, "example.com", "3"});

  layout = three_results();
  layout.results[0].css_class = "RESULT c-container";
  layout.results[1].css_class = "result-op c-container";
  layout.results[2].css_class = "c-container";
  layout.results.emplace_back().shown = "example.com";
  cases.push_back({"openings in any case, class continuing", layout, "example.com", "3"});

  layout = three_results();
  cases.push_back({"empty site, region present", layout, "", "0"});
  layout.region_end = false;
  cases.push_back({"empty site, no region", layout, "", "-"});

  layout = three_results();
  layout.results[1].snippet = "\xE4\xB8\xAD\xE6\x96\x87\xE7\xAB\x99.com";  // 中文站.com
  cases.push_back({"domain with Chinese characters", layout, "\xD6\xD0\xCE\xC4\xD5\xBE.com", "2"});
  return cases;
}

TEST(RankRule, RankOfSiteOnPage) {
  for (const auto& c : rank_cases()) {
    SCOPED_TRACE(c.name);
    const Text page = gb_page(c.layout);
    const RankPage rank_page(page);
    EXPECT_EQ(rank_page.rank_of(c.site), c.rank);
    EXPECT_EQ(rank_page.ranks_of({Text(c.site)}), std::vector<Text>{c.rank});
    const auto ranked = rank_page.ranked_prefix(c.site);
    EXPECT_EQ(ranked ? std::to_string(ranked->openings) : Text(kNotRanked), c.rank);
    // An ASCII site gives the same rank on the page as it arrived.
    const std::string received = test::build_result_page(c.layout, "kw", "engine.test");
    const bool ascii = std::all_of(c.site.begin(), c.site.end(), [](char b) { return (b & 0x80) == 0; });
    if (ascii) {
      EXPECT_EQ(RankPage(received, PageCoding::utf8).rank_of(c.site), c.rank);
    }
  }
}

// The rule matches only where a character begins: the bytes of an ASCII
// site may stand inside double-byte characters (second bytes 0x40-0x7E).
TEST(RankRule, MatchesOnlyWhereACharacterBegins) {
  const std::string list = "<div id=\"content_left\">";
  const std::string region_end(page_marker::kRegionEnd);
  // 0x81 'a' is one character, so "ab" in "\x81" "ab" does not begin one;
  // "\x81\x81" "ab" is one character followed by "ab".
  const Text page = list + "<div class=\"result\" id=\"1\">\x81" "ab.cn</div>"
                    "<div class=\"result\" id=\"2\">\x81\x81" "ab.cn</div>" + region_end;
  const RankPage rank_page(page);
  EXPECT_EQ(rank_page.rank_of("ab.cn"), "2");
  EXPECT_EQ(rank_page.rank_of("AB.CN"), "0");
  // A result opening hidden inside a character does not count.
  const Text hidden = list + "\x81" "class=\"result\" x.cn" + region_end;
  EXPECT_EQ(RankPage(hidden).rank_of("x.cn"), "0");
}

TEST(RankRule, ManySitesAgainstOnePage) {
  auto layout = three_results();
  layout.results[2].shown = "a.example";
  layout.above_results = {"c.example"};
  const Text page = gb_page(layout);
  const std::vector<Text> sites = {"a.example", "b.example", "a.example", "", "C.EXAMPLE"};
  EXPECT_EQ(RankPage(page).ranks_of(sites), (std::vector<Text>{"3", "-", "3", "0", "0"}));
  EXPECT_EQ(RankPage("").ranks_of(sites), (std::vector<Text>(5, "-")));
}

TEST(RankRule, LandingLinkOfTheRankedResult) {
  auto layout = three_results();
  layout.results[1].shown = "example.com";
  const Text page = gb_page(layout);
  const RankPage rank_page(page);
  const auto prefix = rank_page.cut_prefix("example.com");
  ASSERT_EQ(prefix.openings, 2);
  EXPECT_EQ(landing_link(prefix.text, "2"),
            "http://engine.test/link?url=" + test::landing_token("http://www.site2.example/landing"));

  // Rank 0 has no block of its own; a prefix cut short of the link gives "".
  EXPECT_EQ(landing_link(prefix.text, "0"), "");
  EXPECT_EQ(landing_link(R"(<div class="result" id="1"><h3><a href="http://x/y)", "1"), "");
  EXPECT_EQ(landing_link(R"( id="1"><a href=x target=_blank>)", "1"), "");
  EXPECT_EQ(landing_link(R"( id="1"><a href="" target=_blank>)", "1"), "");

  // The same link, cut from the page as it arrived, comes out converted.
  const std::string received = test::build_result_page(layout, "kw", "engine.test");
  const RankPage received_page(received, PageCoding::utf8);
  const auto received_prefix = received_page.cut_prefix("example.com");
  EXPECT_EQ(received_prefix.openings, 2);
  EXPECT_EQ(received_page.landing_link(received_prefix, "2"), rank_page.landing_link(prefix, "2"));
}

}  // namespace
}  // namespace korvalo
