#pragma once
// The rank rule: where a site stands on one result page of the engine.
//
// The engine's result list opens with the list-start marker; every organic
// result is a block whose class attribute begins with the result opening and
// whose id attribute holds its position; "百度为您找到相关…" follows the
// results. A site's rank is the number of result openings between the list
// start and the site's first exact-case occurrence after it; the site counts
// as ranked only when it occurs, in any letter case, between the list start
// and the region end. So a site that occurs above the first organic result,
// or only in another letter case, ranks "0".
//
// All texts are GB18030 and end at their first NUL. Matches count only where
// a character begins (the double-byte rule of find_text), and letter case is
// folded for the ASCII letters only. Preparing the page scans it a fixed
// number of times; each site then costs one more scan, up to where it is
// found, so that many sites can be ranked against one page cheaply.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "query/text.h"

namespace korvalo {

namespace page_marker {
inline constexpr std::string_view kListStart = "<div id=\"content_left\">";
inline constexpr std::string_view kRegionEnd = "\xB0\xD9\xB6\xC8\xCE\xAA\xC4\xFA\xD5\xD2\xB5\xBD\xCF\xE0\xB9\xD8";  // 百度为您找到相关
inline constexpr std::string_view kResultOpening = "class=\"result";
inline constexpr std::string_view kIdPrefix = " id=\"";
inline constexpr std::string_view kLinkEnd = "target=";
inline constexpr std::string_view kAddressStart = "href=\"";
inline constexpr std::string_view kAddressEnd = "\"";
}  // namespace page_marker

// The rank text of a site that is not in the result region.
inline constexpr std::string_view kNotRanked = "-";

// One page, prepared for ranking any number of sites against it. Keeps a view
// of the page: the page must outlive the object. Once built it is only read,
// so several threads may rank against one object.
class RankPage {
public:
  explicit RankPage(std::string_view page);

  // The piece of the page from just after the list start up to, not
  // including, the first exact-case occurrence of `site` after it, and the
  // number of result openings (any letter case) in that piece. Empty and 0
  // when the list start or the site is missing. As in every cut, a quote
  // token "#引号" in the site stands for a quotation mark.
  struct Prefix {
    std::string_view text;
    int openings = 0;
  };
  Prefix cut_prefix(std::string_view site) const;

  // The page from just after the list start up to the first region end
  // after it; empty when either is missing.
  std::string_view region() const { return region_; }

  // `site` occurs in the region, ignoring the letter case of ASCII letters.
  // An empty site is found in any region that is not empty.
  bool in_region(std::string_view site) const;

  // The rank text: the openings before the site, or "-" when it is not in
  // the region.
  Text rank_of(std::string_view site) const;

  // rank_of for every site, in order.
  std::vector<Text> ranks_of(const std::vector<Text>& sites) const;

private:
  std::string_view page_;
  std::size_t list_body_ = std::string_view::npos;  // offset just after the list start
  std::string_view region_;
  std::vector<std::size_t> openings_;   // page offsets of the result openings after the list start
};

// The title link of the ranked result, cut out of its prefix: the text
// between the first `href="` and the next quotation mark inside the piece
// from just after ` id="RANK"` to the next "target=". "" when any of these
// is missing.
Text landing_link(std::string_view prefix, std::string_view rank);

}  // namespace korvalo
