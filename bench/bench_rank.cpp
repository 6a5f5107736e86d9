// Ranking sites against one result page of the engine, fetch excluded: a
// page of about 1 MB holding 100 results, one site (ranked and absent) and
// twenty sites at once. The plain composition of the text helpers is
// measured beside it for comparison.

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "query/rank_rule.h"
#include "query/text.h"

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

BENCHMARK(BM_RankOneSiteAt57)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RankOneSiteAbsent)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RankTwentySites)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TextHelpersOneSiteAt57)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
