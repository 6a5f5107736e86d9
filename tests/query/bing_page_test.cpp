// The 必应 page reader on trimmed excerpts of its result pages, one trap a
// case, the click-counter targets, the answer kinds and the search address.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "query/engines/bing_page.h"

namespace korvalo {
namespace {

// Expected reading of one block. A default Block, with an empty address, source none and an empty
// link, is what a counted block that yields nothing must read as.
struct Block {
  std::string address;
  AddressSource source = AddressSource::none;
  std::string link;
};

// One page excerpt and its expected blocks in page order. The what text names the trap the excerpt
// sets and labels every failure it causes.
struct PageCase {
  const char* what;
  std::string page;
  std::vector<Block> blocks;
};

// Checks one excerpt. The list must be found and the block count must match exactly. ASSERT on the
// count stops before the loop could index past the shorter vector. Then each block must carry its
// place, address, source and link.
void expect_blocks(const PageCase& c) {
  SCOPED_TRACE(c.what);
  const ResultBlocks read = read_bing_blocks(c.page);
  EXPECT_TRUE(read.has_list);
  ASSERT_EQ(read.blocks.size(), c.blocks.size());
  for (std::size_t i = 0; i < c.blocks.size(); ++i) {
    SCOPED_TRACE("block " + std::to_string(i + 1));
    const ResultBlock& got = read.blocks[i];
    // Ranks run from 1 with no gaps, so skipped entries such as ads, notices and page links use up
    // no number. For example, with an ad between two organic results, the second organic result
    // has rank 2.
    EXPECT_EQ(got.rank, static_cast<int>(i) + 1);
    EXPECT_EQ(got.address, c.blocks[i].address);
    EXPECT_EQ(got.source, c.blocks[i].source);
    EXPECT_EQ(got.link, c.blocks[i].link);
    // No link in these excerpts is treated as a redirect. Click-counter links are included; only
    // their target is decoded into the address.
    EXPECT_FALSE(got.link_is_redirect);
    // The offset must point at the start of the block's own li start tag. Only the second
    // character is folded to lower case, by OR-ing in 0x20, so an excerpt written <Li still
    // compares equal to <li.
    std::string tag = c.page.substr(got.offset, 3);
    tag[1] = static_cast<char>(tag[1] | 0x20);
    EXPECT_EQ(tag, "<li");
    if (i > 0) {
      // Offsets rise strictly, so blocks come out in page order.
      EXPECT_GT(got.offset, read.blocks[i - 1].offset);
    }
  }
}

// Short names for the sources the cases expect. kLink is used when the address comes from the
// title link or a target decoded from it. kCite is used when the address is taken from the cite
// text. kNone is used when neither gives one.
constexpr AddressSource kLink = AddressSource::mu;
constexpr AddressSource kCite = AddressSource::display;
constexpr AddressSource kNone = AddressSource::none;

// Only b_algo items and answer cards (b_ans) that are li children of the ol with id b_results
// count; attribute order and tag case do not matter. Ads, removal notices, page links, empty stubs
// and the zero-results item are skipped. A related-searches card is skipped though it is a b_ans,
// while a b_algo holding a b_rs div still counts. A card without a link, such as the
// people-also-ask one, takes a place with an empty address.
TEST(BingPage, BlocksOfEachShape) {
  const std::vector<PageCase> cases = {
      {"organic h2 > a among ads, notices and page links (2020)",
       R"(<ol id="b_results"><li class="b_ad"><ul><li class="b_adLastChild"><div class="sb_add sb_adTA"><h2><a href="https://www.bing.com/aclick?ld=e3" h="ID=SERP,5089.1">Ad title</a></h2><cite>www.ad.example</cite></div></li></ul></li>
<li class="b_algo"><h2><a href="https://jingyan.baidu.com/article/f006.html" h="ID=SERP,5140.1">Win10正式版<strong>下载</strong></a></h2><div class="b_caption"><div class="b_attribution"><cite>https://jingyan.baidu.com/article/f006.html</cite></div><p>摘要</p></div></li>
<li class="b_algo"><div class="b_title"><h2><a href="http://www.shangdixinxi.com/detail-1268664.html">上地信息</a></h2></div><ul class="b_vList"><li><a href="http://www.shangdixinxi.com/a">deep link</a></li><li><a href="http://www.shangdixinxi.com/b">deep link</a></li></ul></li>
<li class="b_msg b_canvas">Some results have been removed<a href="http://go.microsoft.com/fwlink/?LinkID=617350">here</a></li>
<li class="b_pag"><nav><ul class="sb_pagF"><li><a class="sb_pagS">1</a></li><li><a href="/search?q=x&amp;first=11">2</a></li></ul></nav></li>
<li class="b_ad b_adBottom"><ul><li><h2><a href="https://www.bing.com/aclk?ld=e4">Ad</a></h2></li></ul></li></ol>)",
       {{"https://jingyan.baidu.com/article/f006.html", kLink, "https://jingyan.baidu.com/article/f006.html"},
        {"http://www.shangdixinxi.com/detail-1268664.html", kLink, "http://www.shangdixinxi.com/detail-1268664.html"}}},

      {"a link wrapping the heading, after a site icon link to elsewhere (cn.bing.com, 2025)",
       R"(<ol id="b_results" class=""><li class="b_algo" data-id iid=SERP.5315><div class="b_tpcn"><a class="tilk" href="https://icon.example/" h="ID=SERP,5255.1"><div class="tpic"><img src="/th?id=x"></div><div class="tptxt"><cite>https://www.runoob.com › go</cite></div></a></div><div class="b_algoheader"><a target="_blank" href="https://www.runoob.com/go/go-tutorial.html" h="ID=SERP,5256.1"><h2 class="">Go 语言教程 | 菜鸟教程</h2></a></div><div class="b_caption"><p class="b_lineclamp2">text</p></div></li></ol>)",
       {{"https://www.runoob.com/go/go-tutorial.html", kLink, "https://www.runoob.com/go/go-tutorial.html"}}},

      {"click-counter links name their target in u; an unreadable one gives way to the cite (www.bing.com, 2025)",
       R"(<ol id="b_results" class=""><li class="b_algo" data-id iid=SERP.5123><h2><a href="https://www.bing.com/ck/a?!&amp;&amp;p=9bf1JmltdHM9MTc0&amp;ptn=3&amp;ver=2&amp;hsh=4&amp;psq=hi&amp;u=a1aHR0cHM6Ly93d3cuemhpaHUuY29tL2V4cGxvcmU&amp;ntb=1" h="ID=SERP,5123.1">发现 - 知乎</a></h2><div class="b_caption"><cite>https://www.zhihu.com › explore</cite></div></li>
<li class="b_algo"><h2><a href="https://www.bing.com/ck/a?!&amp;&amp;p=4c59&amp;u=a1@@@&amp;ntb=1">broken</a></h2><div class="b_tpcn"><cite>https://zhidao.baidu.com › question</cite></div></li></ol>)",
       {{"https://www.zhihu.com/explore", kLink,
         "https://www.bing.com/ck/a?!&&p=9bf1JmltdHM9MTc0&ptn=3&ver=2&hsh=4&psq=hi&u=a1aHR0cHM6Ly93d3cuemhpaHUuY29tL2V4cGxvcmU&ntb=1"},
        {"https://zhidao.baidu.com", kCite, "https://www.bing.com/ck/a?!&&p=4c59&u=a1@@@&ntb=1"}}},

      {"cards take a place; the related searches, though a b_ans too, do not",
       R"(<ol id="b_results"><li class="b_ans b_top"><div class="b_tpcn"></div><h2><a href="https://baike.baidu.com/item/go/953521">go</a></h2></li>
<li class="b_ans b_mop b_imgans"><h2><a href="/images/search?q=go&amp;FORM=IQFRBA">Images of go</a></h2><a href="/images/search?q=go&amp;id=1"><img src="/th?id=1"></a></li>
<li class="b_ans"><div id="relatedQnAListDisplay"><div class="df_hd">People also ask</div></div></li>
<li class="b_algo"><h2><a href="https://go.dev/doc/">Documentation</a></h2><div class="b_rs">an organic result stays one</div></li>
<li class="b_ans" h="SERP,5334.1"><div class="b_rs"><h2 class="">Related searches for <strong>go</strong></h2><ul class="b_vList b_divsec"><li><a href="/search?q=go+dev&amp;FORM=QSRE1">go dev</a></li></ul></div></li></ol>)",
       {{"https://baike.baidu.com/item/go/953521", kLink, "https://baike.baidu.com/item/go/953521"},
        {"https://cn.bing.com/images/search?q=go&FORM=IQFRBA", kLink, "/images/search?q=go&FORM=IQFRBA"},
        {"", kNone, ""},
        {"https://go.dev/doc/", kLink, "https://go.dev/doc/"}}},

      {"notices, page links, empty stubs, link, script, style, comments and a placeholder div in the list (2026)",
       R"(<ol id="b_results" class=""><li class="b_fabHide"></li><li class="tools_scope b_hide"></li>
<li class="b_algo" data-id iid=SERP.5315><h2 class=""><a target="_blank" href="https://go.dev/dl/" h="ID=SERP,5257.2">All releases</a></h2></li>
<link rel="stylesheet" href="/rp/3JT.gz.css" type="text/css"/><script type="text/javascript">//<![CDATA[
var s = '<li class="b_algo"><h2><a href="https://script.example/">x</a></h2></li></ol><ol id="b_results">';
//]]></script><style>li.b_algo h2 a{color:#1a0dab}</style><!-- <li class="b_algo"><h2><a href="https://comment.example/">c</a></h2></li> -->
<div class="b_fpage" id="progContPlaceHolder"><li class="b_algo"><h2><a href="https://inside-div.example/">d</a></h2></li></div>
<li class="b_msg b_canvas"><link rel="stylesheet" href="/rp/uQQ.gz.css" type="text/css"/>为回应符合本地法律要求的通知，部分搜索结果未予显示。<a href="http://go.microsoft.com/fwlink/?LinkID=617350">此处</a></li>
<li class="b_algo"><h2><a href="https://learnku.com/docs/the-way-to-go">LearnKu</a></h2></li>
<li class="b_pag"><nav role="navigation"><ul class="sb_pagF"><li><a href="/search?q=go&amp;first=11">2</a></li></ul></nav></li></ol>
<ol id="b_context"><li class="b_ans"><h2><a href="https://context.example/">right rail</a></h2></li></ol>)",
       {{"https://go.dev/dl/", kLink, "https://go.dev/dl/"},
        {"https://learnku.com/docs/the-way-to-go", kLink, "https://learnku.com/docs/the-way-to-go"}}},

      {"bare and unquoted attributes, the list's attributes in any order",
       "<OL class=\"\" data-x id=b_results><Li iid=SERP.5315 data-id class=b_algo><H2><A target=_blank "
       "href=https://u.example/p?a=1&amp;b=2 h=ID=SERP,1>t</A></H2></Li><li data-id class='x b_algo y'><h2><a "
       "href='https://v.example/'>v</a></h2></li></OL>",
       {{"https://u.example/p?a=1&b=2", kLink, "https://u.example/p?a=1&b=2"},
        {"https://v.example/", kLink, "https://v.example/"}}},

      {"the display text when the title gives no address: a breadcrumb, a cut address with bold words",
       R"html(<ol id="b_results"><li class="b_algo"><h2>知乎 title without a link</h2><div class="b_attribution"><cite>https://www.zhihu.com &#8250; question &#8250; 21949948</cite></div></li>
<li class="b_algo"><h2><a href="javascript:void(0)">script link</a></h2><cite>www.<strong>win10</strong>.example/jc/18776…</cite><cite>https://second.example</cite></li>
<li class="b_algo"><h2><a href="#">fragment</a></h2><cite>https://golang.google.cn</cite></li>
<li class="b_algo"><h2>no link, no display text</h2></li></ol>)html",
       {{"https://www.zhihu.com", kCite, ""},
        {"www.win10.example/jc/18776", kCite, "javascript:void(0)"},
        {"https://golang.google.cn", kCite, "#"},
        {"", kNone, ""}}},

      {"missing end tags: each li child closes the one before; a page cut inside a block keeps it",
       R"(<ol id="b_results"><li class="b_algo"><h2><a href="https://one.example/">1</a></h2><li class="b_ad"><h2><a href="https://ad.example/">ad</a></h2><li class="b_algo"><div><h2><a href="https://two.example/">2</a></h2><p>cut here)",
       {{"https://one.example/", kLink, "https://one.example/"}, {"https://two.example/", kLink, "https://two.example/"}}},

      {"the zero-results message is no block",
       R"(<ol id="b_results" class=""><li class="b_no"><h1>There are no results for <strong>1137CE</strong></h1><ul><li><span>Check your spelling or try different keywords</span></li></ul></li></ol>)",
       {}},
  };
  for (const PageCase& c : cases) expect_blocks(c);
}

// Pages where the list must not be found: has_list stays false and no block is read, even though
// b_algo items appear in them.
TEST(BingPage, PagesWithoutTheListAndBrokenMarkup) {
  // The list only in a script, a comment or another list: none at all.
  for (const std::string& page : {
           // In turn: the items inside a list with another id, the list written only in a script,
           // the id only in a comment and then on a div rather than an ol, a NUL byte inside the
           // list's start tag, a start tag the page ends inside, and an empty page.
           std::string(R"(<ol id="b_context"><li class="b_algo"><h2><a href="https://x.example/">x</a></h2></li></ol>)"),
           std::string(R"(<script>document.write('<ol id="b_results"><li class="b_algo"><h2><a href="https://x.example/">')</script>)"),
           std::string(R"(<!-- <ol id="b_results"> --><div id="b_results"><li class="b_algo"></li></div>)"),
           std::string("<ol id=\"b_results\"") + '\0' + R"(><li class="b_algo"><h2><a href="https://x.example/">)",
           std::string(R"(<ol id="b_results)"),
           std::string(),
       }) {
    // The page text is the trace, so a failing case shows which page it was.
    SCOPED_TRACE(page);
    const ResultBlocks read = read_bing_blocks(page);
    EXPECT_FALSE(read.has_list);
    EXPECT_TRUE(read.blocks.empty());
  }

  // Deep nesting, a huge attribute and a start tag cut by the end of the page
  // are read through.
  std::string deep = R"(<ol id="b_results"><li class="b_algo"><h2><a href="https://deep.example/">d</a></h2>)";
  // Adds 100,000 unclosed ul, li and div levels under the first block. The b_algo item after them
  // sits inside that block rather than directly in the list, so only one block is expected, and it
  // keeps its own address.
  for (int i = 0; i < 100'000; ++i) deep += "<ul><li><div>";
  deep += "<li class=\"b_algo\"><h2><a href=\"https://nested.example/\">n</a></h2>";
  const ResultBlocks deep_read = read_bing_blocks(deep);
  ASSERT_EQ(deep_read.blocks.size(), 1u);
  EXPECT_EQ(deep_read.blocks[0].address, "https://deep.example/");

  // A 2,000,000-character attribute value on the first title link must not stop the reading; that
  // block keeps its address. The second block, cut by the end of the page inside its link's start
  // tag, is still counted.
  const std::string huge = R"(<ol id="b_results"><li class="b_algo"><h2><a href="https://huge.example/" data-x=")" +
                           std::string(2'000'000, 'x') + R"(">t</a></h2></li><li class="b_algo"><h2><a href="https://after.example/)";
  const ResultBlocks huge_read = read_bing_blocks(huge);
  ASSERT_EQ(huge_read.blocks.size(), 2u);  // the cut one counts, without an address
  EXPECT_EQ(huge_read.blocks[1].source, AddressSource::none);
  EXPECT_EQ(huge_read.blocks[0].address, "https://huge.example/");
}

TEST(BingPage, ClickCounterTargets) {
  struct Case {
    const char* href;
    std::optional<std::string> target;
  };
  // 52 characters are a whole number of 4-character groups, hence no padding. Among the
  // rejections, a 5-character text such as aHR0c leaves 1 character over modulo 4, a length no
  // base64 encoding produces. A '!' is outside both alphabets. A target the case marks as plain
  // words or as holding a line feed is not an address, and an empty href gives nullopt.
  const std::vector<Case> cases = {
      // 52 characters: no padding needed.
      {"https://www.bing.com/ck/a?!&&p=9bf1&ptn=3&u=a1aHR0cHM6Ly93d3cuemhpaHUuY29tL3F1ZXN0aW9uLzIxOTQ5OTQ4&ntb=1",
       "https://www.zhihu.com/question/21949948"},
      // Padding left out, written, or written as an escape.
      {"https://www.bing.com/ck/a?!&&p=1&u=a1aHR0cHM6Ly93d3cuemhpaHUuY29tL2V4cGxvcmU&ntb=1", "https://www.zhihu.com/explore"},
      {"https://www.bing.com/ck/a?!&&p=1&u=a1aHR0cHM6Ly93d3cuemhpaHUuY29tL2V4cGxvcmU=&ntb=1", "https://www.zhihu.com/explore"},
      {"https://www.bing.com/ck/a?!&&p=1&u=a1aHR0cHM6Ly93d3cuemhpaHUuY29tL2V4cGxvcmU%3D", "https://www.zhihu.com/explore"},
      // Entities as written in the page; u as the last parameter; cn.bing.com; relative.
      {"https://www.bing.com/ck/a?!&amp;&amp;p=1&amp;u=a1aHR0cHM6Ly93d3cuemhpaHUuY29tL2V4cGxvcmU&amp;ntb=1",
       "https://www.zhihu.com/explore"},
      {"https://cn.bing.com/ck/a?u=a1aHR0cHM6Ly94LmV4YW1wbGUv", "https://x.example/"},
      {"/ck/a?!&&p=1&u=a1aHR0cHM6Ly94LmV4YW1wbGUv&ntb=1", "https://x.example/"},
      // The url-safe alphabet ('-', '_'), the other one's '+', and bytes beyond ASCII.
      {"https://www.bing.com/ck/a?u=a1aHR0cHM6Ly9hLmV4YW1wbGUvP3E9fn5-Pj4-Pz8", "https://a.example/?q=~~~>>>??"},
      {"https://www.bing.com/ck/a?u=a1aHR0cHM6Ly9hLmV4YW1wbGUvP3E9fn5+Pj4+Pz8", "https://a.example/?q=~~~>>>??"},
      {"https://www.bing.com/ck/a?u=a1aHR0cHM6Ly_kuK3mlocuZXhhbXBsZS_ot6_lvoQ", "https://中文.example/路径"},
      // Not the counter, or no readable target.
      {"https://www.bing.com/search?q=x&u=a1aHR0cHM6Ly94LmV4YW1wbGUv", std::nullopt},
      {"https://notbing.com/ck/a?u=a1aHR0cHM6Ly94LmV4YW1wbGUv", std::nullopt},
      {"https://x.example/ck/a?u=a1aHR0cHM6Ly94LmV4YW1wbGUv", std::nullopt},
      {"https://www.bing.com/ck/a?!&&p=1&ntb=1", std::nullopt},
      {"https://www.bing.com/ck/a?!&&p=1&pu=a1aHR0cHM6Ly94LmV4YW1wbGUv", std::nullopt},
      {"https://www.bing.com/ck/a?u=aHR0cHM6Ly94LmV4YW1wbGUv", std::nullopt},     // no "a1"
      {"https://www.bing.com/ck/a?u=a1aHR0cHM6Ly94LmV4YW1wbGUv!", std::nullopt},  // not base64
      {"https://www.bing.com/ck/a?u=a1aHR0c", std::nullopt},                      // a length no encoding has
      {"https://www.bing.com/ck/a?u=a1aGVsbG8gd29ybGQ", std::nullopt},            // "hello world": no address
      {"https://www.bing.com/ck/a?u=a1aHR0cHM6Ly94LmV4YW1wbGUvCg", std::nullopt}, // a line feed in it
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.href);
    // Optionals compare equal only when both are empty or both hold the same text, so returning
    // any target where nullopt is expected fails.
    EXPECT_EQ(bing_link_target(c.href), c.target);
  }
}

// In these cases a result list in a 200 answer outweighs everything: the zero-results list and a
// list beside challenge markup both give a result page. A list under an error status, with status
// 0 or only inside a script gives failed. A challenge is told by its markup under 200 or 403,
// never by its words alone. A redirect is verification when its path is a captcha or challenge
// path or its host is an antispider host in any case; verify only in the query does not count.
TEST(BingPage, AnswerKinds) {
  // One counted block inside the list, the smallest page that reads as results.
  const std::string list = R"(<html><body><ol id="b_results" class=""><li class="b_algo"><h2><a href="https://x.example/">x</a></h2></li></ol></body></html>)";
  // The list holding only the zero-results item still makes a result page, although
  // read_bing_blocks reads no block from it.
  const std::string zero = R"(<ol id=b_results><li class="b_no"><h1>There are no results for <strong>q</strong></h1></li></ol>)";
  // The challenge pages in three languages, and one told by its endpoint alone.
  const std::string german = R"(<html lang="de"><title>Noch ein letzter Schritt</title><script>var CfConfig ={"lang":"de","siteKey":"0x4AAA","verifyEndpoint":"https://www.bing.com/challenge/verify?partner=7\u0026token="};</script></html>)";
  const std::string chinese = R"(<html lang="zh-CN"><h1>最后一步</h1><script>_w.CfConfig={"lang":"zh-hans"};</script></html>)";
  const std::string english = R"(<html><h1>One last step</h1><form action="/challenge/verify?partner=7" method="post"></form></html>)";
  // The three pages' headings without any of their markup, which must not be taken for a
  // challenge.
  const std::string words_only = R"(<html><h1>One last step</h1><p>最后一步</p><p>Noch ein letzter Schritt</p></html>)";
  // The list's start tag only as a string inside a script: no list, so the answer fails.
  const std::string list_in_script = R"(<script>var t='<ol id="b_results">';</script><p>error</p>)";

  struct Case {
    const char* what;
    int status;
    std::string location;
    std::string body;
    AnswerKind kind;
  };
  const std::vector<Case> cases = {
      {"a list", 200, "", list, AnswerKind::result_page},
      {"a list holding only the zero-results message", 200, "", zero, AnswerKind::result_page},
      {"a list beside challenge markup", 200, "", list + german, AnswerKind::result_page},
      {"German challenge", 200, "", german, AnswerKind::verification},
      {"Chinese challenge", 200, "", chinese, AnswerKind::verification},
      {"English challenge, endpoint only", 200, "", english, AnswerKind::verification},
      {"challenge with an error status", 403, "", german, AnswerKind::verification},
      {"the challenge's words without its markup", 200, "", words_only, AnswerKind::failed},
      {"redirect to the captcha", 302, "https://www.bing.com/turing/captcha/challenge?q=x", "", AnswerKind::verification},
      {"redirect to a challenge path", 302, "/challenge/verify?partner=7", "", AnswerKind::verification},
      {"redirect to an antispider host", 302, "https://ANTISPIDER.example/?u=1", "", AnswerKind::verification},
      {"redirect whose query alone says verify", 302, "https://cn.bing.com/search?q=verify&first=11", "", AnswerKind::failed},
      {"plain redirect", 301, "https://www.bing.com/search?q=x", "", AnswerKind::failed},
      {"no response", 0, "", list, AnswerKind::failed},
      {"empty body", 200, "", "", AnswerKind::failed},
      {"error status with a list", 500, "", list, AnswerKind::failed},
      {"the list only inside a script", 200, "", list_in_script, AnswerKind::failed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(classify_bing_answer(c.status, c.location, c.body), c.kind);
  }
}

// bing_search_url puts /search after the origin without doubling a trailing slash. It
// percent-encodes the keyword as UTF-8, with spaces as %20 and &, + and # escaped, so a&b+c#d
// becomes a%26b%2Bc%23d. first is added only above 1: 0 and 1 leave it out, while 9 and 11 appear.
TEST(BingPage, SearchAddresses) {
  struct Case {
    const char* origin;
    const char* keyword;
    int first;
    const char* url;
  };
  // Each CJK character becomes three escaped UTF-8 bytes, for example 语 as %E8%AF%AD.
  const std::vector<Case> cases = {
      {"https://cn.bing.com", "Go语言 特点", 1, "https://cn.bing.com/search?q=Go%E8%AF%AD%E8%A8%80%20%E7%89%B9%E7%82%B9"},
      {"https://cn.bing.com", "win10", 0, "https://cn.bing.com/search?q=win10"},
      {"https://cn.bing.com/", "a&b+c#d", 11, "https://cn.bing.com/search?q=a%26b%2Bc%23d&first=11"},
      {"http://127.0.0.1:8080", "q", 9, "http://127.0.0.1:8080/search?q=q&first=9"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(bing_search_url(c.origin, c.keyword, c.first), c.url);
  }
}

}  // namespace
}  // namespace korvalo
