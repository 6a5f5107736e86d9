/*
 * Reads a result page into ranked result blocks and finds where a site stands among them.
 * read_result_blocks walks the tags inside the list div. It opens a block at each qualifying
 * container div and collects from it the first h3 link, a title link outside any h3, and an
 * address from the mu attribute or from a display text. finish() then numbers the block unless it
 * is left out. BlockRanking matches sites against those addresses, resolving redirect links
 * through the caller's LinkResolver only when needed, and keeps each block's resolved address.
 */
#include "query/block_rule.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "query/markup_scanner.h"

namespace korvalo {
namespace {

using namespace markup;

constexpr std::string_view kAdLabel = "\xE5\xB9\xBF\xE5\x91\x8A";                               // 广告
constexpr std::string_view kRelatedLabel = "\xE5\xA4\xA7\xE5\xAE\xB6\xE8\xBF\x98\xE5\x9C\xA8\xE6\x90\x9C";  // 大家还在搜

// The block being read, until its end tag.
struct OpenBlock {
  ResultBlock block;
  // The div depth counted at the block's start tag; the end div that finds depth equal to this
  // value closes the block.
  std::size_t depth = 0;  // list depth just inside it
  bool left_out = false;  // an ad or the related searches
  // A counter, not a flag, so nested h3 tags close in step.
  int in_h3 = 0;
  // Set by the first href-bearing link inside an h3; later links never replace it.
  bool link_taken = false;
  std::string outside_link;  // the first redirect or title-classed link outside any h3
  bool capturing = false;  // collecting a display text
  std::string display;
};

// The start tag of the result list, `<div id="content_left">`.
bool opens_list(const Scanner& scanner) {
  // attribute() gives an optional; when there is no id the comparison is false.
  return iequals(scanner.name(), "div") && scanner.attribute("id") == "content_left";
}

bool is_inline(std::string_view name) {
  return iequals(name, "b") || iequals(name, "em") || iequals(name, "strong") || iequals(name, "font") ||
         iequals(name, "wbr");
}

bool is_display_class(std::string_view classes) {
  return has_token(classes, "c-showurl") || has_token(classes, "g") || has_token(classes, "cosc-source-text") ||
         has_token(classes, "c-color-gray");
}

// A link a card marks as its title: a class token naming "title"
// (`mh-title-link`, `c-title`) or `data-md` saying `"p":"title"`.
bool is_title_link(const Scanner& scanner) {
  // Each whitespace-separated class token is searched for "title" case-insensitively, so
  // "mh-title-link" matches.
  const std::string_view classes = scanner.attribute("class").value_or(std::string_view{});
  std::size_t at = 0;
  while (at < classes.size()) {
    while (at < classes.size() && is_space(classes[at])) ++at;
    std::size_t end = at;
    while (end < classes.size() && !is_space(classes[end])) ++end;
    if (icontains(classes.substr(at, end - at), "title")) return true;
    at = end;
  }
  const std::string_view md = scanner.attribute("data-md").value_or(std::string_view{});
  return md.find("\"p\":\"title\"") != npos;
}

void end_capture(OpenBlock& open) {
  if (!open.capturing) return;
  open.capturing = false;
  std::string address = display_address(open.display);
  open.display.clear();
  // A display text that does not read as an address leaves the block's address and source as they
  // were.
  if (!address.empty()) {
    open.block.address = std::move(address);
    open.block.source = AddressSource::display;
  }
}

void finish(OpenBlock& open, ResultBlocks& out) {
  end_capture(open);
  // The outside link is used only when no h3 link was found.
  if (!open.link_taken && !open.outside_link.empty()) {
    // A card whose title link stands outside an h3.
    ResultBlock& block = open.block;
    block.card_link = std::move(open.outside_link);
    block.card_link_is_redirect = engine_path(block.card_link, "/link?url=");
    // The card link becomes the address only when the block has none yet and the link is a direct
    // web address, not a redirect.
    if (block.source == AddressSource::none && !block.card_link_is_redirect &&
        is_web_address(block.card_link)) {
      block.address = block.card_link;
      block.source = AddressSource::target;
    }
  }
  // Left-out blocks and links on this engine path get no rank. Because a rank is the count of kept
  // blocks plus 1, ranks stay 1-based with no gaps.
  if (open.left_out || engine_path(open.block.link, "/baidu.php?url=")) return;
  open.block.rank = static_cast<int>(out.blocks.size()) + 1;
  out.blocks.push_back(std::move(open.block));
}

}  // namespace

std::string display_address(std::string_view text) {
  const std::string decoded = decode_entities(text);
  std::string_view rest = trim(decoded);
  std::size_t end = 0;
  while (end < rest.size() && !is_space(rest[end]) && rest.substr(end, 2) != "\xC2\xA0" &&
         rest.substr(end, 3) != "\xE2\x80\xA6" && rest.substr(end, 3) != "...") {
    ++end;
  }
  rest = rest.substr(0, end);
  const std::string_view bare = without_scheme(rest);
  // Text that carries a scheme must also pass is_web_address.
  if (bare.size() != rest.size() && !is_web_address(rest)) return {};
  if (!reads_as_host(host_and_path(bare).first)) return {};
  return std::string(rest);
}

bool site_matches(std::string_view site, std::string_view address) {
  site = without_scheme(trim(site));
  const std::size_t slash = site.find('/');
  const std::string_view site_host = site.substr(0, slash == npos ? site.size() : slash);
  std::string_view site_path = slash == npos ? std::string_view{} : site.substr(slash);
  if (site_path == "/") site_path = {};
  if (site_host.empty()) return false;

  const auto [host, path] = host_and_path(without_scheme(trim(address)));
  if (host.size() < site_host.size()) return false;
  const std::size_t cut = host.size() - site_host.size();
  if (!iequals(host.substr(cut), site_host)) return false;
  if (cut > 0 && host[cut - 1] != '.') return false;
  return site_path.empty() || path.substr(0, site_path.size()) == site_path;
}

ResultBlocks read_result_blocks(std::string_view page) {
  ResultBlocks out;
  Scanner scanner(page);
  out.has_list = scanner.enter(opens_list);
  if (!out.has_list) return out;
  // Counts every open div inside the list so that its matching end div can be found.
  std::size_t depth = 1;  // open divs of the list, the list itself included
  std::optional<OpenBlock> open;

  for (;;) {
    const Scanner::Kind kind = scanner.next();
    if (kind == Scanner::Kind::done) break;

    if (kind == Scanner::Kind::text) {
      if (!open) continue;
      const std::string_view text = scanner.piece();
      // Each text piece adds at most 512 bytes.
      if (open->capturing) open->display.append(text.substr(0, 512));
      const std::string_view label = trim(text);
      if (label == kAdLabel || label == kRelatedLabel) open->left_out = true;
      continue;
    }

    const std::string_view name = scanner.name();
    // Any non-inline tag ends a capture, so a display text only spans inline markup.
    if (open && open->capturing && !is_inline(name)) end_capture(*open);

    if (kind == Scanner::Kind::end) {
      if (iequals(name, "div")) {
        if (open && depth == open->depth) {
          finish(*open, out);
          open.reset();
        }
        // The end div that closes the list ends the scan.
        if (--depth == 0) break;
      } else if (open && iequals(name, "h3") && open->in_h3 > 0) {
        --open->in_h3;
      }
      continue;
    }

    // A start tag inside the list.
    const bool is_div = iequals(name, "div");
    // Counted before the block test, so a new block's depth includes its own div.
    if (is_div) ++depth;
    if (!open) {
      if (!is_div) continue;
      const std::string_view classes = scanner.attribute("class").value_or(std::string_view{});
      if (!has_token(classes, "c-container")) continue;
      const bool ad = has_token(classes, "EC_result");
      // A block needs c-container and one of result, result-op or EC_result; EC_result marks it
      // left out.
      if (!ad && !has_token(classes, "result") && !has_token(classes, "result-op")) continue;
      open.emplace();
      open->depth = depth;
      open->left_out = ad || scanner.attribute("tpl") == "recommend_list";
      open->block.offset = scanner.begin();
      open->block.id = decode_entities(scanner.attribute("id").value_or(std::string_view{}));
      if (const auto mu = scanner.attribute("mu")) {
        std::string address = decode_entities(trim(*mu));
        const std::string_view host = host_and_path(without_scheme(address)).first;
        // An mu value that is empty, "null", or whose host starts with "nourl." gives no address.
        if (!address.empty() && !iequals(address, "null") && !istarts_with(host, "nourl.")) {
          open->block.address = std::move(address);
          open->block.source = AddressSource::mu;
        }
      }
      continue;
    }

    if (iequals(name, "h3")) {
      ++open->in_h3;
    } else if (iequals(name, "a") && open->in_h3 > 0 && !open->link_taken) {
      if (const auto href = scanner.attribute("href")) {
        open->link_taken = true;
        open->block.link = decode_entities(trim(*href));
        open->block.link_is_redirect = engine_path(open->block.link, "/link?url=");
      }
    } else if (iequals(name, "a") && !open->link_taken && open->outside_link.empty()) {
      if (const auto href = scanner.attribute("href")) {
        std::string link = decode_entities(trim(*href));
        if (engine_path(link, "/link?url=") || is_title_link(scanner)) open->outside_link = std::move(link);
      }
    }
    // Capturing starts only while the block still has no address.
    if (open->block.source == AddressSource::none && !is_inline(name)) {
      if (const auto classes = scanner.attribute("class"); classes && is_display_class(*classes)) {
        open->capturing = true;
        open->display.clear();
      }
    }
  }
  // A list cut by the end of the page: its last block counts as far as it came.
  if (open) finish(*open, out);
  return out;
}

bool holds_block_list(std::string_view page) {
  Scanner scanner(page);
  return scanner.enter(opens_list);
}

BlockRanking::BlockRanking(ResultBlocks blocks) : blocks_(std::move(blocks)), resolved_(blocks_.blocks.size()) {}

// Tries the block's own address first, then a redirect's resolved address. With no resolver it
// only reads the cache. An empty cached string marks a failed resolve, so that redirect is not
// tried again.
const std::string* BlockRanking::address_for(std::size_t index, const LinkResolver* resolve) {
  const ResultBlock& block = blocks_.blocks[index];
  if (!block.address.empty()) return &block.address;
  if (!block.standing_link_is_redirect()) return nullptr;
  std::optional<std::string>& resolved = resolved_[index];
  if (!resolved && resolve && *resolve) resolved = (*resolve)(block.standing_link()).value_or(std::string());
  return resolved && !resolved->empty() ? &*resolved : nullptr;
}

BlockRanking::SiteRank BlockRanking::rank_of(std::string_view site, const LinkResolver& resolve) {
  std::string site_utf8;
  bool ascii = true;
  for (char c : site) {
    if (static_cast<unsigned char>(c) >= 0x80) ascii = false;
  }
  // Non-ASCII site text goes through ansi_to_utf8 before matching; ASCII text is used as is.
  site_utf8 = ascii ? std::string(site) : ansi_to_utf8(site);

  const std::size_t count = blocks_.blocks.size();
  std::size_t known = kNoBlock;
  // First pass: only addresses already at hand, so nothing is resolved.
  for (std::size_t i = 0; i < count; ++i) {
    const std::string* address = address_for(i, nullptr);
    if (address && site_matches(site_utf8, *address)) {
      known = i;
      break;
    }
  }
  if (resolve) {
    // A match found later cannot rank higher, so only the blocks before the first known match are
    // resolved. With a match at index 4, indices 0–3 are tried.
    const std::size_t limit = known == kNoBlock ? count : known;
    for (std::size_t i = 0; i < limit; ++i) {
      // Blocks with their own address, and those already resolved, were checked in the first pass.
      if (!blocks_.blocks[i].address.empty() || resolved_[i]) continue;
      const std::string* address = address_for(i, &resolve);
      if (address && site_matches(site_utf8, *address)) {
        known = i;
        break;
      }
    }
  }
  // An empty SiteRank carries rank 0, which rank_text shows as "-".
  if (known == kNoBlock) return {};
  return {blocks_.blocks[known].rank, known};
}

Text BlockRanking::rank_text(std::string_view site, const LinkResolver& resolve) {
  const SiteRank found = rank_of(site, resolve);
  return found.rank == 0 ? Text("-") : std::to_string(found.rank);
}

// Gives nullopt both out of range and for a block never resolved; a failed resolve gives an empty
// string.
std::optional<std::string> BlockRanking::resolved(std::size_t index) const {
  if (index >= resolved_.size()) return std::nullopt;
  return resolved_[index];
}

std::string BlockRanking::landing(std::size_t index, const LinkResolver& resolve) {
  if (index >= blocks_.blocks.size()) return {};
  const ResultBlock& block = blocks_.blocks[index];
  // mu and target addresses are final. A display address is not, so a redirect is still resolved
  // before falling back to the block's standing link.
  if (block.source == AddressSource::mu || block.source == AddressSource::target) return block.address;
  if (block.standing_link_is_redirect()) {
    std::optional<std::string>& resolved = resolved_[index];
    if (!resolved && resolve) resolved = resolve(block.standing_link()).value_or(std::string());
    if (resolved && !resolved->empty()) return *resolved;
  }
  return block.standing_link();
}

}  // namespace korvalo

