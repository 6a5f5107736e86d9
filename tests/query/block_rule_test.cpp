// The block rule on trimmed excerpts of the engine's result pages, one shape
// a fixture, and the site matching and link resolution on top of it.

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "query/engines/baidu_blocks.h"

namespace korvalo {
namespace {

struct Expected {
  std::string id;
  std::string address;
  std::string link;
};

void expect_blocks(const ResultBlocks& read, const std::vector<Expected>& expected) {
  EXPECT_TRUE(read.has_list);
  ASSERT_EQ(read.blocks.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE("block " + std::to_string(i + 1));
    EXPECT_EQ(read.blocks[i].rank, static_cast<int>(i) + 1);
    EXPECT_EQ(read.blocks[i].id, expected[i].id);
    EXPECT_EQ(read.blocks[i].address, expected[i].address);
    EXPECT_EQ(read.blocks[i].link, expected[i].link);
  }
}

// 2015: the hint stands before the list; title links written `href = "…"`;
// organic blocks give their address only as display text (bold words inside,
// cut with "..."); engine-own blocks carry mu.
TEST(BlockRule, Shape2015) {
  const std::string page = R"(<html><head><title>number_百度搜索</title></head><body>
<div class="nums">百度为您找到相关结果约1,000个</div>
<div id="content_left">
<div class="result-op c-container xpath-log"  srcid="85"  fk="number" id="1" tpl="dict3" mu="http://fanyi.baidu.com/#en/zh/number" data-click="{'p1':'1'}">
<h3 class="t"><a href="http://www.baidu.com/link?url=AAA" target="_blank">number_百度翻译</a></h3>
<span class="c-showurl">fanyi.baidu.com</span></div>
<div class="result c-container " id="2" srcid="1599" tpl="se_com_default"  data-click="{'rsv_bdr':'0' }"  >
<h3 class="t"><a
 data-click="{'F':'778717EA'}"
        href = "http://www.baidu.com/link?url=BBB"
		            target="_blank"
		><em>number</em>是什么意思</a></h3><div class="c-abstract">摘要</div>
<div class="f13"><span class="g">www.iciba.com/<b>number</b>/&nbsp;2007-11-27&nbsp;</span><div class="c-tools"></div></div></div>
<div class="result c-container " id="3" srcid="1599" tpl="se_com_default">
<h3 class="t"><a href = "http://www.baidu.com/link?url=CCC" target="_blank">oracle的number</a></h3>
<div class="f13"><span class="g">blog.csdn.net/wyzxg/ar...&nbsp;2012-01-02&nbsp;</span></div></div>
</div>
<div id="rs">相关搜索</div></body></html>)";
  expect_blocks(read_result_blocks(page), {{"1", "http://fanyi.baidu.com/#en/zh/number", "http://www.baidu.com/link?url=AAA"},
                                           {"2", "www.iciba.com/number/", "http://www.baidu.com/link?url=BBB"},
                                           {"3", "blog.csdn.net/wyzxg/ar", "http://www.baidu.com/link?url=CCC"}});
  EXPECT_TRUE(read_result_blocks(page).blocks[1].link_is_redirect);
  EXPECT_EQ(read_result_blocks(page).blocks[1].source, AddressSource::display);
}

// 2019: the right column comes first in the source; the display text is a
// site name, so the address is known only through the link.
TEST(BlockRule, Shape2019) {
  const std::string page = R"(<div id="content_right"><div class="result-op c-container" id="1" mu="http://right.example/"><h3><a href="http://right.example/">right</a></h3></div></div>
<div id="content_left">
<div class="result c-container " id="1" srcid="1599" tpl="se_com_default">
<h3 class="t"><a href="http://www.baidu.com/link?url=LDz7" target="_blank"><em>IP</em>地址_百度百科</a></h3>
<a target="_blank" href="http://www.baidu.com/link?url=LDz7" class="c-showurl" style="text-decoration:none;"><style>.source-icon {width: 14px;}</style><span><img class="source-icon" src="https://img.example/a.jpeg">百度百科</span></a></div>
<div class="result c-container " id="2" srcid="1599" tpl="se_com_default">
<h3 class="t"><a href="http://www.baidu.com/link?url=sfm4" target="_blank">IP地址数据接口</a></h3>
<div class="f13"><a target="_blank" href="http://www.baidu.com/link?url=sfm4" class="c-showurl">https://www.juhe.cn/docs/api/i...&nbsp;</a></div></div>
</div>)";
  const ResultBlocks read = read_result_blocks(page);
  expect_blocks(read, {{"1", "", "http://www.baidu.com/link?url=LDz7"},
                       {"2", "https://www.juhe.cn/docs/api/i", "http://www.baidu.com/link?url=sfm4"}});
  EXPECT_TRUE(read.blocks[0].link_is_redirect);
  EXPECT_EQ(read.blocks[0].source, AddressSource::none);
}

// 2022: list tag with more attributes, start tags over many lines, mu on
// organic blocks (entities in it), blocks nested in a group wrapper with an
// inner c-container, a placeholder mu, the related searches taking an id, and
// a copy of the hint and of a block inside a comment.
TEST(BlockRule, Shape2022) {
  const std::string page = R"(<div id="container"><!--s-data:{"hint1":"百度为您找到相关结果"}
<div id="content_left"><div class="result c-container" id="99" mu="http://comment.example/"></div>-->
<div id="content_left" tabindex="0">
<div class="c-group-wrapper">
  <div class="result-op c-container new-pmd"
            srcid="50352"

            id="1"
            tpl="rel-common-head"
            mu="http://nourl.ubs.baidu.com/50352"
            data-click={"p1":1,"rsv_bdr":"0"}
        ><span class="source-title_2Kkq3 c-color-gray">直播吧</span></div>
  <div class="result-op c-container xpath-log new-pmd"
            srcid="19"
            id="2"
            tpl="news-realtime"
            mu="https://www.baidu.com/s?tn=news&amp;rtt=1&amp;wd=x"
        ><h3 class="c-group-title"><a href="http://www.baidu.com/link?url=Ft27" target="_blank">资讯 </a></h3></div>
</div>
<div class="result c-container xpath-log new-pmd"
            srcid="1599"
            id="3"
            tpl="se_com_default"
            mu="https://news.china.com/a/1.html"
        ><div class="c-container" data-click=""><h3 class="c-title t t tts-title"><a class="
                " href="http://www.baidu.com/link?url=lRfp&amp;wd=" target="_blank">新闻</a></h3></div></div>
<div class="result-op c-container new-pmd"
            srcid="28608"
            id="4"
            tpl="recommend_list"
            mu="http://28608.recommend_list.baidu.com"
        ><div class="c-font-medium c-color-t">大家还在搜</div><a href="/s?wd=x">x</a></div>
<div class="result c-container new-pmd" id="5" srcid="1508" tpl="se_st_single_video_zhanzhang"><h3 class="t"><a href="http://www.baidu.com/link?url=HoB8" target="_blank">视频</a></h3><div class="g" style="margin-top:2px"><span class="c-showurl">3g.163.com/v/video/VKN9EJ4.....</span></div></div>
</div>)";
  expect_blocks(read_result_blocks(page),
                {{"1", "", ""},
                 {"2", "https://www.baidu.com/s?tn=news&rtt=1&wd=x", "http://www.baidu.com/link?url=Ft27"},
                 {"3", "https://news.china.com/a/1.html", "http://www.baidu.com/link?url=lRfp&wd="},
                 {"5", "3g.163.com/v/video/VKN9EJ4", "http://www.baidu.com/link?url=HoB8"}});
}

// 2024: ads inside the list (EC_result with ids 3001-3004, one mid-list with
// an empty id and a baidu.php link, one known only by its 广告 label), AI
// cards without address or link, <style> and <script> between blocks.
TEST(BlockRule, Shape2024) {
  std::string page = R"(<div id="content_left">)";
  for (int id = 3001; id <= 3004; ++id) {
    page += R"(<div class="c-container EC_result new-pmd" data-tuiguang="x" id=")" + std::to_string(id) +
            R"("><h3 class="t"><a href="https://www.baidu.com/baidu.php?url=a0">推广</a></h3><span class="ec-tuiguang">广告</span></div>)";
  }
  page += R"(<style>.result.c-container{margin:0}</style>
<div class="result-op c-container new-pmd" id="1" tpl="ai_agent"><div class="cos-card">AI 回答</div></div>
<script>var t='<div class="result c-container" id="77" mu="http://script.example/">';</script>
<div class="result c-container new-pmd" id="2" tpl="www_index" mu="https://www.example.com/a"><h3 class="t"><a href="http://www.baidu.com/link?url=E2">标题</a></h3></div>
<div class="new-pmd c-container result" id=""><h3 class="t"><a href="http://www.baidu.com/baidu.php?url=mid">推广</a></h3></div>
<div class="result c-container" id="4"><h3 class="t"><a href="http://www.baidu.com/link?url=E4">x</a></h3><div><span class="ec-tag">
  广告 </span></div></div>
<div class="result c-container new-pmd" id="3" mu="https://news.example.org/3"><h3 class="t"><a href="http://www.baidu.com/link?url=E3">广告法</a></h3></div>
</div>)";
  expect_blocks(read_result_blocks(page), {{"1", "", ""},
                                           {"2", "https://www.example.com/a", "http://www.baidu.com/link?url=E2"},
                                           {"3", "https://news.example.org/3", "http://www.baidu.com/link?url=E3"}});
}

// 2026: organic blocks name their source (never a host), the related
// searches carry result-op without c-container, and a right-column block with
// id 1 stands after the list.
TEST(BlockRule, Shape2026) {
  const std::string page = R"(<div id="content_left" tabindex="0">
<div class="result c-container xpath-log new-pmd" srcid="1599" id="1" tpl="www_index" mu="https://www.163.com/dy/article/A.html"><h3 class="c-title t"><a href="http://www.baidu.com/link?url=N1">网易新闻</a></h3><span class="cosc-source-text cos-line-clamp-1">网易</span></div>
<div class="result c-container xpath-log new-pmd" srcid="1599" id="2" tpl="www_index"><h3 class="c-title t"><a href="http://www.baidu.com/link?url=N2">财经</a></h3><span class="cosc-source-text">新浪财经</span></div>
<div id="rs_new" class="result-op new-pmd" tpl="recommend_list"><div class="c-container-x">大家还在搜</div></div>
</div>
<div id="content_right"><div class="result-op c-container cr-content" id="1" mu="http://right.example/"></div></div>)";
  const ResultBlocks read = read_result_blocks(page);
  expect_blocks(read, {{"1", "https://www.163.com/dy/article/A.html", "http://www.baidu.com/link?url=N1"},
                       {"2", "", "http://www.baidu.com/link?url=N2"}});
}

// Health cards write the class in reverse order; some engine-own links are
// relative, some blocks have no title link; href values in single quotes or
// none.
TEST(BlockRule, ClassOrderRelativeLinksAndQuoting) {
  const std::string page = R"(<div id=content_left>
<div class='c-container result' id=1 mu='http://health.example/x?a=1&amp;b=2'><h3 class=t><a href='/sf/vsearch?pd=video&amp;wd=x'>视频</a></h3></div>
<DIV CLASS="c-container  result-op" ID="2"><p>no title link</p></DIV>
<div class="result	c-container" id="3"><h3><a target=_blank href=http://www.baidu.com/link?url=U3>x</a></h3></div>
<div class="result c-containers" id="x1"></div><div class="results c-container" id="x2"></div>
</div>)";
  const ResultBlocks read = read_result_blocks(page);
  expect_blocks(read, {{"1", "http://health.example/x?a=1&b=2", "/sf/vsearch?pd=video&wd=x"},
                       {"2", "", ""},
                       {"3", "", "http://www.baidu.com/link?url=U3"}});
  EXPECT_FALSE(read.blocks[0].link_is_redirect);
  EXPECT_TRUE(read.blocks[2].link_is_redirect);
}

TEST(BlockRule, MuNullMeansNoneAndNestedBlocksAreNotCounted) {
  const std::string page = R"(<div id="content_left">
<div class="result c-container" id="1" mu="null"><div class="result c-container" id="inner" mu="http://inner.example/"></div>
<span class="c-showurl">www.outer.example/</span></div>
<div class="result c-container" id="2" mu="http://a.example/&#x41;&#66;"></div></div>)";
  expect_blocks(read_result_blocks(page), {{"1", "www.outer.example/", ""}, {"2", "http://a.example/AB", ""}});
}

TEST(BlockRule, PagesWithoutAList) {
  for (const std::string& page : {std::string(""), std::string("<title>百度安全验证</title><div id=\"content_right\"></div>"),
                                 std::string("<!-- <div id=\"content_left\"> -->"),
                                 std::string("<script>'<div id=\"content_left\">'</script>")}) {
    const ResultBlocks read = read_result_blocks(page);
    EXPECT_FALSE(read.has_list) << page;
    EXPECT_TRUE(read.blocks.empty());
  }
}

// Cut and broken pages: a list or block that never ends counts as far as it
// came, a cut start tag is no block, a NUL ends the page, and any depth of
// nesting costs no stack.
TEST(BlockRule, MalformedMarkup) {
  const auto started = std::chrono::steady_clock::now();
  const std::string block = R"(<div class="result c-container" id="N" mu="http://n.example/">)";
  EXPECT_EQ(read_result_blocks("<div id=\"content_left\">" + block + "<div><p>text").blocks.size(), 1u);
  EXPECT_EQ(read_result_blocks("<div id=\"content_left\">" + block + "</div>" + block.substr(0, 30)).blocks.size(), 1u);
  EXPECT_EQ(read_result_blocks("<div id=\"content_left\">" + block + "</div><div mu=\"x").blocks.size(), 1u);
  EXPECT_EQ(read_result_blocks("<div id=\"content_left\">" + block + "</div>" + std::string(1, '\0') + block).blocks.size(), 1u);
  EXPECT_EQ(read_result_blocks("<div id=\"content_left\"><style>" + block).blocks.size(), 0u);
  EXPECT_EQ(read_result_blocks("<div id=\"content_left\"><!--" + block).blocks.size(), 0u);

  std::string deep = "<div id=\"content_left\">";
  for (int i = 0; i < 100'000; ++i) deep += "<div>";
  deep += block + "</div>";
  for (int i = 0; i < 100'000; ++i) deep += "</div>";
  deep += "</div>" + block;  // after the list
  EXPECT_EQ(read_result_blocks(deep).blocks.size(), 1u);

  // Long runs of what the reader steps over or decodes stay linear.
  const std::string ampersands = "<div id=\"content_left\"><div class=\"result c-container\" mu=\"" +
                                 std::string(1'000'000, '&') + "\"><span class=\"g\">" + std::string(1'000'000, '&');
  EXPECT_EQ(read_result_blocks(ampersands).blocks.size(), 1u);
  EXPECT_EQ(read_result_blocks("<div id=\"content_left\"><script>" + std::string(1'000'000, '<')).blocks.size(), 0u);

  std::string comments = "<div id=\"content_left\">";
  for (int i = 0; i < 1'000'000; ++i) comments += "<!---->";
  EXPECT_EQ(read_result_blocks(comments + block).blocks.size(), 1u);
  // Linear reading takes about a second at most, even under the sanitizers;
  // on these runs of a million a reader that went back over what it had read
  // would go on for many minutes. The deadline only tells that from a busy
  // machine.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(120));
}

TEST(BlockRule, DisplayAddress) {
  const std::map<std::string, std::string> cases = {
      {"www.iciba.com/number/&nbsp;2007-11-27", "www.iciba.com/number/"},
      {"  https://www.ip.cn/ ", "https://www.ip.cn/"},
      {"dict.hjenglish.com/w/n...", "dict.hjenglish.com/w/n"},
      {"www.yinyuetai.com/vide\xE2\x80\xA6", "www.yinyuetai.com/vide"},
      {"baike.baidu.com/  2014-12-22 ", "baike.baidu.com/"},
      {"zhidao.baidu.com/link?...", "zhidao.baidu.com/link?"},
      {"百度百科", ""},
      {"搜狐网", ""},
      {"2014-12-22", ""},
      {"v1.2", ""},
      {"ftp://files.example.com/", ""},
      {"", ""},
  };
  for (const auto& [text, address] : cases) EXPECT_EQ(display_address(text), address) << text;
}

TEST(BlockRule, SiteMatching) {
  struct Case {
    const char* site;
    const char* address;
    bool matches;
  };
  const Case cases[] = {
      {"example.com", "http://www.example.com/a", true},
      {"example.com", "https://example.com", true},
      {"example.com", "example.com/x", true},
      {"Example.COM", "http://WWW.example.com/", true},
      {"example.com", "http://myexample.com/", false},
      {"example.com", "http://example.com.evil.org/", false},
      {"example.com", "http://www.example.com:8080/", true},
      {"www.example.com", "http://example.com/", false},
      {"example.com/", "http://www.example.com", true},
      {"example.com/blog", "https://www.example.com/blog/post-1", true},
      {"example.com/blog", "https://www.example.com/about", false},
      {"example.com/blog", "https://myexample.com/blog/x", false},
      {"http://example.com", "www.example.com/", true},
      {"", "http://example.com/", false},
  };
  for (const Case& c : cases) EXPECT_EQ(site_matches(c.site, c.address), c.matches) << c.site << " ~ " << c.address;
}

// Three blocks: the first has only a redirect link, the second an address
// from mu, the third a redirect link again.
ResultBlocks three_blocks() {
  return read_result_blocks(R"(<div id="content_left">
<div class="result c-container" id="1"><h3><a href="http://www.baidu.com/link?url=L1">a</a></h3></div>
<div class="result c-container" id="2" mu="https://b.example.org/x"><h3><a href="http://www.baidu.com/link?url=L2">b</a></h3></div>
<div class="result c-container" id="3"><h3><a href="http://www.baidu.com/link?url=L3">c</a></h3></div>
</div>)");
}

TEST(BlockRanking, ResolvesLinksOnlyWhileTheSiteIsUnfoundAndOncePerLink) {
  BlockRanking ranking(three_blocks());
  std::vector<std::string> asked;
  const LinkResolver resolve = [&](std::string_view link) -> std::optional<std::string> {
    asked.emplace_back(link);
    if (link.ends_with("L1")) return "https://www.first.example/p";
    if (link.ends_with("L3")) return "https://third.example.net/";
    return std::nullopt;
  };

  // Without a resolver only the given addresses count.
  EXPECT_EQ(ranking.rank_text("first.example"), "-");
  EXPECT_EQ(ranking.rank_text("b.example.org"), "2");
  EXPECT_TRUE(asked.empty());

  // Found on block 2: only the block before it is resolved.
  EXPECT_EQ(ranking.rank_text("example.org", resolve), "2");
  EXPECT_EQ(asked, std::vector<std::string>{"http://www.baidu.com/link?url=L1"});
  // Block 1 is known now, without asking again.
  const auto first = ranking.rank_of("first.example", resolve);
  EXPECT_EQ(first.rank, 1);
  EXPECT_EQ(first.block, 0u);
  EXPECT_EQ(asked.size(), 1u);
  // Block 3 is asked once, for the site that needs it; never again.
  EXPECT_EQ(ranking.rank_text("third.example.net", resolve), "3");
  EXPECT_EQ(ranking.rank_text("absent.example", resolve), "-");
  EXPECT_EQ(asked.size(), 2u);
  // A site in GB18030 is compared in UTF-8.
  EXPECT_EQ(ranking.rank_text("b.example.org/\xB2\xE2", resolve), "-");
}

TEST(BlockRanking, LandingAddress) {
  BlockRanking ranking(three_blocks());
  int asked = 0;
  const LinkResolver resolve = [&](std::string_view link) -> std::optional<std::string> {
    ++asked;
    if (link.ends_with("L1")) return "https://www.first.example/p";
    return std::nullopt;
  };
  EXPECT_EQ(ranking.landing(1, resolve), "https://b.example.org/x");  // mu: no request
  EXPECT_EQ(asked, 0);
  EXPECT_EQ(ranking.landing(0, resolve), "https://www.first.example/p");
  EXPECT_EQ(ranking.landing(0, resolve), "https://www.first.example/p");
  EXPECT_EQ(ranking.landing(2, resolve), "http://www.baidu.com/link?url=L3");  // resolution failed: the link
  EXPECT_EQ(asked, 2);
  EXPECT_EQ(ranking.landing(2), "http://www.baidu.com/link?url=L3");
}

}  // namespace
}  // namespace korvalo
