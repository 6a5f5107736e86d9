#include "query/engines/baidu_rank_rule.h"

#include <algorithm>
#include <cstring>

#include "query/multi_search.h"
#include "text/gb18030.h"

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
// byte of `sought`. In UTF-8 every match of the texts sought here (ASCII, or
// the region end, whose first byte is a lead byte) begins a character.
std::size_t find_in(std::string_view text, std::string_view sought, std::size_t from, std::size_t end,
                    PageCoding coding, bool ignore_case = false) {
  const std::string_view window = text.substr(0, end);
  for (std::size_t at = gb18030::find_bytes(window, from, sought, ignore_case); at != npos;
       at = gb18030::find_bytes(window, at + 1, sought, ignore_case)) {
    if (coding == PageCoding::utf8 || begins_character(text, at)) return at;
  }
  return npos;
}

std::size_t find_in_any_case(std::string_view text, std::string_view sought, std::size_t from, std::size_t end,
                             PageCoding coding) {
  return find_in(text, sought, from, end, coding, true);
}

}  // namespace

RankPage::RankPage(std::string_view page, PageCoding coding) : RankPage(up_to_nul(page), coding, HoldsNoNul{}) {}

RankPage::RankPage(std::string_view page, PageCoding coding, HoldsNoNul) : page_(page), coding_(coding) {
  using namespace page_marker;
  const std::size_t list_start = find_in(page_, kListStart, 0, page_.size(), coding_);
  if (list_start == npos) return;
  list_body_ = list_start + kListStart.size();

  const std::string_view region_end_marker = coding_ == PageCoding::utf8 ? kRegionEndUtf8 : kRegionEnd;
  const std::size_t region_end = find_in(page_, region_end_marker, list_body_, page_.size(), coding_);
  if (region_end != npos) region_ = page_.substr(list_body_, region_end - list_body_);
}

int RankPage::openings_before(std::size_t end) const { return static_cast<int>(openings_up_to(end).size()); }

std::vector<std::size_t> RankPage::openings_up_to(std::size_t end) const {
  std::vector<std::size_t> openings;
  for (std::size_t from = list_body_;;) {
    const std::size_t at = find_in_any_case(page_, page_marker::kResultOpening, from, end, coding_);
    if (at == npos) return openings;
    openings.push_back(at);
    from = at + page_marker::kResultOpening.size();
  }
}

std::size_t RankPage::first_exact(std::string_view site_text) const {
  // The site is the back marker of a cut, so a quote token in it stands for
  // a quotation mark, as in every cut.
  const Text site = replace_quote_token(up_to_nul(site_text));
  if (list_body_ == npos || site.empty()) return npos;
  return find_in(page_, site, list_body_, page_.size(), coding_);
}

RankPage::Prefix RankPage::prefix_to(std::size_t at) const {
  // Openings that end at or before the site's occurrence lie inside the prefix.
  return {page_.substr(list_body_, at - list_body_), openings_before(at)};
}

RankPage::Prefix RankPage::cut_prefix(std::string_view site_text) const {
  const std::size_t at = first_exact(site_text);
  return at == npos ? Prefix{} : prefix_to(at);
}

bool RankPage::in_region(std::string_view site) const {
  site = up_to_nul(site);
  if (region_.empty()) return false;
  if (site.empty()) return true;
  return find_in_any_case(region_, site, 0, region_.size(), coding_) != npos;
}

std::size_t RankPage::count_end(std::string_view site_text) const {
  const std::string_view site = up_to_nul(site_text);
  if (region_.empty()) return kNotInRegion;
  if (site.empty() || site.find(kQuoteToken) != std::string_view::npos) {
    // The presence test and the cut look for different texts here.
    if (!in_region(site)) return kNotInRegion;
    const std::size_t at = first_exact(site);
    return at == npos ? kNoExactOccurrence : at;
  }
  // One scan serves both: the first occurrence in any letter case inside
  // the region is also the first exact one after the list start when its
  // letters match exactly; only otherwise does the exact search go on.
  const std::size_t hit = find_in_any_case(region_, site, 0, region_.size(), coding_);
  if (hit == npos) return kNotInRegion;
  const std::size_t at = list_body_ + hit;
  if (page_.compare(at, site.size(), site) == 0) return at;
  const std::size_t exact = find_in(page_, site, at + 1, page_.size(), coding_);
  return exact == npos ? kNoExactOccurrence : exact;
}

std::optional<RankPage::Prefix> RankPage::ranked_prefix(std::string_view site) const {
  const std::size_t end = count_end(site);
  if (end == kNotInRegion) return std::nullopt;
  if (end == kNoExactOccurrence) return Prefix{};
  return prefix_to(end);
}

Text RankPage::rank_of(std::string_view site) const {
  const std::size_t end = count_end(site);
  if (end == kNotInRegion) return Text(kNotRanked);
  return std::to_string(end == kNoExactOccurrence ? 0 : openings_before(end));
}

std::size_t RankPage::search_region(const std::vector<Text>& sites, std::vector<std::size_t>& ends,
                                    std::vector<bool>& taken, std::vector<std::size_t>& openings) const {
  const std::size_t region_end = list_body_ + region_.size();
  std::vector<std::string_view> texts;
  std::vector<std::size_t> site_of;
  for (std::size_t i = 0; i < sites.size(); ++i) {
    const std::string_view site = up_to_nul(sites[i]);
    if (site.size() < MultiSearch::kMinLength) continue;  // searched alone
    texts.push_back(site);
    site_of.push_back(i);
    taken[i] = true;
  }
  const std::size_t opening = texts.size();
  if (opening == 0) return 0;  // no opening counted
  texts.push_back(page_marker::kResultOpening);

  // The first occurrence in any case inside the region gives presence; the
  // first exact one after the list start ends the count. The pass ends once
  // every site has its exact occurrence.
  class Pass : public MultiSearch::Visitor {
  public:
    Pass(std::string_view page, const std::vector<std::string_view>& texts, std::size_t opening,
         std::vector<std::size_t>& openings)
        : page_(page), texts_(texts), opening_(opening), openings_(openings), any_(texts.size(), npos),
          exact_(texts.size(), npos), open_(opening) {}
    bool found(std::size_t text, std::size_t at) override {
      if (text == opening_) {
        openings_.push_back(at);  // an opening cannot overlap another
        return true;
      }
      if (exact_[text] != npos) return true;
      if (any_[text] == npos) any_[text] = at;
      if (page_.compare(at, texts_[text].size(), texts_[text]) != 0) return true;
      exact_[text] = at;
      stopped_at_ = at;
      return --open_ > 0;
    }
    std::string_view page_;
    const std::vector<std::string_view>& texts_;
    std::size_t opening_;
    std::vector<std::size_t>& openings_;
    std::vector<std::size_t> any_, exact_;
    std::size_t open_;
    std::size_t stopped_at_ = npos;
  } pass(page_, texts, opening, openings);
  MultiSearch(texts).search(page_.substr(0, region_end), list_body_, pass);

  for (std::size_t k = 0; k < opening; ++k) {
    std::size_t& end = ends[site_of[k]];
    if (pass.exact_[k] != npos) {
      end = pass.exact_[k];
    } else if (pass.any_[k] == npos) {
      end = kNotInRegion;
    } else {
      // Present in another letter case only: the exact occurrence, if any,
      // lies across or after the region end.
      const std::size_t size = texts[k].size();
      const std::size_t from = std::max(pass.any_[k] + 1, region_end + 1 > size ? region_end + 1 - size : 0);
      const std::size_t exact = find_in(page_, texts[k], from, page_.size(), coding_);
      end = exact == npos ? kNoExactOccurrence : exact;
    }
  }
  return pass.open_ == 0 ? pass.stopped_at_ : region_end;
}

std::vector<Text> RankPage::ranks_of(const std::vector<Text>& sites) const {
  std::vector<std::size_t> ends(sites.size(), kNotInRegion);
  std::vector<std::size_t> openings;
  std::size_t openings_cover = 0;  // openings ending at or before it are in `openings`
  if (!region_.empty()) {
    std::vector<bool> taken(sites.size(), false);
    if (coding_ == PageCoding::utf8 && sites.size() < MultiSearch::kMaxTexts && MultiSearch::available()) {
      openings_cover = search_region(sites, ends, taken, openings);
    }
    for (std::size_t i = 0; i < sites.size(); ++i) {
      if (!taken[i]) ends[i] = count_end(sites[i]);
    }
  }
  std::size_t furthest = 0;
  for (const std::size_t end : ends) {
    if (end < kNoExactOccurrence) furthest = std::max(furthest, end);
  }
  // One count of the openings up to the furthest site serves every site.
  if (furthest > openings_cover) openings = openings_up_to(furthest);
  std::vector<Text> ranks;
  ranks.reserve(sites.size());
  for (const std::size_t end : ends) {
    if (end == kNotInRegion) {
      ranks.emplace_back(kNotRanked);
    } else if (end == kNoExactOccurrence) {
      ranks.emplace_back("0");
    } else {
      // The openings that end at or before the site's occurrence.
      const auto inside = std::upper_bound(openings.begin(), openings.end(), end, [](std::size_t limit, std::size_t at) {
        return limit < at + page_marker::kResultOpening.size();
      });
      ranks.push_back(std::to_string(inside - openings.begin()));
    }
  }
  return ranks;
}

Text RankPage::landing_link(const Prefix& prefix, std::string_view rank) const {
  const Text link = korvalo::landing_link(prefix.text, rank, coding_);
  return coding_ == PageCoding::utf8 ? utf8_to_ansi(link) : link;
}

Text landing_link(std::string_view prefix, std::string_view rank, PageCoding coding) {
  using namespace page_marker;
  prefix = up_to_nul(prefix);
  const Text key = Text(kIdPrefix).append(up_to_nul(rank)).append("\"");
  const std::size_t key_at = find_in(prefix, key, 0, prefix.size(), coding);
  if (key_at == npos) return {};
  const std::size_t link_start = key_at + key.size();
  const std::size_t link_end = find_in(prefix, kLinkEnd, link_start, prefix.size(), coding);
  if (link_end == npos) return {};
  const std::string_view link = prefix.substr(link_start, link_end - link_start);
  const std::size_t address_at = find_in(link, kAddressStart, 0, link.size(), coding);
  if (address_at == npos) return {};
  const std::size_t address_start = address_at + kAddressStart.size();
  const std::size_t address_end = find_in(link, kAddressEnd, address_start, link.size(), coding);
  if (address_end == npos) return {};
  return Text(link.substr(address_start, address_end - address_start));
}

}  // namespace korvalo
