// Ranking sites against one result page of the engine, fetch excluded: a
// page of about 1 MB holding 100 results, one site (ranked and absent) and
// twenty sites at once. The plain composition of the text helpers is
// measured beside it for comparison.
//
// The ConvertAndRank cases take the page as it comes off the wire (UTF-8)
// and rank it as a task does (FetchedPage: ranked on the received bytes, the
// landing link converted), and print their time beside the floor: one memchr
// pass over the same bytes, timed in the same run ("x_floor" is the ratio).
// The BlockRule cases read a generated page of 2024 shape (UTF-8, about
// 1.3 MB: long <style> and <script> pieces, ads inside the list, cards
// without address, start tags over several lines) into its result blocks,
// and rank one site among them.
//
// The BingRead case reads a generated 必应 page of about 300 KB (blocks of
// the 2025–2026 shapes repeated: click-counter links, headings wrapped in
// their link, cards, ads, notices, <link> and <script> inside the list) into
// its result blocks, and prints its time beside the same memchr floor.
//
// The EngineRead cases read a generated page of about 400 KB of the 360
// and of the Sogou markup (their blocks repeated, with style and script
// pieces between them) into its result blocks, beside the memchr floor of
// the same page.
//
// The phone cases read a generated page of 2019 shape of about 1.6 MB for
// 百度移动 (hidden decoys, inner blocks with their own order, transcoder
// links, a style and a script between the results) and for 神马 (data-sc on
// every element inside a block), and the real 百度移动 page of 2019 when the
// pages kept beside the repository are there; each beside its memchr floor.
//
// The WholeConversion cases convert the whole page first, as a task does for
// a site with Chinese characters or a page where a mark composes with an
// ASCII character.

#include <benchmark/benchmark.h>

#include <malloc.h>

#include <algorithm>
#include <ctime>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "query/engines/baidu_blocks.h"
#include "query/engines/baidu_fetched_page.h"
#include "query/engines/baidu_mobile_page.h"
#include "query/engines/baidu_rank_rule.h"
#include "query/engines/bing_page.h"
#include "query/engines/shenma_page.h"
#include "query/result_blocks.h"
#include "query/search_engine.h"
#include "text/text.h"
#include "bench/wire_page.h"

namespace {

using namespace korvalo;

// A GB18030 result page shaped like the engine's, about 1 MB.
const Text& big_page() {
  static const Text page = [] {
    std::string filler;
    const std::string piece = utf8_to_ansi("\xE8\xBF\x99\xE6\x98\xAF\xE4\xB8\x80\xE6\xAE\xB5\xE6\x91\x98\xE8\xA6\x81 ");  // 这是一段摘要
    while (filler.size() < 10'000) filler += piece;
    Text text = "<!DOCTYPE html><html><head><title>kw</title></head><body><div id=\"head\"></div>";
    text += "<div id=\"content_left\">";
    text += "<div class=\"c-container ec-ad\" id=\"top1\"><p>Ad.Example.COM</p></div>";
    for (int n = 1; n <= 100; ++n) {
      const std::string number = std::to_string(n);
      text += "<div class=\"result c-container\" id=\"" + number + "\" srcid=\"1599\"><h3 class=\"t\">";
      text += "<a href=\"http://www.baidu.com/link?url=0a1b2c3d" + number + "\" target=\"_blank\">Title " + number + "</a></h3>";
      text += "<div class=\"c-abstract\">" + filler + "</div><div class=\"f13\"><span class=\"c-showurl\">www.site" +
              number + ".example/</span></div></div>";
    }
    text += "</div><div class=\"nums\">" + utf8_to_ansi("\xE7\x99\xBE\xE5\xBA\xA6\xE4\xB8\xBA\xE6\x82\xA8\xE6\x89\xBE"
                                                         "\xE5\x88\xB0\xE7\x9B\xB8\xE5\x85\xB3\xE7\xBB\x93\xE6\x9E\x9C") +
            "</div></body></html>";
    return text;
  }();
  return page;
}

std::vector<Text> twenty_sites() {
  std::vector<Text> sites;
  for (int n : {1, 7, 13, 25, 38, 50, 64, 77, 90, 100}) sites.push_back("www.site" + std::to_string(n) + ".example/");
  for (int n = 1; n <= 6; ++n) sites.push_back("absent" + std::to_string(n) + ".example");
  sites.push_back("WWW.SITE42.EXAMPLE/");
  sites.push_back("ad.example.com");
  sites.push_back("site99.example");
  sites.push_back("");
  return sites;
}

void rank_one(benchmark::State& state, const Text& site) {
  const Text& page = big_page();
  for (auto _ : state) {
    const RankPage rank_page(page);
    const Text rank = rank_page.rank_of(site);
    Text link;
    if (rank != kNotRanked) link = landing_link(rank_page.cut_prefix(site).text, rank);
    benchmark::DoNotOptimize(rank);
    benchmark::DoNotOptimize(link);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(page.size()));
}

void BM_RankOneSiteAt57(benchmark::State& state) { rank_one(state, "www.site57.example/"); }
void BM_RankOneSiteAbsent(benchmark::State& state) { rank_one(state, "absent.example"); }

void BM_RankTwentySites(benchmark::State& state) {
  const Text& page = big_page();
  const std::vector<Text> sites = twenty_sites();
  for (auto _ : state) {
    const RankPage rank_page(page);
    benchmark::DoNotOptimize(rank_page.ranks_of(sites));
  }
}

// The same rule made of the general text helpers, for comparison.
void BM_TextHelpersOneSiteAt57(benchmark::State& state) {
  const Text& page = big_page();
  const Text site = "www.site57.example/";
  for (auto _ : state) {
    const Text prefix = text_between(page, page_marker::kListStart, site, 0, true);
    const Text region = text_between(page, page_marker::kListStart, page_marker::kRegionEnd, 0, true);
    const int count = count_occurrences(prefix, page_marker::kResultOpening, false);
    const bool present = find_text(region, site, 1, true) != -1;
    benchmark::DoNotOptimize(count);
    benchmark::DoNotOptimize(present);
  }
}

// The page as it comes off the wire: UTF-8, about 1 MB, 100 results.
const std::string& wire_page() {
  static const std::string page = bench::wire_page(1 << 20);
  return page;
}

// The processor time of this thread in microseconds: other processes on a
// busy machine do not count.
double thread_cpu_us() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) * 1e6 + static_cast<double>(now.tv_nsec) / 1e3;
}

// Microseconds of one memchr pass over `bytes` for a byte they do not hold:
// the best of many passes, so that it is the machine's floor.
double memchr_floor_us(const std::string& bytes) {
  double best = 1e9;
  for (int round = 0; round < 200; ++round) {
    const double t0 = thread_cpu_us();
    const void* hit = std::memchr(bytes.data(), '\x01', bytes.size());
    benchmark::DoNotOptimize(hit);
    best = std::min(best, thread_cpu_us() - t0);
  }
  return best;
}

// Ranks the wire page as a task does, the page taken as it arrived
// (`whole_conversion` off) or converted whole first, and reports the time per
// page beside the floor.
template <typename Rank>
void rank_wire_page(benchmark::State& state, bool whole_conversion, Rank rank) {
  // Buffers of a megabyte are kept by the allocator between iterations, as
  // they are in a long run once its thresholds have risen; otherwise every
  // iteration would be timed with the page faults of fresh memory, which on
  // this virtual machine cost more than the work measured.
  mallopt(M_MMAP_THRESHOLD, 64 << 20);
  mallopt(M_TRIM_THRESHOLD, 256 << 20);
  const std::string& page = wire_page();
  const double floor_us = memchr_floor_us(page);
  double total_us = 0;
  for (auto _ : state) {
    std::string body = page;  // a task owns the body it received
    const double t0 = thread_cpu_us();
    if (whole_conversion) {
      const Text text = utf8_to_ansi(body);
      const RankPage rank_page(text);
      rank(rank_page);
    } else {
      FetchedPage fetched(std::move(body));
      rank(fetched.for_site(""));
    }
    total_us += thread_cpu_us() - t0;
  }
  const double per_page = total_us / static_cast<double>(state.iterations());
  state.counters["page_kb"] = static_cast<double>(page.size()) / 1024.0;
  state.counters["page_us"] = per_page;
  state.counters["floor_us"] = floor_us;
  state.counters["x_floor"] = per_page / floor_us;
}

void rank_one_on_wire_page(benchmark::State& state, bool whole_conversion) {
  const Text site = "www.site57.example/";
  rank_wire_page(state, whole_conversion, [&](const RankPage& rank_page) {
    const auto prefix = rank_page.ranked_prefix(site);
    if (!prefix) std::abort();
    const Text rank = std::to_string(prefix->openings);
    const Text link = rank_page.landing_link(*prefix, rank);
    if (rank != "57" || link.empty()) std::abort();
    benchmark::DoNotOptimize(link);
  });
}

void rank_twenty_on_wire_page(benchmark::State& state, bool whole_conversion) {
  const std::vector<Text> sites = twenty_sites();
  rank_wire_page(state, whole_conversion, [&](const RankPage& rank_page) {
    const std::vector<Text> ranks = rank_page.ranks_of(sites);
    if (ranks[0] != "1" || ranks[9] != "100") std::abort();
    benchmark::DoNotOptimize(ranks.data());
  });
}

// Taking the page in: the check that it can be ranked as it arrived, the
// list start and the region end.
void BM_PreparePageAsReceived(benchmark::State& state) {
  rank_wire_page(state, false, [](const RankPage& rank_page) { benchmark::DoNotOptimize(rank_page.region()); });
}

// A UTF-8 result page of 2024 shape, about 1.3 MB.
const std::string& page_2024() {
  static const std::string page = [] {
    std::string style = "<style>";
    while (style.size() < 150'000) style += ".c-container .t a:hover,.result-op>div{margin:0 0 14px;color:#222} ";
    style += "</style>";
    std::string script = "<script>var s='<div class=\\\"result c-container\\\">';";
    while (script.size() < 150'000) script += "if(a<b&&c>d){f('<a href=\\\"x\\\">')}";
    script += "</script>";
    std::string body;
    for (int n = 0; n < 40; ++n) {
      body += "<div class=\"c-row c-gap-top-small\"><span class=\"c-color-text\">\xE8\xBF\x99\xE6\x98\xAF\xE4\xB8\x80"
              "\xE6\xAE\xB5\xE6\x91\x98\xE8\xA6\x81 <em>kw</em> text text text</span><img src=\"https://t.example/i.jpg\" "
              "data-click=\"{&quot;F&quot;:&quot;778717EA&quot;}\"><!--s-text--><i class=\"c-icon\">&#xe627;</i></div>";
    }
    auto block = [&](int id, const std::string& classes, const std::string& mu, const std::string& href) {
      std::string text = "<div class=\"" + classes + "\"\n            srcid=\"1599\"\n            id=\"" +
                         std::to_string(id) + "\"\n            tpl=\"www_index\"\n            mu=\"" + mu +
                         "\"\n            data-click={\"p1\":" + std::to_string(id) + ",\"rsv_bdr\":\"0\"}\n        >";
      text += "<div class=\"c-container\" data-click=\"\"><h3 class=\"c-title t t tts-title\"><a class=\"\n   \" href=\"" +
              href + "\" target=\"_blank\">Title " + std::to_string(id) + "</a></h3>";
      text += body + "<span class=\"cosc-source-text\">\xE7\xBD\x91\xE6\x98\x93</span></div></div>\n";
      return text;
    };
    std::string text = "<!DOCTYPE html><html><head><title>kw_\xE7\x99\xBE\xE5\xBA\xA6\xE6\x90\x9C\xE7\xB4\xA2</title>" +
                       style + script + "</head><body><div id=\"wrapper\"><div id=\"container\">";
    text += "<span class=\"hint\">\xE7\x99\xBE\xE5\xBA\xA6\xE4\xB8\xBA\xE6\x82\xA8\xE6\x89\xBE\xE5\x88\xB0"
            "\xE4\xBB\xA5\xE4\xB8\x8B\xE7\xBB\x93\xE6\x9E\x9C</span>";
    text += "<div id=\"content_left\" tabindex=\"0\">";
    for (int id = 3001; id <= 3004; ++id) {
      text += block(id, "c-container EC_result new-pmd", "", "https://www.baidu.com/baidu.php?url=ad" + std::to_string(id));
    }
    text += "<div class=\"result-op c-container new-pmd\" id=\"1\" tpl=\"ai_agent\">" + body + "</div>";
    for (int n = 2; n <= 50; ++n) {
      if (n % 10 == 0) text += style.substr(0, 5'000) + "</style>" + script.substr(0, 5'000) + "</script>";
      if (n == 25) text += block(0, "c-container result EC_result", "", "https://www.baidu.com/baidu.php?url=mid");
      text += block(n, "result c-container xpath-log new-pmd", "https://www.site" + std::to_string(n) + ".example/a?b=1&amp;c=2",
                    "http://www.baidu.com/link?url=0a1b2c3d" + std::to_string(n));
    }
    text += "<div id=\"rs_new\" class=\"result-op new-pmd\" tpl=\"recommend_list\">" + body + "</div>";
    text += "</div><div id=\"content_right\"><div class=\"result-op c-container cr-content\" id=\"1\"></div></div>";
    while (text.size() < 1'300'000) text += "<div class=\"foot\"><a href=\"/s?wd=x\">x</a></div>";
    text += "</div></div></body></html>";
    return text;
  }();
  return page;
}

void BM_BlockRuleRead2024(benchmark::State& state) {
  const std::string& page = page_2024();
  std::size_t blocks = 0;
  for (auto _ : state) {
    const ResultBlocks read = read_result_blocks(page);
    blocks = read.blocks.size();
    benchmark::DoNotOptimize(blocks);
  }
  state.counters["blocks"] = static_cast<double>(blocks);
  state.counters["MB"] = static_cast<double>(page.size()) / 1e6;
}

void BM_BlockRuleRankOneSite2024(benchmark::State& state) {
  const std::string& page = page_2024();
  for (auto _ : state) {
    BlockRanking ranking(read_result_blocks(page));
    benchmark::DoNotOptimize(ranking.rank_text("site49.example"));
  }
}

// A UTF-8 result page of 必应, about 300 KB.
const std::string& bing_page() {
  static const std::string page = [] {
    std::string style = "<style>";
    while (style.size() < 40'000) style += "#b_results>li.b_algo h2 a,.b_caption p{margin:0 0 4px;color:#1a0dab} ";
    style += "</style>";
    std::string script = "<script type=\"text/javascript\">//<![CDATA[\n";
    while (script.size() < 40'000) script += "_w.sched=_w.sched||function(){if(a<b&&c>d){f('<li class=\"b_algo\">')}};";
    script += "\n//]]></script>";
    const std::string css_links =
        "<link rel=\"stylesheet\" href=\"https://r.bing.com/rs/4c/bX/cc,nc/-G_YKFrphkyl83D0HTgpMefXo7c.css?or=n\" "
        "type=\"text/css\"/><link rel=\"stylesheet\" href=\"/rp/HR6EOv-MPnoSToImfYAf4HLOTsE.gz.css\" type=\"text/css\"/>";
    auto algo = [&](int n) {
      const std::string number = std::to_string(n);
      const std::string target = "https://www.site" + number + ".example/question/" + number;
      const std::string href = n % 2 == 0
          ? "https://www.bing.com/ck/a?!&amp;&amp;p=9bf1fc725a9ed10b2942a339bf14d057f5b1290d3c5206289d60b64f08d323b6JmltdHM9MTc0&amp;"
            "ptn=3&amp;ver=2&amp;hsh=4&amp;fclid=2c841ad0-e929-6451-2df7-0f79e86665b5&amp;psq=hi&amp;u=a1aHR0cHM6Ly93d3cuemhpaHUuY29tL3F1ZXN0aW9uLzIxOTQ5OTQ4&amp;ntb=1"
          : target;
      std::string text = "<li class=\"b_algo\" data-id iid=SERP." + number + ">" + css_links;
      text += "<div class=\"b_tpcn\"><a class=\"tilk\" aria-label=\"site\" href=\"" + href + "\" h=\"ID=SERP,5255.1\">"
              "<div class=\"tpic\"><div class=\"wr_fav\"><img role=\"presentation\" src=\"data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAACAAAAAgCAMAAABEpIrGAAAAk1BMVEX\"/>"
              "</div></div><div class=\"tptxt\"><div class=\"tptt\">site</div><div class=\"tpmeta\"><div class=\"b_attribution\">"
              "<cite>https://www.site" + number + ".example &#8250; question</cite></div></div></div></a></div>";
      text += "<div class=\"b_algoheader\"><a target=\"_blank\" href=\"" + href + "\" h=\"ID=SERP,5256.1\"><h2 class=\"\">"
              "\xE6\x89\x93\xE6\x8B\x9B\xE5\x91\xBC Hello <strong>hi</strong> " + number + "</h2></a></div>";
      text += "<div class=\"b_caption\"><p class=\"b_lineclamp2\">";
      for (int i = 0; i < 12; ++i) text += "\xE8\xBF\x99\xE6\x98\xAF\xE4\xB8\x80\xE6\xAE\xB5\xE6\x91\x98\xE8\xA6\x81 <strong>hi</strong> text &middot; ";
      text += "</p></div><ul class=\"b_vList\"><li><a href=\"" + target + "/a\">a</a></li><li><a href=\"" + target + "/b\">b</a></li></ul></li>";
      return text;
    };
    std::string text = "<!DOCTYPE html><html dir=\"ltr\" lang=\"zh\"><head><meta content=\"text/html; charset=utf-8\" "
                       "http-equiv=\"content-type\"/><title>hi - \xE6\x90\x9C\xE7\xB4\xA2</title>" + style + script +
                       "</head><body><header id=\"b_header\"><form action=\"/search\"><input name=\"q\" value=\"hi\"></form></header>"
                       "<main aria-label=\"Search Results\"><ol id=\"b_results\" class=\"\">";
    text += "<li class=\"b_ad b_adTop\"><ul><li><div class=\"sb_add\"><h2><a href=\"https://www.bing.com/aclick?ld=e3\">Ad</a></h2></div></li></ul></li>";
    text += "<li class=\"b_ans b_top\"><div class=\"b_tpcn\"></div><h2><a href=\"https://baike.example/item/hi\">hi</a></h2></li>";
    int n = 1;
    while (text.size() < 250'000) {
      text += algo(n++);
      if (n % 10 == 0) {
        text += "<li class=\"b_ans b_mop b_imgans\"><h2><a href=\"/images/search?q=hi&amp;FORM=IQFRBA\">Images</a></h2></li>";
        text += script.substr(0, 2'000) + "</script>";
      }
    }
    text += "<li class=\"b_ans\"><div class=\"b_rs\"><h2>\xE7\x9B\xB8\xE5\x85\xB3\xE6\x90\x9C\xE7\xB4\xA2</h2><ul class=\"b_vList\">"
            "<li><a href=\"/search?q=hi+1&amp;FORM=QSRE1\">hi 1</a></li></ul></div></li>";
    text += css_links + script.substr(0, 3'000) + "</script><li class=\"b_msg b_canvas\">notice</li>"
            "<li class=\"b_pag\"><nav><ul class=\"sb_pagF\"><li><a href=\"/search?q=hi&amp;first=11\">2</a></li></ul></nav></li></ol></main>";
    while (text.size() < 300'000) text += "<footer><a href=\"/search?q=x\">x</a></footer>";
    text += "</body></html>";
    return text;
  }();
  return page;
}

// A page of the engine's markup of about 400 KB: `head`, then `block(n)`
// for n = 1.. with a style and a script piece every tenth block until the
// size, then `tail`.
template <typename Block>
std::string engine_page(const std::string& head, Block block, const std::string& tail) {
  std::string text = "<!DOCTYPE html><html><head><style>" + std::string(20'000, ' ') + "</style></head><body>" + head;
  for (int n = 1; text.size() < 400'000; ++n) {
    if (n % 10 == 0) {
      text += "<style>.r" + std::to_string(n) + "{color:#333}" + std::string(3'000, ' ') + "</style><script>var a" +
              std::to_string(n) + "='<li class=\"res-list\"><div class=\"results\">';" + std::string(3'000, ' ') +
              "</script>";
    }
    text += block(n);
  }
  return text + tail + "</body></html>";
}

const std::string& so360_page() {
  static const std::string page = engine_page(
      "<ul id=\"e_idea_pp\" class=\"e_result\"><li><a href=\"https://e.so.com/search/eclk?p=1\">ad</a></li></ul>"
      "<div id=\"main\"><ul class=\"result\">",
      [](int n) {
        const std::string site = "www.site" + std::to_string(n) + ".example";
        return "<li class=\"res-list\"><h3 class=\"res-title \"><a href=\"https://www.so.com/link?m=a7uusHeAHlREQhaiqZokX8Lk" +
               std::to_string(n) + "\" rel=\"noopener\" data-mdurl=\"https://" + site +
               "/page.html\" data-res='{\"pos\":" + std::to_string(n) +
               ",\"m\":\"abc\"}' target=\"_blank\">title <em>keyword</em> of result " + std::to_string(n) +
               "</a></h3><div class=\"res-rich so-rich-news clearfix\"><div class=\"res-comm-con\"><p class=\"res-desc\">" +
               std::string(600, 'x') + "</p><p class=\"g-linkinfo\"><cite>" + site +
               "</cite><span>2020-01-25</span></p></div></div></li>";
      },
      "</ul></div>");
  return page;
}

const std::string& sogou_page() {
  static const std::string page = engine_page(
      "<div id=\"main\"><div class=\"results\">",
      [](int n) {
        const std::string site = "www.site" + std::to_string(n) + ".example";
        return "<!-- a --><div class=\"vrwrap\" id=\"sogou_vr_30000000_" + std::to_string(n) +
               "\"><h3 class=\"vr-title\"><a id=\"sogou_vr_30000000_title_" + std::to_string(n) +
               "\" target=\"_blank\" href=\"/link?url=hedJjaC291ObqPUCEo1zMuraEuczo" + std::to_string(n) +
               "\">title <em>keyword</em></a></h3><div class=\"text-layout\"><p class=\"star-wiki\">" +
               std::string(600, 'x') + "</p></div><div class=\"citeurl\"><span>name</span><span>" + site +
               "/pa...</span><span class=\"cite-date\">- 2023-11-8</span></div><div class=\"r-sech ext_query\" "
               "style=\"display:none\" data-url=\"https://" + site + "/page?a=1&amp;b=2\"data-hint=\"sugg\"></div></div><!-- z -->";
      },
      "</div></div>");
  return page;
}

// The reader's time per page (this thread's processor time) beside the floor.
void read_engine_page(benchmark::State& state, const char* id, const std::string& page) {
  const SearchEngine& engine = *find_engine(id);
  const double floor_us = memchr_floor_us(page);
  double total_us = 0;
  std::size_t blocks = 0;
  for (auto _ : state) {
    const double t0 = thread_cpu_us();
    const ResultBlocks read = engine.read_page(page);
    total_us += thread_cpu_us() - t0;
    blocks = read.blocks.size();
    benchmark::DoNotOptimize(blocks);
  }
  const double per_page = total_us / static_cast<double>(state.iterations());
  state.counters["blocks"] = static_cast<double>(blocks);
  state.counters["page_kb"] = static_cast<double>(page.size()) / 1024.0;
  state.counters["page_us"] = per_page;
  state.counters["floor_us"] = floor_us;
  state.counters["x_floor"] = per_page / floor_us;
}

void BM_EngineRead360(benchmark::State& state) { read_engine_page(state, "360", so360_page()); }
void BM_EngineReadSogou(benchmark::State& state) { read_engine_page(state, "sogou", sogou_page()); }
void BM_BingRead(benchmark::State& state) {
  const std::string& page = bing_page();
  const ResultBlocks read = read_bing_blocks(page);
  if (!read.has_list || read.blocks.size() < 50) std::abort();  // the page is read whole
  read_engine_page(state, "bing", page);
}

// A phone page of 2019 of about 1.6 MB: `block(n)` for n = 1.. with a style
// and a script piece every block (the phone pages carry their styles and
// scripts between the results) until the size.
template <typename Block>
std::string phone_page(const std::string& head, Block block, const std::string& tail) {
  std::string text = "<!DOCTYPE html><html><head><style>" + std::string(60'000, ' ') + "</style></head><body>" + head;
  for (int n = 1; text.size() < 1'600'000; ++n) {
    text += "<style>.c" + std::to_string(n) + "{margin:0}" + std::string(2'000, ' ') + "</style><script>A.init(" +
            std::to_string(n) + ",'<div class=\"result\" order=\"1\">');" + std::string(2'000, ' ') + "</script>";
    text += block(n);
  }
  return text + tail + "</body></html>";
}

const std::string& baidu_mobile_page() {
  static const std::string page = phone_page(
      "<div id=\"page\"><div id=\"results\" class=\"results\">",
      [](int n) {
        const std::string site = "www.site" + std::to_string(n) + ".example";
        const std::string tc = "https://m.baidu.com/from=0/bd_page_type=1/ssid=0/uid=0/pu=usm%400%2Csz%401320_2001/"
                               "baiduid=9387752676E10D7717D016CE80CE6A6F/w=20_10_/t=iphone/l=1/tc?ref=www_iphone&amp;"
                               "lid=11509048080438693929&amp;order=" + std::to_string(n) + "&amp;sec=40898";
        return "<div class=\"result c-result wnor-honey-jar\" style=\"display: none!important;\"><div class=\"c-container\">"
               "<a href=\"" + tc + "&amp;honeyJar=1\" class=\"c-blocka\"><h3 class=\"c-title\">decoy</h3></a></div></div>"
               "<div class=\"c-result result\" srcid=\"www_normal\" new_srcid=\"1599\" order=\"" + std::to_string(n) +
               "\" tpl=\"www_normal\" data-log=\"{'fm':'alop','ensrcid':'www_normal','order':'" + std::to_string(n) +
               "','mu':'http://" + site + "/page.html'}\"><div class=\"c-result-content\"><article class=\"c-container\" "
               "order=\"" + std::to_string(n) + "\" rl-link-href=\"" + tc + "\"><a href=\"" + tc +
               "\" class=\"c-blocka\"><h3 class=\"c-title c-gap-top-small\">title <em>keyword</em></h3></a>"
               "<div class=\"c-row c-abstract\"><div class=\"c-span12\">" + std::string(9'000, 'x') +
               "</div></div><div class=\"c-showurl c-line-clamp1\"><span class=\"c-showurl c-footer-showurl\">" + site +
               "6月5日</span></div></article></div></div>";
      },
      "</div></div>");
  return page;
}

const std::string& shenma_page() {
  static const std::string page = phone_page(
      "<section id=\"main\"><div id=\"results\" class=\"c-theme-olympic\" data-total=\"125212\">",
      [](int n) {
        const std::string site = "www.site" + std::to_string(n) + ".example";
        std::string block = "<div id=\"sc_structure_web_info_1_" + std::to_string(n) +
                            "\" class=\"sc c-container\" data-sc='{\"cid\":\"9\",\"pg\":\"1\",\"hid\":\"8c4ca4d9f0b52533911565ff89fd2c83\","
                            "\"qt\":\"1562036243\",\"q\":\"%E9%83%91%E5%B7%9E\",\"ads\":null,\"l\":3,\"sc\":\"structure_web_info\",\"ps\":" +
                            std::to_string(n) + ",\"pos\":\"1_" + std::to_string(n) + "\"}' data-reco>";
        for (int i = 0; i < 12; ++i) {
          block += "<div class=\"c-paragraph--v1_0_0 c-flex c-font-darker\"  data-sc='{\"sc_meta\":\"sc_cmp:d1\"}'  >" +
                   std::string(700, 'x') + "</div>";
        }
        block += "<a href=\"https://m.sm.cn/api/rest?method=x&amp;q=a\" class=\"c-header-inner\" data-sc='{\"sc_meta\":\"sc_cmp:c1\"}'>t</a>"
                 "<a href=\"http://" + site + "/p.html\" class=\"c-block\" data-sc='{\"sc_meta\":\"sc_cmp:j6\"}' data-log='1' "
                 "data-recoorgi='http://" + site + "/p.html'>t</a></div>";
        return block;
      },
      "</div></section>");
  return page;
}

void BM_BaiduMobileRead2019(benchmark::State& state) {
  if (baidu_mobile_page().size() < 1'600'000 || read_baidu_mobile_page(baidu_mobile_page()).blocks.size() < 100) {
    std::abort();  // the page is read whole
  }
  read_engine_page(state, "baidu-mobile", baidu_mobile_page());
}
void BM_ShenmaRead2019(benchmark::State& state) {
  if (shenma_page().size() < 1'600'000 || read_shenma_page(shenma_page()).blocks.size() < 100) std::abort();
  read_engine_page(state, "shenma", shenma_page());
}
// The real page of 2019 kept beside the repository, when it is there.
void BM_BaiduMobileReadRealPage2019(benchmark::State& state) {
  const char* dir = std::getenv("KORVALO_PAGES_DIR");
  static const std::string page = [&] {
    std::ifstream in(std::string(dir && *dir ? dir : "../shared/pages") + "/baidu-m-2019-b.html", std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }();
  if (page.empty()) {
    state.SkipWithError("no real pages (KORVALO_PAGES_DIR)");
    return;
  }
  read_engine_page(state, "baidu-mobile", page);
}

void BM_ConvertAndRankOneSite(benchmark::State& state) { rank_one_on_wire_page(state, false); }
void BM_ConvertAndRankTwentySites(benchmark::State& state) { rank_twenty_on_wire_page(state, false); }
void BM_WholeConversionOneSite(benchmark::State& state) { rank_one_on_wire_page(state, true); }
void BM_WholeConversionTwentySites(benchmark::State& state) { rank_twenty_on_wire_page(state, true); }

BENCHMARK(BM_RankOneSiteAt57)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RankOneSiteAbsent)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RankTwentySites)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TextHelpersOneSiteAt57)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PreparePageAsReceived)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ConvertAndRankOneSite)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ConvertAndRankTwentySites)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_WholeConversionOneSite)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_WholeConversionTwentySites)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BlockRuleRead2024)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BlockRuleRankOneSite2024)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_EngineRead360)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_EngineReadSogou)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BingRead)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BaiduMobileRead2019)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ShenmaRead2019)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BaiduMobileReadRealPage2019)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
