// The phone engines' readers and answers on small fixtures: the traps of
// their pages, one case each.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "query/engines/baidu_mobile_page.h"
#include "query/engines/shenma_page.h"
#include "query/search_engine.h"
#include "text/text.h"

namespace korvalo {
namespace {

// A result's rank and address as one comparable value, so a whole reading is checked against its
// expected list in one comparison.
struct Place {
  int rank;
  std::string address;
  bool operator==(const Place&) const = default;
};

// Lets gtest show a Place as "rank address" when a comparison fails.
void PrintTo(const Place& p, std::ostream* os) { *os << p.rank << " " << p.address; }

// Keeps only rank and address of each block, in the reader's order; the link fields are checked by
// the transcoder test alone.
std::vector<Place> places(const ResultBlocks& read) {
  std::vector<Place> out;
  for (const ResultBlock& block : read.blocks) out.push_back({block.rank, block.address});
  return out;
}

// One fixture page and the places it must read into; name labels the case in failure output.
struct ReaderCase {
  const char* name;
  std::string page;
  std::vector<Place> want;
};

// Each case isolates one trap of the Baidu phone markup. The rank comes from the order attribute
// first (case one reads 3 over data-log's 9), then data-log's order key, then an order= parameter,
// not sortorder=, in a link or hidden input. The address comes from data-log's mu, and otherwise
// from a shown host cut at the first non-host character. Blocks without a number are dropped.
// Numbered blocks whose mu points at the engine's own search, ad or ubs hosts stay in place with
// an empty address. A tpl block marked recommend_list is dropped despite its order.
TEST(BaiduMobileReader, BlocksNumbersAndAddresses) {
  const std::vector<ReaderCase> cases = {
      {"glued single-quoted attributes, unquoted data-log",
       "<div class='result J'srcid='x'order='3'tpl='t'data-log={'order':'9','mu':'http://a.example/p'}><p>t</p></div>",
       {{3, "http://a.example/p"}}},
      {"single-quoted data-log object",
       "<div class=\"result\" data-log=\"{'fm':'alop','order':'4','mu':'http://b.example/x'}\">t</div>",
       {{4, "http://b.example/x"}}},
      {"data-log as JSON written with entities",
       "<article class=\"c-result\" data-log=\"{&quot;order&quot;:5,&quot;mu&quot;:&quot;https:\\/\\/c.example\\/y&quot;}\">"
       "t</article>",
       {{5, "https://c.example/y"}}},
      {"number only in a hidden input; script text is no attribute",
       "<div class=\"result card-result\" srcid=\"map\"><script>x={order:'9',mu:'http://m.example/'}</script>"
       "<div style=\"display:none\"><input type=\"hidden\" value=\"http://m.baidu.com/t=iphone/tc?order=2&amp;x=1\">"
       "</div></div>",
       {{2, ""}}},
      {"number from a link, address from the shown host",
       "<div class=\"result\"><a class=\"result_title\" href=\"http://m.baidu.com/w=0_10/tc?ref=www_iphone&amp;"
       "sortorder=8&amp;order=6&amp;tj=www_normal_6\">t<div class=\"result_title_abs\">a</div></a>"
       "<span class=\"site\">m.elong.com</span>&#160;</div>",
       {{6, "m.elong.com"}}},
      {"hidden decoys without a number are no results",
       "<div class=\"result c-result wnor-honey-jar\" style=\"display: none!important;\"><div class=\"c-container\">"
       "<a href=\"https://m.baidu.com/tc?ref=www_iphone&amp;honeyJar=1\">d</a><span class=\"c-showurl\">decoy.example"
       "</span></div></div>"
       "<div class=\"c-result result\" order=\"1\" data-log=\"{'order':'1','mu':'https://d.example/'}\">t</div>",
       {{1, "https://d.example/"}}},
      {"only the outermost block, whatever inner blocks say",
       "<div class=\"c-result result\" order=\"2\" data-log=\"{'order':'2','mu':'https://e.example/'}\">"
       "<div class=\"c-result-content\"><div class=\"c-container result\" order=\"7\" data-log=\"{'mu':'https://f.example/'}\">"
       "<div class=\"result\" order=\"8\">x</div></div></div></div>"
       "<div class=\"result-loading\" order=\"9\">l</div>",
       {{2, "https://e.example/"}}},
      {"engine-self addresses keep their place, properties are addresses",
       "<div class=\"result\" order=\"1\" data-log=\"{'mu':'http://m.baidu.com/from=844b/s?word=a'}\">a</div>"
       "<div class=\"result\" order=\"2\" data-log=\"{'mu':'https://www.baidu.com/baidu.php?url=ad'}\">b</div>"
       "<div class=\"result\" order=\"3\" data-log=\"{'mu':'http://1234.ubs.baidu.com/x'}\">c</div>"
       "<div class=\"result\" order=\"4\" data-log=\"{'mu':'http://nourl.ubs.baidu.com/1'}\">d</div>"
       "<div class=\"result\" order=\"5\" data-log=\"{'mu':'https://baike.baidu.com/item/x'}\">e</div>"
       "<div class=\"result\" order=\"6\" data-log=\"{'mu':''}\"><span class=\"site\">image.baidu.com</span></div>",
       {{1, ""}, {2, ""}, {3, ""}, {4, ""}, {5, "https://baike.baidu.com/item/x"}, {6, "image.baidu.com"}}},
      {"the 2024 tpl layout",
       "<div class=\"c-result-x\" tpl=\"www_index\" order=\"1\" data-log=\"{&quot;order&quot;:1,&quot;mu&quot;:&quot;"
       "https://g.example/a&quot;}\"><p class=\"cu-title\">t</p></div>"
       "<div tpl='www_struct' data-log='{\"order\":2,\"mu\":\"https://h.example/\"}'>s</div>"
       "<div tpl=\"recommend_list\" order=\"3\">r</div>",
       {{1, "https://g.example/a"}, {2, "https://h.example/"}}},
      {"shown hosts: a date glued on, a cut path, a name without a dot",
       "<div class=\"result\" order=\"1\"><span class=\"c-showurl c-footer-showurl\">www.luaninfo.com6月5日</span></div>"
       "<div class=\"result\" order=\"2\"><div class=\"c-showurl\"><span>www.k.example/a/b...</span></div></div>"
       "<div class=\"result\" order=\"3\"><span class=\"site\">百度百科</span></div>",
       {{1, "www.luaninfo.com"}, {2, "www.k.example"}, {3, ""}}},
      {"a number seen twice counts once; ranks in number order",
       "<div class=\"result\" order=\"2\" data-log=\"{'mu':'https://two.example/'}\">a</div>"
       "<div class=\"result\" order=\"1\" data-log=\"{'mu':'https://one.example/'}\">b</div>"
       "<div class=\"result\" order=\"2\" data-log=\"{'mu':'https://again.example/'}\">c</div>",
       {{1, "https://one.example/"}, {2, "https://two.example/"}}},
      {"a page without blocks", "<div id=\"results\"><p>未找到相关结果</p></div>", {}},
  };
  // For duplicated numbers only the first block is kept and the reading comes out sorted by
  // number, not by position in the page.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ResultBlocks read = read_baidu_mobile_page(c.page);
    // numbered holds in every case, the blockless page too, so it does not depend on whether any
    // block was found.
    EXPECT_TRUE(read.numbered);
    EXPECT_EQ(places(read), c.want);
  }
}

// The first block has only a link's order and a shown host, so its link must lead through the
// transcoder. The second block's mu already names the landing page, so its transcoder link is not
// a redirect to follow.
TEST(BaiduMobileReader, ShownHostLinksThroughTheTranscoder) {
  const ResultBlocks read = read_baidu_mobile_page(
      "<div class=\"result\"><a href=\"http://m.baidu.com/tc?order=4&amp;src=x\">t</a>"
      "<span class=\"site\">m.elong.com</span></div>"
      "<div class=\"result\" data-log=\"{'order':'5','mu':'https://mu.example/'}\"><a href=\"http://m.baidu.com/tc?"
      "order=5\">t</a></div>");
  ASSERT_EQ(read.blocks.size(), 2u);
  // The &amp; entity from the href is decoded in the stored link, so the link can be requested as
  // it stands.
  EXPECT_EQ(read.blocks[0].link, "http://m.baidu.com/tc?order=4&src=x");
  EXPECT_TRUE(read.blocks[0].link_is_redirect);
  EXPECT_TRUE(read.blocks[0].link_only_leads);
  EXPECT_FALSE(read.blocks[1].link_is_redirect);  // mu gives the landing page
}

// Shenma cards hold a JSON object in data-sc. The rank is ps, or the N of a pos "P_N". The address
// is u, then data-recoorgi, then the first absolute link whose host is none of the engine's own,
// such as m.sm.cn, news.uc.cn and quark.cn here. Only the outermost data-sc block counts. An
// sm-tc.cn copy becomes the address embedded in its path, keeping the copy's scheme, and is empty
// when none is embedded. A card without ps is dropped, and data-total="0" empties the reading even
// with a card inside.
TEST(ShenmaReader, BlocksNumbersAndAddresses) {
  const std::vector<ReaderCase> cases = {
      {"ps and u (escaped slashes); nested data-sc are no blocks",
       "<div class=\"sc\" data-sc='{\"ps\":1,\"pos\":\"1_1\",\"u\":\"http:\\/\\/a.example\\/x\"}'>"
       "<div data-sc='{\"sc_meta\":\"sc_cmp:c1\"}'><div data-sc='{\"ps\":7}'>in</div></div></div>",
       {{1, "http://a.example/x"}}},
      {"the N of pos, entities in the attribute, data-recoorgi before the first link",
       "<div data-sc=\"{&quot;pg&quot;:&quot;1&quot;,&quot;pos&quot;:&quot;1_2&quot;}\">"
       "<a href=\"http://link.example/\">l</a><a class=\"c-block\" data-recoorgi='http://reco.example/p'>r</a></div>",
       {{2, "http://reco.example/p"}}},
      {"the first link outside the engine's own hosts; relative links are none",
       "<div data-sc='{\"ps\":\"3\"}'><a href=\"https://m.sm.cn/api/rest?q=a\">s</a><a href=\"&ext=ge_guid\">g</a>"
       "<a href=\"https://news.uc.cn/a\">u</a><a href=\"https://quark.cn/b\">q</a>"
       "<a href=\"https://v.qq.com/x/1.html\">v</a></div>",
       {{3, "https://v.qq.com/x/1.html"}}},
      {"sm-tc.cn copies name their real address",
       "<div data-sc='{\"ps\":4,\"u\":\"https:\\/\\/x.sm-tc.cn\\/c\\/s\\/www.t.example\\/p\\/1.html\"}'>a</div>"
       "<div data-sc='{\"ps\":5}'><a href=\"http://m.sm-tc.cn/c/www.h.example/q?x=1\">b</a></div>"
       "<div data-sc='{\"ps\":6}'><a href=\"http://m.sm-tc.cn/other\">c</a></div>",
       {{4, "https://www.t.example/p/1.html"}, {5, "http://www.h.example/q?x=1"}, {6, ""}}},
      {"cards without an address keep their place; numbers once, in order",
       "<div data-sc='{\"ps\":9,\"u\":\"https://nine.example/\"}'>a</div>"
       "<div data-sc='{\"ps\":8,\"pos\":\"1_8\"}'><a href=\"https://m.sm.cn/s?q=b\">b</a></div>"
       "<div data-sc='{\"ps\":9,\"u\":\"https://again.example/\"}'>c</div>"
       "<div class=\"sider-card\" data-sc='{\"pg\":1,\"hid\":\"x\"}'><a href=\"https://side.example/\">s</a></div>",
       {{8, ""}, {9, "https://nine.example/"}}},
      {"data-total=\"0\": no result, whatever stands beside",
       "<div id=\"results\" data-total=\"0\"><div data-sc='{\"ps\":1,\"pos\":\"1_1\"}'>"
       "<a href=\"https://rec.example/\">r</a></div></div>",
       {}},
  };
  // As with Baidu, a repeated ps keeps its first card and the places come out sorted by number.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ResultBlocks read = read_shenma_page(c.page);
    EXPECT_TRUE(read.numbered);
    EXPECT_EQ(places(read), c.want);
  }
}

// One classify call: the engine's name, the HTTP status (0 for no answer), the redirect's
// Location, the body and the kind expected.
struct AnswerCase {
  const char* engine;
  const char* name;
  int status;
  std::string location;
  std::string body;
  AnswerKind want;
};

// A check is seen in a redirect's target or in check words in the body. A body that also holds a
// result block the reader accepts counts as a result page. A zero-results page is a result page,
// not a failure. Empty or blank bodies, error statuses, no answer and redirects to anywhere else
// are failures. For Shenma, a check word standing only in the Location's query does not count.
TEST(MobileAnswers, VerificationZeroResultsAndFailures) {
  // The smallest blocks each reader accepts, placed after a check word to show that results
  // outweigh the word.
  const std::string baidu_block = "<div class=\"result\" order=\"1\" data-log=\"{'mu':'http://a.example/'}\">a</div>";
  const std::string shenma_block = "<div data-sc='{\"ps\":1,\"u\":\"http://a.example/\"}'>a</div>";
  const std::vector<AnswerCase> cases = {
      {"baidu-mobile", "302 to the check", 302,
       "https://wappass.baidu.com/static/captcha/tuxing.html?&ak=x&backurl=https%3A%2F%2Fm.baidu.com%2Fs%3Fword%3Da",
       "Found.", AnswerKind::verification},
      {"baidu-mobile", "the check page", 200, "", "<html><title>百度安全验证</title><body>网络不给力</body></html>",
       AnswerKind::verification},
      {"baidu-mobile", "an empty page", 200, "", "", AnswerKind::failed},
      {"baidu-mobile", "zero results", 200, "", "<html><div id=\"results\">未找到相关结果</div></html>",
       AnswerKind::result_page},
      {"baidu-mobile", "results beside the word", 200, "", "<p>安全验证</p>" + baidu_block, AnswerKind::result_page},
      {"baidu-mobile", "an error status", 500, "", "<html>error</html>", AnswerKind::failed},
      {"baidu-mobile", "another redirect is followed", 302, "https://m.baidu.com/s?word=a", "", AnswerKind::failed},
      {"shenma", "302 to a punish page", 302, "https://m.sm.cn/punish?src=s", "", AnswerKind::verification},
      {"shenma", "302 to a captcha", 302, "/captcha/index?x=1", "", AnswerKind::verification},
      {"shenma", "a check word in the query only", 302, "https://m.sm.cn/s?q=verify", "", AnswerKind::failed},
      {"shenma", "a page asking for the check", 200, "", "<html><p>请输入验证码</p></html>", AnswerKind::verification},
      {"shenma", "人机验证", 200, "", "<html><p>人机验证</p></html>", AnswerKind::verification},
      {"shenma", "访问异常", 200, "", "<html><p>访问异常</p></html>", AnswerKind::verification},
      {"shenma", "results beside the word", 200, "", "<p>验证码</p>" + shenma_block, AnswerKind::result_page},
      {"shenma", "zero results", 200, "", "<div id=\"results\" data-total=\"0\"></div>", AnswerKind::result_page},
      {"shenma", "an empty page", 200, "", "  ", AnswerKind::failed},
      {"shenma", "no answer", 0, "", "", AnswerKind::failed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.engine) + ": " + c.name);
    const SearchEngine* engine = find_engine(c.engine);
    ASSERT_NE(engine, nullptr);
    EXPECT_EQ(engine->classify(c.status, c.location, c.body), c.want);
  }
}

// Keywords arrive in the ANSI coding, hence utf8_to_ansi, and go out percent-encoded as UTF-8 (手机
// becomes %E6%89%8B%E6%9C%BA); a space becomes %20. The first page adds no paging parameter. Both
// phone engines search 50 results deep by default and send an Android user agent, which the
// desktop Baidu engine does not.
TEST(MobileEngines, SearchAddressesAndPhoneHeaders) {
  const SearchEngine& baidu = *find_engine("baidu-mobile");
  const SearchEngine& shenma = *find_engine("shenma");
  ResultPageAsk first;
  ResultPageAsk third;
  third.number = 3;
  // The offset of 17 never reaches the address: Baidu's pn is (3 − 1) × 10 = 20 from number alone,
  // and Shenma sends page=3.
  third.offset = 17;
  EXPECT_EQ(baidu.search_target(utf8_to_ansi("手机"), first), "/s?word=%E6%89%8B%E6%9C%BA");
  EXPECT_EQ(baidu.search_target("a b", third), "/s?word=a%20b&pn=20");
  EXPECT_EQ(shenma.search_target(utf8_to_ansi("手机"), first), "/s?q=%E6%89%8B%E6%9C%BA");
  EXPECT_EQ(shenma.search_target("a", third), "/s?q=a&page=3");
  for (const SearchEngine* engine : {&baidu, &shenma}) {
    EXPECT_EQ(engine->default_depth(), 50);
    EXPECT_NE(engine->user_agent().find("Android"), std::string_view::npos);
  }
  EXPECT_EQ(find_engine("baidu")->user_agent().find("Android"), std::string_view::npos);
}

}  // namespace
}  // namespace korvalo
