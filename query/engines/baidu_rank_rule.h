#pragma once
// The rank rule: where a site stands on one result page of Baidu's desktop
// engine as its pages were written until 2013 (the program's first rule).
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
// folded for the ASCII letters only.
//
// A page may also be read as it arrives, in UTF-8, for sites made of ASCII
// characters only: as long as the conversion to GB18030 leaves every ASCII
// character of the page as it is (no combining mark composes with one), an
// ASCII site, the ASCII markers and the region end stand at the same places
// in both forms, in the same order, so every rank and every cut is the same.
// FetchedPage (query/engines/baidu_fetched_page.h) chooses the form.
//
// Preparing the page finds the list start and the region end; a site then
// costs a scan up to where it is found and a count of the openings before
// it, so that many sites can be ranked against one page cheaply.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "query/answer_kind.h"
#include "text/text.h"

namespace korvalo {

namespace page_marker {
inline constexpr std::string_view kListStart = "<div id=\"content_left\">";
inline constexpr std::string_view kRegionEnd = "\xB0\xD9\xB6\xC8\xCE\xAA\xC4\xFA\xD5\xD2\xB5\xBD\xCF\xE0\xB9\xD8";  // 百度为您找到相关
// The region end as the engine sends it, in UTF-8.
inline constexpr std::string_view kRegionEndUtf8 =
    "\xE7\x99\xBE\xE5\xBA\xA6\xE4\xB8\xBA\xE6\x82\xA8\xE6\x89\xBE\xE5\x88\xB0\xE7\x9B\xB8\xE5\x85\xB3";
inline constexpr std::string_view kResultOpening = "class=\"result";
inline constexpr std::string_view kIdPrefix = " id=\"";
inline constexpr std::string_view kLinkEnd = "target=";
inline constexpr std::string_view kAddressStart = "href=\"";
inline constexpr std::string_view kAddressEnd = "\"";
}  // namespace page_marker

// How the bytes of a page are written. A UTF-8 page is ranked only against
// sites of ASCII characters (see above); its cuts are UTF-8 as well.
enum class PageCoding { gb18030, utf8 };

// One page, prepared for ranking any number of sites against it. Keeps a view
// of the page: the page must outlive the object. Once built it is only read,
// so several threads may rank against one object.
class RankPage {
public:
  explicit RankPage(std::string_view page, PageCoding coding = PageCoding::gb18030);

  // For a page already cut at its first NUL (one search less over it).
  struct HoldsNoNul {};
  RankPage(std::string_view page, PageCoding coding, HoldsNoNul);

  PageCoding coding() const { return coding_; }

  // The page holds the list start.
  bool has_list() const { return list_body_ != std::string_view::npos; }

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

  // in_region and cut_prefix of one site together, with one search for it:
  // nothing when the site is not in the region.
  std::optional<Prefix> ranked_prefix(std::string_view site) const;

  // The rank text: the openings before the site, or "-" when it is not in
  // the region.
  Text rank_of(std::string_view site) const;

  // rank_of for every site, in order. The openings are counted once for all.
  std::vector<Text> ranks_of(const std::vector<Text>& sites) const;

  // landing_link on a prefix cut from this page, given as a Text (GB18030)
  // whatever the page's coding.
  Text landing_link(const Prefix& prefix, std::string_view rank) const;

private:
  // Where the openings of `site` are counted up to: the first exact-case
  // occurrence after the list start; kNotInRegion or kNoExactOccurrence.
  static constexpr std::size_t kNotInRegion = std::string_view::npos;
  static constexpr std::size_t kNoExactOccurrence = std::string_view::npos - 1;
  std::size_t count_end(std::string_view site) const;
  // count_end of many sites in one pass over the region (a page read as it
  // arrived, on processors with the vector instructions for it): fills
  // `ends` and `taken` for the sites it takes, and the openings it met on
  // the way; returns up to where those openings are complete (the ends of
  // openings at or before it are all there).
  std::size_t search_region(const std::vector<Text>& sites, std::vector<std::size_t>& ends, std::vector<bool>& taken,
                            std::vector<std::size_t>& openings) const;
  // The first exact-case occurrence of the site (a quote token standing for
  // a quotation mark) after the list start, or npos.
  std::size_t first_exact(std::string_view site) const;
  // The prefix up to a site's occurrence at `at`, with its openings.
  Prefix prefix_to(std::size_t at) const;
  // The result openings after the list start that end at or before `end`.
  int openings_before(std::size_t end) const;
  std::vector<std::size_t> openings_up_to(std::size_t end) const;

  std::string_view page_;
  PageCoding coding_;
  std::size_t list_body_ = std::string_view::npos;  // offset just after the list start
  std::string_view region_;
};

// The title link of the ranked result, cut out of its prefix: the text
// between the first `href="` and the next quotation mark inside the piece
// from just after ` id="RANK"` to the next "target=". "" when any of these
// is missing. The link comes out in the prefix's coding.
Text landing_link(std::string_view prefix, std::string_view rank, PageCoding coding = PageCoding::gb18030);

}  // namespace korvalo
