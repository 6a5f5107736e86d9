#include "query/rank_rule.h"

#include <algorithm>
#include <cstring>

#include "query/text_gb18030.h"

namespace korvalo {
namespace {

constexpr std::size_t npos = std::string_view::npos;

std::string_view up_to_nul(std::string_view text) {
  const auto nul = text.find('\0');
  return nul == npos ? text : text.substr(0, nul);
}

// `at` begins a character when the run of bytes of 0x80 and above right
// before it has even length: the byte before such a run always ends a
// character (a single byte, or the second byte of a pair), so the run itself
// starts on a character and is made of whole pairs up to `at` or not.
// Holds in any text whose start begins a character.
bool begins_character(std::string_view text, std::size_t at) {
  std::size_t run = 0;
  while (run < at && static_cast<unsigned char>(text[at - 1 - run]) >= 0x80) ++run;
  return run % 2 == 0;
}

// The first occurrence of `sought` (not empty) that begins a character of
// `text` and lies inside [from, end), or npos. With `ignore_case` the ASCII
// letters are folded. The candidates come from the vectorised byte search,
// which skips the many bytes of markup and script that only share the first
// byte of `sought`.
std::size_t find_in(std::string_view text, std::string_view sought, std::size_t from, std::size_t end,
                    bool ignore_case = false) {
  const std::string_view window = text.substr(0, end);
  for (std::size_t at = gb18030::find_bytes(window, from, sought, ignore_case); at != npos;
       at = gb18030::find_bytes(window, at + 1, sought, ignore_case)) {
    if (begins_character(text, at)) return at;
  }
  return npos;
}

std::size_t find_in_any_case(std::string_view text, std::string_view sought, std::size_t from, std::size_t end) {
  return find_in(text, sought, from, end, true);
}

// The openings (page offsets, rising) that end at or before `at`.
int openings_before(const std::vector<std::size_t>& openings, std::size_t at) {
  const auto inside = std::upper_bound(openings.begin(), openings.end(), at, [](std::size_t limit, std::size_t opening) {
    return limit < opening + page_marker::kResultOpening.size();
  });
  return static_cast<int>(inside - openings.begin());
}

}  // namespace

RankPage::RankPage(std::string_view page) : page_(up_to_nul(page)) {
  using namespace page_marker;
  const std::size_t list_start = find_in(page_, kListStart, 0, page_.size());
  if (list_start == npos) return;
  list_body_ = list_start + kListStart.size();

  const std::size_t region_end = find_in(page_, kRegionEnd, list_body_, page_.size());
  if (region_end != npos) region_ = page_.substr(list_body_, region_end - list_body_);

  for (std::size_t from = list_body_;;) {
    const std::size_t at = find_in_any_case(page_, kResultOpening, from, page_.size());
    if (at == npos) break;
    openings_.push_back(at);
    from = at + kResultOpening.size();  // an opening cannot overlap itself
  }
}

RankPage::Prefix RankPage::cut_prefix(std::string_view site_text) const {
  // The site is the back marker of a cut, so a quote token in it stands for
  // a quotation mark, as in every cut.
  const Text site = replace_quote_token(up_to_nul(site_text));
  if (list_body_ == npos || site.empty()) return {};
  const std::size_t at = find_in(page_, site, list_body_, page_.size());
  if (at == npos) return {};
  // Openings that end at or before the site's occurrence lie inside the prefix.
  return {page_.substr(list_body_, at - list_body_), openings_before(openings_, at)};
}

bool RankPage::in_region(std::string_view site) const {
  site = up_to_nul(site);
  if (region_.empty()) return false;
  if (site.empty()) return true;
  return find_in_any_case(region_, site, 0, region_.size()) != npos;
}

Text RankPage::rank_of(std::string_view site_text) const {
  const std::string_view site = up_to_nul(site_text);
  if (region_.empty()) return Text(kNotRanked);
  if (site.empty() || site.find(kQuoteToken) != std::string_view::npos) {
    // The presence test and the cut look for different texts here.
    if (!in_region(site)) return Text(kNotRanked);
    return std::to_string(cut_prefix(site).openings);
  }
  // One scan serves both: the first occurrence in any letter case inside
  // the region is also the first exact one after the list start when its
  // letters match exactly; only otherwise does the exact search go on.
  const std::size_t hit = find_in_any_case(region_, site, 0, region_.size());
  if (hit == npos) return Text(kNotRanked);
  std::size_t at = list_body_ + hit;
  if (page_.compare(at, site.size(), site) != 0) at = find_in(page_, site, at + 1, page_.size());
  return std::to_string(at == npos ? 0 : openings_before(openings_, at));
}

std::vector<Text> RankPage::ranks_of(const std::vector<Text>& sites) const {
  std::vector<Text> ranks;
  ranks.reserve(sites.size());
  for (const Text& site : sites) ranks.push_back(rank_of(site));
  return ranks;
}

Text landing_link(std::string_view prefix, std::string_view rank) {
  using namespace page_marker;
  prefix = up_to_nul(prefix);
  const Text key = Text(kIdPrefix).append(up_to_nul(rank)).append("\"");
  const std::size_t key_at = find_in(prefix, key, 0, prefix.size());
  if (key_at == npos) return {};
  const std::size_t link_start = key_at + key.size();
  const std::size_t link_end = find_in(prefix, kLinkEnd, link_start, prefix.size());
  if (link_end == npos) return {};
  const std::string_view link = prefix.substr(link_start, link_end - link_start);
  const std::size_t address_at = find_in(link, kAddressStart, 0, link.size());
  if (address_at == npos) return {};
  const std::size_t address_start = address_at + kAddressStart.size();
  const std::size_t address_end = find_in(link, kAddressEnd, address_start, link.size());
  if (address_end == npos) return {};
  return Text(link.substr(address_start, address_end - address_start));
}

}  // namespace korvalo
