// The 360 and Sogou readers on small pages of their markup, one trap a page,
// and how each engine tells its answers apart.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "query/answer_kind.h"
#include "query/search_engine.h"

namespace korvalo {
namespace {

// One page of one engine's markup, named for the trap it holds.
struct ReaderCase {
  const char* name;
  const char* engine;
  std::string page;
  // Each block's address in page order ("" when the page gives none).
  std::vector<std::string> addresses;
};

// Puts 360 items into a page with an ad list (e_idea_pp) before the main result list. No expected
// address is the ad's eclk link, so every 360 case also checks that the ad list is not read as
// results.
std::string so360(const std::string& items) {
  return "<html><body><ul id=\"e_idea_pp\" class=\"e_result\"><li class=\"res-list\"><h3><a "
         "href=\"https://e.so.com/search/eclk?p=1\">ad</a></h3></li></ul><div id=\"main\"><ul class=\"result\">" +
         items + "</ul></div></body></html>";
}

// Puts sogou children into div.results and adds a sponsored block after it. Its ad.example link
// never appears among the expected addresses.
std::string sogou(const std::string& children) {
  return "<html><body><div id=\"main\"><div class=\"results\">" + children +
         "</div></div><div class=\"sponsored\"><h3><a href=\"http://ad.example/\">ad</a></h3></div></body></html>";
}

// A 360 result whose title goes through the engine, its target in `attribute`.
std::string so360_result(const std::string& attribute, const std::string& target) {
  // The title href is always the engine's link?m= redirect and the cite shows shown.example. So a
  // matching expected address can only come from the attribute under test.
  return "<li class=\"res-list\"><h3 class=\"res-title\"><a href=\"https://www.so.com/link?m=abc\" " + attribute +
         "=\"" + target + "\" data-res='{\"pos\":1}'>t</a></h3><p class=\"g-linkinfo\"><cite>shown.example</cite></p></li>";
}

// A sogou result wrapped in div.vrwrap, the wrapper most cases use.
std::string sogou_result(const std::string& inner) { return "<div class=\"vrwrap\">" + inner + "</div>"; }

TEST(EngineReaders, TrapsOfEachEngine) {
  // A 360 item whose title links straight to the site. It surrounds other items so that skipped or
  // extra items show up as shifts in the address list.
  const std::string direct = "<li class=\"res-list\"><h3><a href=\"https://direct.example/p\">t</a></h3></li>";
  const std::vector<ReaderCase> cases = {
      {"360: the target in data-url, then in data-mdurl", "360",
       so360(so360_result("data-url", "http://one.example/a") + so360_result("data-mdurl", "https://two.example/b")),
       {"http://one.example/a", "https://two.example/b"}},
      {"360: a card (g-mohe in the item) takes its place", "360",
       so360(direct + "<li class=\"res-list\"><div id=\"mohe-news\" class=\"g-mohe\"><h3><a "
                      "href=\"https://www.360kuai.com/pc/1\">news</a></h3></div></li>" + direct),
       {"https://direct.example/p", "https://www.360kuai.com/pc/1", "https://direct.example/p"}},
      {"360: the news toggle and the related searches take no place", "360",
       so360(direct + "<li id=\"newsflow-toggle\" class=\"res-list\"><a href=\"javascript:;\">收起</a></li>" +
             "<li class=\"\"><div class=\"res-recommend-tag\"><h3 class=\"title\">其他人还搜了</h3><a "
             "href=\"/s?q=x\">x</a></div></li>" +
             "<li class=\"res-list referer-news-flow\"><h3><a href=\"https://after.example/\">t</a></h3></li>"),
       {"https://direct.example/p", "https://after.example/"}},
      {"360: a breadcrumb display text, the redirect's target unknown", "360",
       so360("<li class=\"res-list\"><h3><a href=\"https://www.so.com/link?m=x\">t</a></h3><p><cite "
             "data-type=\"crumb\">www.exam8.com&gt;...&gt;笔录</cite></p></li>"),
       {"www.exam8.com"}},
      {"360: a card's title link outside an h3", "360",
       so360("<li class=\"res-list\"><div id=\"mohe-wenda_abstract\" class=\"g-mohe\"><div class=\"mh-cont\"><a "
             "href=\"https://kuai.so.com/abstract\" class=\"mh-title-link\"><div>t</div></a></div></div></li>"),
       {"https://kuai.so.com/abstract"}},
      {"360: link?url= carries its target", "360",
       so360("<li class=\"res-list\"><h3><a href=\"https://www.so.com/link?url=http%3A%2F%2Fthree.example%2Fc&q=k\">"
             "t</a></h3></li>"),
       {"http://three.example/c"}},
      {"360: an item list inside a result is no result", "360",
       so360("<li class=\"res-list\"><h3><a href=\"https://direct.example/p\">t</a></h3><ul><li><a "
             "href=\"https://inner.example/\">i</a></li></ul></li>"),
       {"https://direct.example/p"}},
      {"360: a list written inside a script is none", "360",
       "<script>var t='<ul class=\"result\"><li class=\"res-list\"><h3><a href=\"https://x.example/\">x</a>';"
       "</script><ul class=\"result\">" + direct + "</ul>",
       {"https://direct.example/p"}},
      {"sogou: the title link is the target", "sogou",
       sogou("<div class=\"rb\" id=\"rb_0\"><h3 class=\"pt\"><a href=\"http://idcard.example/\">t</a></h3></div>"),
       {"http://idcard.example/"}},
      {"sogou: a redirect title, the target in the snapshot link", "sogou",
       sogou(sogou_result("<h3 class=\"vrTitle\"><a href=\"/link?url=abc\">t</a></h3><div class=\"fb\"><cite>站 - "
                          "www.shown.example/y...&nbsp;-&nbsp;2018-3-4</cite><a href=\"http://snapshot.sogoucdn.com/"
                          "websnapshot?ie=utf8&amp;url=http%3A%2F%2Fwww.real.example%2Fp.html&amp;k=1\">快照</a></div>")),
       {"http://www.real.example/p.html"}},
      {"sogou: r-sech data-url, entities and no space after it", "sogou",
       sogou(sogou_result("<h3><a href=\"/link?url=x\">t</a></h3><div class=\"r-sech ext_query\" style=\"display:none\" "
                          "data-url=\"https://music.example/a?x=1&amp;y=2\"data-hint=\"sugg\"></div>")),
       {"https://music.example/a?x=1&y=2"}},
      {"sogou: a hidden block counts, the box without a title link does not", "sogou",
       sogou("<div class=\"vrwrap\" style=\"display:none;\"><h3><a href=\"https://hidden.example/\">t</a></h3></div>"
             "<!-- a --><div class=\"vrwrap middle-better-hintBox\"><div class=\"vrTitle\">大家还在搜</div><a "
             "href=\"?query=x\">x</a></div><!-- z -->" +
             sogou_result("<h3><a href=\"https://next.example/\">t</a></h3>")),
       {"https://hidden.example/", "https://next.example/"}},
      {"sogou: the h3 inside the title link", "sogou",
       sogou(sogou_result("<a href=\"https://baike.sogou.example/v1.htm\"><h3>百科</h3></a>")),
       {"https://baike.sogou.example/v1.htm"}},
      {"sogou: a bare engine data-url and an engine title link: the display host", "sogou",
       sogou(sogou_result("<h3><a href=\"https://www.sogou.com/sogou?query=k\">news</a></h3><div class=\"r-sech\" "
                          "data-url=\"http://www.sogou.com\"></div><div class=\"citeurl\"><span>新闻</span> - "
                          "news.example.com/n...- 2023-11-8</div>")),
       {"news.example.com/n"}},
      {"sogou: only the redirect and a display text naming a host", "sogou",
       sogou(sogou_result("<h3><a href=\"/link?url=y\">t</a></h3><cite>名字 - host.example/pa...- 2020-1-2</cite>")),
       {"host.example/pa"}},
      {"sogou: only the redirect", "sogou", sogou(sogou_result("<h3><a href=\"/link?url=z\">t</a></h3>")), {""}},
  };
  // Each case compares the whole address list in page order and then the ranks. The ranks must run
  // 1..n without gaps, so items the reader skips (toggles, related searches, nested lists, hint
  // boxes) must take no rank.
  for (const ReaderCase& c : cases) {
    SCOPED_TRACE(c.name);
    const SearchEngine* engine = find_engine(c.engine);
    ASSERT_NE(engine, nullptr);
    const ResultBlocks read = engine->read_page(c.page);
    // Every page in this table holds a list, even when it is wrapped in ads, scripts or comments.
    EXPECT_TRUE(read.has_list);
    std::vector<std::string> addresses;
    for (const ResultBlock& block : read.blocks) addresses.push_back(block.address);
    EXPECT_EQ(addresses, c.addresses);
    for (std::size_t i = 0; i < read.blocks.size(); ++i) EXPECT_EQ(read.blocks[i].rank, static_cast<int>(i) + 1);
  }
}

// A block known only through its redirect is placed once the link is
// resolved, and only while the site is unfound.
TEST(EngineReaders, RedirectOnlyBlocksAreResolved) {
  // The first two blocks give only engine redirects and the third links straight to its site. This
  // shows when resolution is needed and when it is not.
  const std::string page = sogou(sogou_result("<h3><a href=\"/link?url=first\">t</a></h3>") +
                                 sogou_result("<h3><a href=\"/link?url=second\">t</a></h3>") +
                                 sogou_result("<h3><a href=\"http://known.example/\">t</a></h3>"));
  std::vector<std::string> asked;
  // The resolver records every link it is asked for. It resolves only "second"; "first" fails.
  const LinkResolver resolve = [&](std::string_view link) -> std::optional<std::string> {
    asked.emplace_back(link);
    if (link == "/link?url=second") return "https://www.wanted.example/x";
    return std::nullopt;
  };
  BlockRanking ranking(find_engine("sogou")->read_page(page));
  // The search resolves "first" (which fails), then "second", and stops at rank 2. It never needs
  // to look at block 3.
  EXPECT_EQ(ranking.rank_text("wanted.example", resolve), "2");
  EXPECT_EQ(asked, (std::vector<std::string>{"/link?url=first", "/link?url=second"}));
  // known.example is found on block 3 through its direct link. Block 1 failed before and is not
  // asked again, so a failed resolution is remembered too.
  EXPECT_EQ(ranking.rank_text("known.example", resolve), "3");
  EXPECT_EQ(asked.size(), 2u) << "each link once";
}

// A card whose title link stands outside an h3 is placed through that link,
// not at a later block of the same host.
TEST(EngineReaders, CardTitleLinkOutsideAnH3) {
  // A Baidu health card whose title link sits in div.c-title rather than an h3, followed by a
  // "more" link. Block 3 carries an mu on the same host, so a wrong reading would place the site
  // at 3.
  const std::string page =
      "<div id=\"content_left\"><div class=\"c-container result\" id=\"1\" tpl=\"health\"><div class=\"c-title\">"
      "<a href=\"http://www.baidu.com/link?url=card\">health</a></div><a href=\"http://www.baidu.com/link?url=more\">"
      "more</a></div><div class=\"result c-container\" id=\"2\"><h3><a href=\"http://www.baidu.com/link?url=two\">t"
      "</a></h3></div><div class=\"result c-container\" id=\"3\" mu=\"https://www.health.example/later\"></div></div>";
  const ResultBlocks read = find_engine("baidu")->read_page(page);
  ASSERT_EQ(read.blocks.size(), 3u);
  // The card's link is kept apart from the title link, which stays empty because there is no h3.
  EXPECT_EQ(read.blocks[0].link, "");
  EXPECT_EQ(read.blocks[0].card_link, "http://www.baidu.com/link?url=card");
  std::vector<std::string> asked;
  BlockRanking ranking(read);
  const LinkResolver resolve = [&](std::string_view link) -> std::optional<std::string> {
    asked.emplace_back(link);
    if (link == "http://www.baidu.com/link?url=card") return "https://www.health.example/card";
    return std::nullopt;
  };
  // Resolving card_link places the site at rank 1. Blocks after it are not resolved once it is
  // found, and the "more" link is never asked.
  EXPECT_EQ(ranking.rank_text("health.example", resolve), "1");
  // landing reuses the cached resolution of the card link. The single entry in asked proves that
  // no second request was made.
  EXPECT_EQ(ranking.landing(0, resolve), "https://www.health.example/card");
  EXPECT_EQ(asked, std::vector<std::string>{"http://www.baidu.com/link?url=card"});
}

// classify sorts a response by status, redirect location and body into result_page, verification
// or failed, and each engine has its own signs for each kind.
TEST(EngineAnswers, EachEngineTellsItsAnswersApart) {
  using enum AnswerKind;
  struct Case {
    const char* name;
    const char* engine;
    int status;
    const char* location;
    std::string body;
    AnswerKind kind;
  };
  const std::string so360_list = "<ul class=\"result\"><li class=\"res-list\"><h3><a href=\"http://a.example/\">a</a>"
                                 "</h3></li></ul>";
  const std::string sogou_list = "<div class=\"results\"><div><h3><a href=\"http://a.example/\">a</a></h3></div></div>";
  const std::string baidu_list = "<div id=\"content_left\"><div class=\"result c-container\" id=\"1\"></div></div>";
  // The cases show several rules. A zero-result text alone counts as a result page. A list seen
  // only inside a comment or a script does not count. A sogou result list wins over a mere mention
  // of 验证码. A link to wappass counts as a check only when it points to the captcha path.
  const std::vector<Case> cases = {
      {"360 results", "360", 200, "", so360_list, result_page},
      {"360 zero results: an empty list", "360", 200, "", "<ul class=\"result\"></ul>找到相关结果约0个", result_page},
      {"360 zero results: the text alone", "360", 200, "", "<p>找到相关结果约0个</p>", result_page},
      {"360 redirect to the check", "360", 302, "https://qcaptcha.so.com/?ret=x", "", verification},
      {"360 check page", "360", 200, "", "<title>360搜索_安全验证</title><p>请输入验证码</p>", verification},
      {"360 other redirect", "360", 302, "https://www.so.com/s?q=k", "", failed},
      {"360 error page", "360", 502, "", "<html>Bad gateway</html>", failed},
      {"360 a list only in a comment", "360", 200, "", "<!-- <ul class=\"result\"> -->", failed},
      {"sogou results", "sogou", 200, "", sogou_list, result_page},
      {"sogou antispider redirect", "sogou", 302, "http://www.sogou.com/antispider/?from=%2Fweb", "", verification},
      {"sogou verify host", "sogou", 302, "https://verify.sogou.com/x", "", verification},
      {"sogou access check page", "sogou", 200, "", "<title>搜狗搜索</title><p>访问异常，请输入验证码</p>",
       verification},
      {"sogou zero results", "sogou", 200, "", "<div id=\"noresult_part1_container\">抱歉，没有找到与“k”相关的网页",
       result_page},
      {"sogou empty page", "sogou", 200, "", "", failed},
      {"sogou results page merely naming 验证码", "sogou", 200, "", sogou_list + "验证码", result_page},
      {"baidu results", "baidu", 200, "", baidu_list, result_page},
      {"baidu: the list only inside a script", "baidu", 200, "",
       "<script>document.write('<div id=\"content_left\">')</script><p>error</p>", failed},
      {"baidu: the list only inside a comment", "baidu", 200, "", "<!-- <div id=\"content_left\"> --><p>error</p>",
       failed},
      {"baidu: a '>' in an earlier attribute", "baidu", 200, "",
       "<div data-x=\"a>b\" id=\"content_left\"><div class=\"result c-container\" id=\"1\"></div></div>", result_page},
      {"baidu: a login link to wappass is no check", "baidu", 200, "",
       "<p>oops</p><a href=\"https://wappass.baidu.com/passport/?login&u=x\">登录</a>", failed},
      {"baidu: a link to wappass's captcha is", "baidu", 200, "",
       "<a href=\"https://wappass.baidu.com/static/captcha/tuxing.html?ak=1\">go</a>", verification},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const SearchEngine* engine = find_engine(c.engine);
    ASSERT_NE(engine, nullptr);
    EXPECT_EQ(engine->classify(c.status, c.location, c.body), c.kind);
    // The classifier and the reader agree on what a result list is.
    if (c.status == 200 && c.kind == failed) {
      EXPECT_FALSE(engine->read_page(c.body).has_list);
    }
  }
}

// Checks the engine registry: the order of search_engines(), display names, default depths, and
// the first- and third-page request targets for one keyword.
TEST(EngineList, IdsNamesDepthsAndAddresses) {
  struct Case {
    const char* id;
    const char* name;
    int depth;
    const char* first_page;
    const char* third_page;
  };
  // The paging parameters differ by engine. Baidu's pn counts results: 2 × 50 per page gives 100.
  // Bing's first is one-based: an offset of 20 gives first=21. 360, sogou and shenma send the page
  // number itself. First pages carry no paging parameter.
  const Case cases[] = {
      {"baidu", "百度", 100, "/s?ie=utf-8&wd=%E4%B8%AD&rn=50", "/s?ie=utf-8&wd=%E4%B8%AD&rn=50&pn=100"},
      {"360", "360", 50, "/s?q=%E4%B8%AD", "/s?q=%E4%B8%AD&pn=3"},
      {"sogou", "搜狗", 50, "/web?query=%E4%B8%AD", "/web?query=%E4%B8%AD&page=3"},
      {"bing", "必应", 50, "/search?q=%E4%B8%AD", "/search?q=%E4%B8%AD&first=21"},
      {"baidu-mobile", "百度移动", 50, "/s?word=%E4%B8%AD", "/s?word=%E4%B8%AD&pn=20"},
      {"shenma", "神马", 50, "/s?q=%E4%B8%AD", "/s?q=%E4%B8%AD&page=3"},
  };
  // The table must list every registered engine, so adding an engine means adding a row here.
  ASSERT_EQ(search_engines().size(), std::size(cases));
  // The keyword is handed over in ANSI, yet every expected target carries %E4%B8%AD. So
  // search_target must percent-encode the UTF-8 form whatever the input encoding.
  const Text keyword = utf8_to_ansi("中");
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    const SearchEngine* engine = find_engine(c.id);
    ASSERT_NE(engine, nullptr);
    EXPECT_EQ(search_engines()[i], engine) << "offered in this order";
    EXPECT_EQ(engine->name_utf8(), c.name);
    EXPECT_EQ(engine->default_depth(), c.depth);
    ResultPageAsk page;
    page.per_page = engine->results_per_page();
    EXPECT_EQ(engine->search_target(keyword, page), c.first_page);
    page.number = 3;
    page.offset = 2 * engine->results_per_page();
    EXPECT_EQ(engine->search_target(keyword, page), c.third_page);
  }
  // 必应 may send fewer than it was asked: the next page starts after what came.
  const SearchEngine& bing = *find_engine("bing");
  // first=6 is one past an offset of 5. The next Bing page follows the five results that actually
  // came, not a full page of ten.
  EXPECT_EQ(bing.search_target(keyword, ResultPageAsk{2, 5, 10}), "/search?q=%E4%B8%AD&first=6");
  // Bing's check pages are told by their path (challenge/verify, turing/captcha). A search whose
  // query text is "challenge" must not count as a check.
  EXPECT_TRUE(bing.is_verification_location("https://www.bing.com/challenge/verify?partner=7"));
  EXPECT_TRUE(bing.is_verification_location("/turing/captcha/challenge"));
  EXPECT_FALSE(bing.is_verification_location("https://cn.bing.com/search?q=challenge&first=11"));
  // Engine ids are matched without regard to case. An unknown id gives nullptr rather than falling
  // back, and the default engine is the Baidu entry itself.
  EXPECT_EQ(find_engine("SOGOU"), find_engine("sogou"));
  EXPECT_EQ(find_engine("google"), nullptr);
  EXPECT_EQ(&default_search_engine(), find_engine("baidu"));
}

}  // namespace
}  // namespace korvalo
