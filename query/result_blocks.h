#pragma once
// The result blocks an engine's reader finds on a result page, and where a
// site stands among them. Each engine's reader (query/engines/) decides what
// a block is and where its address comes from; ranking a site against the
// blocks is the same for all.
//
// A block's rank is its place among the page's results, from 1: the order
// the reader found it in, or the engine's own number for it when the page
// writes one (`ResultBlocks::numbered`).

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "text/text.h"

namespace korvalo {

// Where a block's address comes from: the engine's own target attribute
// (`mu`, `data-mdurl`, a hidden `data-url`, a link's `url=`, a direct title
// link), or the display text.
enum class AddressSource { none, mu, display, target };

struct ResultBlock {
  int rank = 0;              // place among the results, from 1
  std::size_t offset = 0;    // where its start tag begins in the page
  std::string id;            // its id attribute as written ("" when none)
  std::string address;       // from `mu` or the display text, UTF-8; "" when none
  AddressSource source = AddressSource::none;
  std::string link;          // the title link (href of the first link in a <h3>), decoded; "" when none
  bool link_is_redirect = false;  // `link` is the engine's redirect (`…/link?url=…`)
  // A card without a title link in an <h3>: its first link that is the
  // engine's redirect or marked as its title, which then stands for the
  // block; "" otherwise.
  std::string card_link;
  bool card_link_is_redirect = false;
  // The redirect link is only the way to the page (an engine's transcoder):
  // when it names no target, the block has no landing address.
  bool link_only_leads = false;

  // The link that stands for the block: its title link, else its card link.
  const std::string& standing_link() const { return link.empty() ? card_link : link; }
  bool standing_link_is_redirect() const { return link.empty() ? card_link_is_redirect : link_is_redirect; }
};

struct ResultBlocks {
  bool has_list = false;     // the page holds the engine's result list
  std::vector<ResultBlock> blocks;  // in page order
  // The ranks are the engine's own numbers for its blocks on this page,
  // from 1 on every page (page p starts after results_per_page × (p − 1)
  // places), not the order the blocks were found in.
  bool numbered = false;
};

// `address` (with or without scheme) belongs to `site` (UTF-8): its host is
// the site's host or ends with "." + it, letters compared without case; when
// the site has a path ("example.com/blog"), the address's path must also
// begin with it. A trailing "/" alone is no path.
bool site_matches(std::string_view site, std::string_view address);

// The address written in a display text, or "" when it does not read as
// one: entities decoded, cut at the first space, "…" or "...".
std::string display_address(std::string_view text);

// Resolves a redirect link to where it leads (the Location of a request made
// without following redirects); nothing when that fails. An empty function
// resolves nothing.
using LinkResolver = std::function<std::optional<std::string>(std::string_view link)>;

// The blocks of one page, ranked against sites. Links are resolved only for
// blocks without an address, only while the site is not yet found, in page
// order, and at most once per link and object: a resolved address (or a
// failure) is kept for every later site. One thread uses an object.
class BlockRanking {
public:
  explicit BlockRanking(ResultBlocks blocks);

  bool has_list() const { return blocks_.has_list; }
  const std::vector<ResultBlock>& blocks() const { return blocks_.blocks; }
  const ResultBlocks& page() const { return blocks_; }

  static constexpr std::size_t kNoBlock = static_cast<std::size_t>(-1);
  struct SiteRank {
    int rank = 0;                   // 0: not found
    std::size_t block = kNoBlock;   // index into blocks()
  };

  // Where `site` (GB18030 Text, as sites are held) stands: the first block
  // it matches. Blocks placed only through a redirect link ask `resolve`,
  // but only those standing before the first block matched without asking.
  SiteRank rank_of(std::string_view site, const LinkResolver& resolve = {});

  // rank_of as the rank text: the number, or "-".
  Text rank_text(std::string_view site, const LinkResolver& resolve = {});

  // The address a resolved link led to for block `index`, if it was asked.
  std::optional<std::string> resolved(std::size_t index) const;

  // The landing address of block `index`: its `mu` (or the engine's target)
  // when the page gives one, else where its title link leads (resolved once,
  // through `resolve`), else the link itself ("" when it has none, or when
  // it only leads: `link_only_leads`).
  std::string landing(std::size_t index, const LinkResolver& resolve = {});

private:
  // The address of block `index` for matching: its own, else its resolved
  // link when asked already or `resolve` is given.
  const std::string* address_for(std::size_t index, const LinkResolver* resolve);

  ResultBlocks blocks_;
  // Per block: the link's resolution, once asked (an empty string: it failed).
  std::vector<std::optional<std::string>> resolved_;
};

}  // namespace korvalo
