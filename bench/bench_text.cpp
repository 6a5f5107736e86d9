// The text helpers on the sizes the program meets: a 1 MB result page
// converted and searched, and a keyword box of 100,000 lines.

#include <benchmark/benchmark.h>

#include <string>

#include "text/text.h"
#include "run/keyword_list.h"

namespace {

using namespace korvalo;

// A UTF-8 page of about `size` bytes shaped like the engine's result pages;
// `chinese_blocks` snippets of Chinese text per result set how much of it is
// beyond ASCII.
std::string result_page(std::size_t size, int chinese_blocks) {
  // The page opens with the head, a non-ASCII title and the results container that each loop pass
  // appends into.
  std::string page = "<html><head><meta charset=\"utf-8\"><title>\u5173\u952e\u8bcd_\u767e\u5ea6\u641c\u7d22</title></head>"
                     "<body><div id=\"content_left\">";
  // Whole result blocks are appended until the page reaches `size`, so it overshoots by up to one
  // block plus the closing tail. `n` counts results from 1 and gives each a distinct id, link and
  // site name.
  for (int n = 1; page.size() < size; ++n) {
    const std::string id = std::to_string(n);
    page += "<div class=\"result c-container\" id=\"" + id + "\" srcid=\"1599\" tpl=\"se_com_default\">";
    page += "<h3 class=\"t\"><a data-click=\"{'F':'778317EA','T':'1','y':'EFBCEFBC'}\" href=\"http://www.baidu.com/link?url=";
    page += "Hx6Yb3uVfGt2kPqR9sLmZc" + id + "\" target=\"_blank\">\u6d4b\u8bd5\u6807\u9898 " + id + " - \u793a\u4f8b\u7f51\u7ad9</a></h3>";
    page += "<div class=\"c-abstract\">";
    // With `chinese_blocks` at 8 rather than 1, the same non-ASCII snippet repeats eight times per
    // abstract, so a larger share of each result's bytes lies beyond ASCII.
    for (int k = 0; k < chinese_blocks; ++k) {
      page += "\u8fd9\u662f\u4e00\u6bb5\u5173\u4e8e\u5173\u952e\u8bcd\u7684\u6458\u8981\uff0c\u5305\u542b\u4e00\u4e9b\u4e2d\u6587\u6587\u5b57\u3002";
    }
    page += "</div><div class=\"f13\"><a target=\"_blank\" href=\"http://www.baidu.com/link?url=Hx6Yb3uVfGt2kPqR9sLmZc\" "
            "class=\"c-showurl\" style=\"text-decoration:none;\">www.site" + id + ".example/page.html</a></div></div>\n";
  }
  // The tail is added once after the loop, so it is not counted in the loop's size check.
  page += "</div><div class=\"nums\">\u767e\u5ea6\u4e3a\u60a8\u627e\u5230\u76f8\u5173\u7ed3\u679c\u7ea6100,000,000\u4e2a</div></body></html>";
  return page;
}

// 1 << 20 is 1,048,576 bytes.
constexpr std::size_t kPageSize = 1 << 20;

void page_arguments(benchmark::internal::Benchmark* bench) {
  // Every page benchmark runs twice, with 1 and with 8 snippets per result.
  bench->Arg(1)->Arg(8)->ArgName("chinese_blocks")->Unit(benchmark::kMicrosecond);
}

void BM_Utf8PageToGb18030(benchmark::State& state) {
  // The page is built before the timing loop, so only the conversion is timed.
  const std::string page = result_page(kPageSize, static_cast<int>(state.range(0)));
  for (auto _ : state) {
    Text text = utf8_to_ansi(page);
    benchmark::DoNotOptimize(text);
  }
  // Throughput is measured against the UTF-8 input's size.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * page.size()));
}
BENCHMARK(BM_Utf8PageToGb18030)->Apply(page_arguments);

void BM_CountResultOpenings(benchmark::State& state) {
  // Converted once up front: the search runs on converted text, as the program meets it.
  const Text page = utf8_to_ansi(result_page(kPageSize, static_cast<int>(state.range(0))));
  int count = 0;
  for (auto _ : state) {
    // The pattern matches once per result opening (`class="result c-container"`), so the counter
    // reports how many results fit in the page at each snippet count.
    count = count_occurrences(page, "class=\"result");
    benchmark::DoNotOptimize(count);
  }
  state.counters["openings"] = count;
  // The bytes counted here are those of the converted page.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * page.size()));
}
BENCHMARK(BM_CountResultOpenings)->Apply(page_arguments);

// The same count through the expression engine, for comparison.
void BM_CountResultOpeningsByExpression(benchmark::State& state) {
  const Text page = utf8_to_ansi(result_page(kPageSize, static_cast<int>(state.range(0))));
  for (auto _ : state) {
    int count = count_occurrences_by_expression(page, "class=\"result");
    benchmark::DoNotOptimize(count);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * page.size()));
}
BENCHMARK(BM_CountResultOpeningsByExpression)->Apply(page_arguments);

// The site presence test: a domain searched in any letter case, not found.
void BM_FindDomainIgnoringCase(benchmark::State& state) {
  const Text page = utf8_to_ansi(result_page(kPageSize, static_cast<int>(state.range(0))));
  for (auto _ : state) {
    // The domain never occurs in the page, so every call scans to the end. Per the comment above,
    // the last argument asks for a match in any letter case.
    int position = find_text(page, "www.absent-site.example", 1, true);
    benchmark::DoNotOptimize(position);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * page.size()));
}
BENCHMARK(BM_FindDomainIgnoringCase)->Apply(page_arguments);

void BM_GbPageToUtf8(benchmark::State& state) {
  const Text page = utf8_to_ansi(result_page(kPageSize, static_cast<int>(state.range(0))));
  for (auto _ : state) {
    std::string utf8 = ansi_to_utf8(page);
    benchmark::DoNotOptimize(utf8);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * page.size()));
}
BENCHMARK(BM_GbPageToUtf8)->Apply(page_arguments);

// A keyword box of 100,000 lines with a blank line every tenth one.
void BM_CleanAndSplitKeywords(benchmark::State& state) {
  // The box starts with an empty line, so cleaning also meets a leading blank.
  Text box = "\r\n";
  for (int n = 0; n < 100000; ++n) {
    // Each line is a converted non-ASCII prefix plus ASCII text and a number, ended by CRLF.
    box += utf8_to_ansi("\u5173\u952e\u8bcd") + " keyword " + std::to_string(n) + "\r\n";
    // After n = 9, 19, 29 and so on, a two-space line is added, 10,000 of them in all.
    if (n % 10 == 9) box += "  \r\n";
  }
  std::size_t rows = 0;
  for (auto _ : state) {
    // Both the cleaning and the splitting are inside the timed loop.
    const std::vector<Text> pieces = split_lines(clean_keyword_text(box));
    rows = pieces.size();
    benchmark::DoNotOptimize(pieces.data());
  }
  // The row count shows how many lines survive cleaning and splitting.
  state.counters["rows"] = static_cast<double>(rows);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * box.size()));
}
BENCHMARK(BM_CleanAndSplitKeywords)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
