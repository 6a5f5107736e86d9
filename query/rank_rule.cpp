#include "query/rank_rule.h"

#include <algorithm>
#include <cstring>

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
// `text` and lies inside [from, end), or npos.
std::size_t find_in(std::string_view text, std::string_view sought, std::size_t from, std::size_t end) {
  while (from < end && end - from >= sought.size()) {
    const void* hit = memmem(text.data() + from, end - from, sought.data(), sought.size());
    if (hit == nullptr) return npos;
    const auto at = static_cast<std::size_t>(static_cast<const char*>(hit) - text.data());
    if (begins_character(text, at)) return at;
    from = at + 1;
  }
  return npos;
}

unsigned char fold(unsigned char c) { return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c + ('a' - 'A')) : c; }
bool is_letter(unsigned char c) { return fold(c) >= 'a' && fold(c) <= 'z'; }

bool equal_ignoring_case(const char* at, std::string_view sought) {
  for (std::size_t i = 0; i < sought.size(); ++i) {
    if (fold(static_cast<unsigned char>(at[i])) != fold(static_cast<unsigned char>(sought[i]))) return false;
  }
  return true;
}

// The first byte `value` in text[from, last] (inclusive), or npos.
std::size_t find_byte(std::string_view text, char value, std::size_t from, std::size_t last) {
  if (from > last) return npos;
  const void* hit = std::memchr(text.data() + from, value, last - from + 1);
  return hit == nullptr ? npos : static_cast<std::size_t>(static_cast<const char*>(hit) - text.data());
}

// find_in with the ASCII letters folded, without copying the text: the scan
// jumps (memchr) to the first byte of `sought` that is not a letter, or to
// either case of its first letter when all of its bytes are letters.
std::size_t find_in_any_case(std::string_view text, std::string_view sought, std::size_t from, std::size_t end) {
  if (from >= end || end - from < sought.size()) return npos;
  const std::size_t last = end - sought.size();  // last possible start
  std::size_t anchor = 0;
  while (anchor < sought.size() && is_letter(static_cast<unsigned char>(sought[anchor]))) ++anchor;
  if (anchor < sought.size()) {
    for (;;) {
      const std::size_t hit = find_byte(text, sought[anchor], from + anchor, last + anchor);
      if (hit == npos) return npos;
      const std::size_t at = hit - anchor;
      if (equal_ignoring_case(text.data() + at, sought) && begins_character(text, at)) return at;
      from = at + 1;
    }
  }
  const char lower = static_cast<char>(fold(static_cast<unsigned char>(sought[0])));
  const char upper = static_cast<char>(lower - ('a' - 'A'));
  std::size_t next_lower = find_byte(text, lower, from, last);
  std::size_t next_upper = find_byte(text, upper, from, last);
  for (;;) {
    const std::size_t at = std::min(next_lower, next_upper);
    if (at == npos) return npos;
    if (equal_ignoring_case(text.data() + at, sought) && begins_character(text, at)) return at;
    if (next_lower == at) next_lower = find_byte(text, lower, at + 1, last);
    if (next_upper == at) next_upper = find_byte(text, upper, at + 1, last);
  }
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
  const auto inside = std::upper_bound(
      openings_.begin(), openings_.end(), at, [](std::size_t limit, std::size_t opening) {
        return limit < opening + page_marker::kResultOpening.size();
      });
  return {page_.substr(list_body_, at - list_body_), static_cast<int>(inside - openings_.begin())};
}

bool RankPage::in_region(std::string_view site) const {
  site = up_to_nul(site);
  if (region_.empty()) return false;
  if (site.empty()) return true;
  return find_in_any_case(region_, site, 0, region_.size()) != npos;
}

Text RankPage::rank_of(std::string_view site) const {
  if (!in_region(site)) return Text(kNotRanked);
  return std::to_string(cut_prefix(site).openings);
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
