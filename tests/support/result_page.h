#pragma once
// Result pages shaped like the search engine's, built from a description.
//
// The page is UTF-8 HTML, as the engine sends it:
//
//   <div id="head">…texts before the list…</div>
//   <div id="content_left">
//     <div class="c-container ec-ad" id="top1">…a block above the results…</div>
//     <div class="result c-container" id="1" …><h3 class="t">
//       <a href="http://HOST/link?url=TOKEN" target="_blank">title</a></h3>
//       <div class="c-abstract">snippet</div><div class="f13"><span class="c-showurl">shown address</span></div></div>
//     …
//   </div>
//   <div class="nums">百度为您找到相关结果约1,000,000个</div>
//   …texts after the region end…
//
// Today's shape (ResultPageSpec::list_attributes set, region_end off): the
// list opens `<div id="content_left" ATTRIBUTES>`, no hint follows it, blocks
// may carry `mu`, ads stand inside the list (`EC_result`, a /baidu.php link,
// the label 广告) and take no place among the results.
//
// A title link either goes through the engine's redirect (/link?url=TOKEN,
// TOKEN being the landing address in hex, so that the address itself does
// not show in the page) or is a plain address (/plain?url=TOKEN) that
// answers without a redirect.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace korvalo::test {

// One organic result.
struct ResultBlock {
  std::string shown;    // the displayed address, e.g. "www.example.com/a.html" (usually holds the domain)
  std::string landing;  // where the title link leads (the redirect's Location); "" for none
  bool plain_link = false;  // the title link answers without a redirect
  std::string css_class = "result c-container";  // "result-op c-container", "RESULT", … to vary the opening
  std::string title;    // "" gives a title made of the position
  std::string snippet;  // extra text of the block
  std::string mu;       // the block's `mu` attribute; "" writes none
  bool relative_link = false;  // the title link is written "/link?url=…", relative to the engine
  bool ad = false;      // an ad inside the list: no place among the results
};

struct ResultPageSpec {
  std::vector<std::string> before_list;    // texts before the list start
  std::vector<std::string> above_results;  // blocks inside the list above the first result (no result class)
  std::vector<ResultBlock> results;        // the organic results, positions from 1
  std::vector<std::string> after_region;   // texts after the region end
  bool list_start = true;                  // write the list-start marker
  bool region_end = true;                  // write "百度为您找到相关结果约…"
  std::size_t filler_bytes = 0;            // Chinese filler added to every snippet (page size)
  std::string list_attributes;             // e.g. " tabindex=\"0\"": written in the list's start tag
  int first_position = 1;                  // the id of the first result (pages after the first)
};

// The page for `keyword` (UTF-8); title links point at `engine_host`
// (host or host:port).
std::string build_result_page(const ResultPageSpec& layout, std::string_view keyword, std::string_view engine_host);

// The token of a landing address in a title link, and back ("" when the
// token is not well formed).
std::string landing_token(std::string_view landing);
std::string landing_from_token(std::string_view token);

// A page layout with `count` results on example hosts "www.siteN.example"
// (N = 1…count), each landing on "http://www.siteN.example/landing".
ResultPageSpec numbered_results(int count, std::size_t filler_bytes = 0);

// numbered_results in today's shape (see above): results `first` … `first +
// count - 1` on "www.siteN.example", each with `mu` when `with_mu`, else
// with a site name for display text, so that only the link tells the address.
ResultPageSpec todays_results(int count, int first = 1, bool with_mu = true);

}  // namespace korvalo::test
