#include "query/engines/baidu_fetched_page.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "query/engines/baidu_rank_rule.h"
#include "text/text.h"
#include "tests/support/result_page.h"

namespace korvalo {
namespace {

// Where the conversion would change an ASCII character, ranking the bytes as
// they arrived would go wrong: every such place must be seen, wherever it
// falls in the blocks the scan reads at once, and nothing after a NUL counts.
TEST(FetchedPage, TellsWhereAsciiCharactersWouldChange) {
  struct Case {
    const char* bytes;
    bool keeps;
  };
  const Case cases[] = {
      {"", true},
      {"plain ascii", true},
      {"\xE4\xB8\xAD\xE6\x96\x87 and ascii", true},  // 中文
      {"e\xCC\x81", false},                          // e + U+0301 -> é
      {"=\xCC\xB8", false},                          // = + U+0338 -> ≠
      {"x\xCC\x81", true},                           // no precomposed x with acute
      {"\xE4\xB8\xAD\xCC\x81", true},                // a mark after a Chinese character
      {"e\xCC", true},                               // cut short: U+FFFD, nothing composes
      {"e\xFF\xCC\x81", true},                       // the mark follows an ill-formed byte
  };
  for (const Case& c : cases) {
    const Utf8Reading reading = read_utf8(c.bytes);
    EXPECT_EQ(reading.keeps_ascii, c.keeps) << c.bytes;
    EXPECT_EQ(reading.length, std::string_view(c.bytes).size()) << c.bytes;
  }

  for (std::size_t at = 0; at < 150; ++at) {
    std::string bytes(200, 'a');
    for (std::size_t i = 0; i < bytes.size(); i += 7) bytes.replace(i, 3, "\xE4\xB8\xAD");
    bytes.resize(200);
    std::string composing = bytes;
    composing.replace(at, 3, "e\xCC\x81");
    EXPECT_FALSE(read_utf8(composing).keeps_ascii) << at;
    EXPECT_EQ(read_utf8(composing).length, 200u) << at;
    // A NUL ends what is read: before the mark, the rest does not count.
    std::string cut = composing;
    cut[at] = '\0';
    EXPECT_EQ(read_utf8(cut).length, at) << at;
    EXPECT_TRUE(read_utf8(cut).keeps_ascii) << at;
    cut = composing;
    cut[at + 3] = '\0';
    EXPECT_EQ(read_utf8(cut).length, at + 3) << at;
    EXPECT_FALSE(read_utf8(cut).keeps_ascii) << at;
  }
}

// Ranking through FetchedPage gives what the converted page gives, for every
// kind of site, on a page that can be ranked as it arrived and on pages where
// a combining mark changes an ASCII character once converted.
TEST(FetchedPage, RanksAsTheConvertedPage) {
  auto layout = test::numbered_results(4);
  layout.results[1].shown = "cafe.example";
  layout.results[2].snippet = "\xE4\xB8\xAD\xE6\x96\x87\xE7\xAB\x99.com";  // 中文站.com
  layout.results[3].shown = "Quoted\"Site";
  layout.results[0].shown = "caff.example";
  const std::string plain = test::build_result_page(layout, "kw", "engine.test");
  layout.results[0].shown = "cafe\xCC\x81.example";  // "café.example" once converted
  const std::string mark_in_results = test::build_result_page(layout, "kw", "engine.test");
  std::string mark_after_list_start = plain;
  mark_after_list_start.insert(mark_after_list_start.find("<div id=\"content_left\">") + 23, "\xCC\xB8");  // '>' + U+0338

  struct Case {
    std::string site;
    std::string rank;  // on `plain` and on `mark_in_results`
  };
  const std::vector<Case> cases = {
      {"cafe.example", "2"},
      {"cafe", "2"},  // with the mark, the first "cafe" became "café"
      {"CAFE.EXAMPLE", "0"},
      {"\xD6\xD0\xCE\xC4\xD5\xBE.com", "3"},  // 中文站.com in GB18030
      {"Quoted#\xD2\xFD\xBA\xC5Site", "-"},     // the presence test takes the token as it is
      {"nowhere.example", "-"},
      {"", "0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.site);
    for (const std::string* body : {&plain, &mark_in_results}) {
      FetchedPage page(*body);
      EXPECT_TRUE(page.is_result_page());
      EXPECT_EQ(page.rank_of(c.site), c.rank);
      EXPECT_EQ(RankPage(utf8_to_ansi(*body)).rank_of(c.site), c.rank);
    }
    FetchedPage list_gone(mark_after_list_start);
    EXPECT_FALSE(list_gone.is_result_page());
    EXPECT_EQ(list_gone.rank_of(c.site), "-");
  }
  EXPECT_EQ(FetchedPage(plain).for_site("cafe").coding(), PageCoding::utf8);
}

TEST(FetchedPage, LandingLinkComesOutConverted) {
  auto layout = test::numbered_results(3);
  layout.results[1].shown = "example.com";
  std::string body = test::build_result_page(layout, "kw", "engine.test");
  // A title link holding Chinese characters and an ill-formed byte.
  const std::string token = "/link?url=";
  body.insert(body.find(token, body.find(" id=\"2\"")) + token.size(), "\xE4\xB8\xAD\xFF");
  FetchedPage page(body);
  const RankPage& rank_page = page.for_site("example.com");
  EXPECT_EQ(rank_page.coding(), PageCoding::utf8);
  const auto prefix = rank_page.cut_prefix("example.com");
  const Text link = rank_page.landing_link(prefix, "2");

  const Text converted = utf8_to_ansi(body);
  const RankPage converted_page(converted);
  EXPECT_EQ(link, landing_link(converted_page.cut_prefix("example.com").text, "2"));
  EXPECT_NE(link.find("\xD6\xD0"), Text::npos);  // 中
}

// Many sites ranked together against a page as it arrived give each site's
// rank on the converted page, on generated pages where sites stand in any
// letter case, across the region end, inside each other and beside openings.
TEST(FetchedPage, ManySitesAtOnceAgreeWithEachAlone) {
  const std::vector<std::string> pieces = {
      "<div id=\"content_left\">", "\xE7\x99\xBE\xE5\xBA\xA6\xE4\xB8\xBA\xE6\x82\xA8\xE6\x89\xBE\xE5\x88\xB0\xE7\x9B\xB8\xE5\x85\xB3",
      "<div class=\"result c\" id=\"1\">", "<div CLASS=\"RESULT\">", "a.cn", "A.CN", "ab.a.cn", "www.", "x.com",
      "X.Com", "\xE4\xB8\xAD", "  ", "class=\"resul", "a.", "cn"};
  const std::vector<Text> site_pool = {"a.cn", "A.CN", "ab.a.cn", "www.a.cn", "x.com", "X.COM", "cn", "a", "", "b.cn",
                                       "class=\"result", ".cn"};
  std::mt19937 random(11);
  for (int round = 0; round < 3000; ++round) {
    std::string body;
    const int count = 1 + static_cast<int>(random() % (round % 5 == 0 ? 200 : 30));
    for (int k = 0; k < count; ++k) body += pieces[random() % pieces.size()];
    std::vector<Text> sites;
    for (int k = static_cast<int>(random() % 12); k >= 0; --k) sites.push_back(site_pool[random() % site_pool.size()]);

    const Text converted = utf8_to_ansi(body);
    const RankPage converted_page(converted);
    std::vector<Text> expected;
    for (const Text& site : sites) expected.push_back(converted_page.rank_of(site));
    FetchedPage page(body);
    ASSERT_EQ(page.for_site("").ranks_of(sites), expected) << "round " << round << ": " << body;
    // With sites of Chinese characters among them, which the converted page ranks.
    sites.push_back("\xD6\xD0");  // 中
    expected.push_back(converted_page.rank_of(sites.back()));
    std::swap(sites.front(), sites.back());
    std::swap(expected.front(), expected.back());
    ASSERT_EQ(page.ranks_of(sites), expected) << "round " << round << ": " << body;
  }
}

TEST(FetchedPage, EmptyAndNulCutBodies) {
  FetchedPage empty("");
  EXPECT_FALSE(empty.is_result_page());
  EXPECT_EQ(empty.rank_of("a.com"), "-");

  auto layout = test::numbered_results(2);
  layout.results[1].shown = "a.com";
  std::string body = test::build_result_page(layout, "kw", "engine.test");
  body.insert(body.find(" id=\"2\""), 1, '\0');
  FetchedPage cut(body);
  EXPECT_TRUE(cut.is_result_page());
  EXPECT_EQ(cut.rank_of("a.com"), "-");  // the region end lies behind the NUL
}

}  // namespace
}  // namespace korvalo
