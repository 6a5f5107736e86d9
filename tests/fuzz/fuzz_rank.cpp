// The rank rule on arbitrary pages: it must agree with the plain composition
// of the text helpers (the cuts, the presence test, the count and the two
// small cuts of the landing link) on any bytes, rank several sites at once as
// it ranks each alone, and never read out of bounds. Read as a page that
// arrived in UTF-8, the page must rank through FetchedPage exactly as its
// conversion ranks.
//
// Input: the site text, a line feed, then the page.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "query/engines/baidu_fetched_page.h"
#include "query/engines/baidu_rank_rule.h"
#include "text/text.h"

namespace {

using namespace korvalo;

int count_openings(std::string_view prefix) {
  int count = 0;
  for (int at = find_text(prefix, page_marker::kResultOpening, 1, true); at != -1;
       at = find_text(prefix, page_marker::kResultOpening, at + static_cast<int>(page_marker::kResultOpening.size()), true)) {
    ++count;
  }
  return count;
}

void check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const auto line_end = input.find('\n');
  if (line_end == std::string_view::npos) return 0;
  const std::string_view site = input.substr(0, line_end);
  const std::string page(input.substr(line_end + 1));

  const RankPage rank_page(page);
  const Text region = text_between(page, page_marker::kListStart, page_marker::kRegionEnd, 0, true);
  const Text prefix = text_between(page, page_marker::kListStart, site, 0, true);
  const bool present = find_text(region, site, 1, true) != -1;
  const Text rank = present ? std::to_string(count_openings(prefix)) : Text(kNotRanked);

  check(rank_page.region() == region);
  const auto cut = rank_page.cut_prefix(site);
  check(cut.text == prefix);
  check(cut.openings == count_openings(prefix));
  check(rank_page.in_region(site) == present);
  check(rank_page.rank_of(site) == rank);
  const auto ranked = rank_page.ranked_prefix(site);
  check(ranked.has_value() == present);
  check(!ranked || (ranked->text == cut.text && ranked->openings == cut.openings));

  const Text key = Text(page_marker::kIdPrefix) + rank + "\"";
  const Text link = text_between(prefix, key, page_marker::kLinkEnd, 0, true);
  const Text landing = text_between(link, page_marker::kAddressStart, page_marker::kAddressEnd, 1, true);
  check(landing_link(cut.text, rank) == landing);

  // Many sites against one page give each site's own rank, in order.
  const std::vector<Text> sites = {Text(site), Text(site.substr(0, site.size() / 2)), Text(), Text(site.substr(site.empty() ? 0 : 1))};
  const std::vector<Text> ranks = rank_page.ranks_of(sites);
  check(ranks.size() == sites.size());
  for (std::size_t i = 0; i < sites.size(); ++i) check(ranks[i] == rank_page.rank_of(sites[i]));

  // The page as it arrived: every site (ASCII or not) ranks as on the
  // converted page, and the landing link is the converted page's.
  const Text converted = utf8_to_ansi(page);
  const RankPage converted_page(converted);
  FetchedPage fetched(page);
  check(fetched.is_result_page() == converted_page.has_list());
  std::vector<Text> ascii_sites = sites;
  for (Text& s : ascii_sites) {
    for (char& c : s) c = static_cast<char>(c & 0x7F);
  }
  for (const std::vector<Text>* list : {&sites, static_cast<const std::vector<Text>*>(&ascii_sites)}) {
    for (const Text& s : *list) {
      const Text expected = converted_page.rank_of(s);
      check(fetched.rank_of(s) == expected);
      if (expected != kNotRanked) {
        const RankPage& chosen = fetched.for_site(s);
        const Text link = chosen.landing_link(chosen.cut_prefix(s), expected);
        check(link == landing_link(converted_page.cut_prefix(s).text, expected));
      }
    }
  }
  // ASCII sites all rank against one prepared page at once, and a list
  // mixing both kinds ranks each where it belongs.
  check(fetched.for_site("").ranks_of(ascii_sites) == converted_page.ranks_of(ascii_sites));
  std::vector<Text> mixed = sites;
  mixed.insert(mixed.end(), ascii_sites.begin(), ascii_sites.end());
  check(fetched.ranks_of(mixed) == converted_page.ranks_of(mixed));
  return 0;
}
