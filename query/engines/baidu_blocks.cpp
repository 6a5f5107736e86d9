/*
 * Reads the desktop page's result blocks in one scan. The Scanner enters the `content_left` div,
 * and a counter tracks the open divs. At most one OpenBlock is read at a time: the tags and text
 * inside it feed it until the div closing at its own depth hands it to finish. finish settles the
 * address, drops ads and related searches, and numbers the kept blocks. holds_block_list uses the
 * same entry test and reads no further.
 */
#include "query/engines/baidu_blocks.h"

#include <optional>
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
  // Set to the div count after the block's own start tag; the end div met at this count closes the
  // block.
  std::size_t depth = 0;  // list depth just inside it
  bool left_out = false;  // an ad or the related searches
  // Open h3 elements inside the block; the first `a` with an href inside one gives the title link.
  int in_h3 = 0;
  bool link_taken = false;
  std::string outside_link;  // the first redirect or title-classed link outside any h3
  bool capturing = false;  // collecting a display text
  std::string display;
};

// The start tag of the result list, `<div id="content_left">`.
bool opens_list(const Scanner& scanner) {
  return iequals(scanner.name(), "div") && scanner.attribute("id") == "content_left";
}

// Tags inside a display text that neither end its capture nor start one.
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
  const std::string_view classes = scanner.attribute("class").value_or(std::string_view{});
  std::size_t at = 0;
  while (at < classes.size()) {
    while (at < classes.size() && is_space(classes[at])) ++at;
    std::size_t end = at;
    while (end < classes.size() && !is_space(classes[end])) ++end;
    // Any class token holding "title", in any letter case, counts, so `subtitle` does too.
    if (icontains(classes.substr(at, end - at), "title")) return true;
    at = end;
  }
  const std::string_view md = scanner.attribute("data-md").value_or(std::string_view{});
  return md.find("\"p\":\"title\"") != npos;
}

void end_capture(OpenBlock& open) {
  if (!open.capturing) return;
  open.capturing = false;
  // An empty reading leaves the block's earlier address, if any, in place.
  std::string address = display_address(open.display);
  open.display.clear();
  if (!address.empty()) {
    open.block.address = std::move(address);
    open.block.source = AddressSource::display;
  }
}

void finish(OpenBlock& open, ResultBlocks& out) {
  // The capture is closed first, so a display address found there still keeps a direct card link
  // from becoming the address.
  end_capture(open);
  if (!open.link_taken && !open.outside_link.empty()) {
    // A card whose title link stands outside an h3.
    ResultBlock& block = open.block;
    block.card_link = std::move(open.outside_link);
    block.card_link_is_redirect = engine_path(block.card_link, "/link?url=");
    if (block.source == AddressSource::none && !block.card_link_is_redirect &&
        is_web_address(block.card_link)) {
      block.address = block.card_link;
      block.source = AddressSource::target;
    }
  }
  // Left-out blocks return before taking a rank: after two kept blocks and an ad, the next kept
  // block gets rank 3.
  if (open.left_out || engine_path(open.block.link, "/baidu.php?url=")) return;
  open.block.rank = static_cast<int>(out.blocks.size()) + 1;
  out.blocks.push_back(std::move(open.block));
}

}  // namespace

ResultBlocks read_result_blocks(std::string_view page) {
  ResultBlocks out;
  Scanner scanner(page);
  // Without the list, the page yields no blocks and has_list is false.
  out.has_list = scanner.enter(opens_list);
  if (!out.has_list) return out;
  std::size_t depth = 1;  // open divs of the list, the list itself included
  std::optional<OpenBlock> open;

  for (;;) {
    const Scanner::Kind kind = scanner.next();
    if (kind == Scanner::Kind::done) break;

    if (kind == Scanner::Kind::text) {
      if (!open) continue;
      const std::string_view text = scanner.piece();
      // At most 512 bytes of each text piece are kept; the total is not capped.
      if (open->capturing) open->display.append(text.substr(0, 512));
      const std::string_view label = trim(text);
      if (label == kAdLabel || label == kRelatedLabel) open->left_out = true;
      continue;
    }

    const std::string_view name = scanner.name();
    if (open && open->capturing && !is_inline(name)) end_capture(*open);

    if (kind == Scanner::Kind::end) {
      if (iequals(name, "div")) {
        // Trace: the list is depth 1. A block's div makes 2 and is recorded as 2. An inner div
        // goes to 3 and back. The block's own end tag meets 2 and finishes it before the count
        // drops to 1.
        if (open && depth == open->depth) {
          finish(*open, out);
          open.reset();
        }
        // The list's own end tag stops the scan; markup after it is not read.
        if (--depth == 0) break;
      } else if (open && iequals(name, "h3") && open->in_h3 > 0) {
        --open->in_h3;
      }
      continue;
    }

    // A start tag inside the list.
    const bool is_div = iequals(name, "div");
    if (is_div) ++depth;
    if (!open) {
      if (!is_div) continue;
      const std::string_view classes = scanner.attribute("class").value_or(std::string_view{});
      if (!has_token(classes, "c-container")) continue;
      const bool ad = has_token(classes, "EC_result");
      // An ad's container is opened too, so its inner divs are taken in as one left-out block
      // instead of being read as blocks.
      if (!ad && !has_token(classes, "result") && !has_token(classes, "result-op")) continue;
      open.emplace();
      open->depth = depth;
      open->left_out = ad || scanner.attribute("tpl") == "recommend_list";
      open->block.offset = scanner.begin();
      open->block.id = decode_entities(scanner.attribute("id").value_or(std::string_view{}));
      if (const auto mu = scanner.attribute("mu")) {
        std::string address = decode_entities(trim(*mu));
        const std::string_view host = host_and_path(without_scheme(address)).first;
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
    // Capturing starts only while the block has no address; a later display-classed element
    // restarts it from empty.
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

}  // namespace korvalo

