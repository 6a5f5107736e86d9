/*
 * Reads the phone page's result blocks in one scan of the whole page. A block opens at a matching
 * div or article outside any other block. It closes when the count of open elements of its name
 * returns to zero; meanwhile inner start tags feed read_inside and text feeds the shown address.
 * finish keeps only blocks with a positive number not kept before and clears addresses on the
 * engine's own hosts. The blocks are then sorted by that number, their rank.
 */
#include "query/engines/baidu_mobile_page.h"

#include <algorithm>
#include <optional>
#include <set>
#include <utility>

#include "query/engines/object_value.h"
#include "query/markup_scanner.h"

namespace korvalo {
namespace {

using namespace markup;

// The block being read, until its end tag.
struct OpenBlock {
  ResultBlock block;
  std::string_view name;  // "div" or "article"
  // Counts only elements of the block's own name, so a nested div ends only its own element and
  // not the block.
  int same = 1;           // open elements of that name, the block included
  int number = 0;
  std::string mu;
  std::string_view shown_name;  // the shown address's element, while it is open
  int shown_depth = 0;
  // Once the first shown-address element closes, later ones are ignored.
  bool shown_done = false;
  std::string shown;
  std::string transcoder_link;  // the first link through `…/tc?…`
};

// Checked before each append, and each piece adds up to this much, so the text can reach just
// under twice it.
constexpr std::size_t kMaxShown = 512;

bool opens_block(const Scanner& scanner) {
  const std::string_view name = scanner.name();
  const bool div = iequals(name, "div");
  if (!div && !iequals(name, "article")) return false;
  const std::string_view classes = scanner.attribute("class").value_or(std::string_view{});
  // A div with none of these classes still opens a block when its trimmed `tpl` names one of the
  // two templates; an article needs the class.
  if (has_token(classes, "result") || has_token(classes, "c-result") || has_token(classes, "card-result")) return true;
  if (!div) return false;
  const std::string_view tpl = trim(scanner.attribute("tpl").value_or(std::string_view{}));
  return tpl == "www_index" || tpl == "www_struct";
}

bool is_shown_address(std::string_view classes) {
  return has_token(classes, "site") || has_token(classes, "c-showurl") || has_token(classes, "c-footer-showurl");
}

// The N of the first "order=N" in `value` that stands as a parameter (not
// the end of a longer name), or 0.
int order_parameter(std::string_view value) {
  constexpr std::string_view kOrder = "order=";
  for (std::size_t at = value.find(kOrder); at != npos; at = value.find(kOrder, at + 1)) {
    if (at > 0) {
      const char before = value[at - 1];
      // "sortorder=5" is skipped because a letter stands before it.
      if (is_alpha(before) || is_digit(before) || before == '_' || before == '-') continue;
    }
    std::size_t end = at + kOrder.size();
    while (end < value.size() && is_digit(value[end])) ++end;
    const int number = number_in(value.substr(at + kOrder.size(), end - at - kOrder.size()));
    // A value not above 0, as in "order=" or "order=0", moves the search on to the next match.
    if (number > 0) return number;
  }
  return 0;
}

// The host a shown address names: cut at the first "/", blank, "…" or
// "...", and where the text stops reading as a host (a date glued on:
// "www.example.com6月5日" is www.example.com); "" when it has no dot.
std::string shown_host(std::string_view text) {
  const std::string decoded = decode_entities(text);
  std::string_view rest = trim(decoded);
  rest = without_scheme(rest);
  std::size_t end = 0;
  while (end < rest.size()) {
    const char c = rest[end];
    if (!(is_alpha(c) || is_digit(c) || c == '.' || c == '-' || c == ':')) break;
    if (rest.substr(end, 3) == "...") break;
    ++end;
  }
  std::string_view host = rest.substr(0, end);
  const bool glued = end < rest.size() && static_cast<unsigned char>(rest[end]) >= 0x80;
  if (glued) {
    // Digits right before a non-ASCII character are a date's, not the host's.
    while (!host.empty() && is_digit(host.back())) host.remove_suffix(1);
  }
  while (!host.empty() && (host.back() == '.' || host.back() == '-' || host.back() == ':')) host.remove_suffix(1);
  if (host.find('.') == npos || !reads_as_host(host_and_path(host).first)) return {};
  return std::string(host);
}

void finish(OpenBlock& open, std::set<int>& numbers, ResultBlocks& out) {
  // A block without a number, or repeating one already kept, is dropped and takes no rank.
  if (open.number <= 0 || !numbers.insert(open.number).second) return;
  ResultBlock& block = open.block;
  if (is_web_address(open.mu)) {
    block.address = std::move(open.mu);
    block.source = AddressSource::mu;
  } else if (std::string host = shown_host(open.shown); !host.empty()) {
    block.address = std::move(host);
    block.source = AddressSource::display;
  }
  // `mu` wins over the shown host; whichever is chosen is then cleared when it points at the
  // engine itself.
  if (!block.address.empty() && is_baidu_self_address(block.address)) {
    block.address.clear();
    block.source = AddressSource::none;
  }
  // A transcoder link is attached only to a block placed by its shown host, as a redirect with
  // link_only_leads set.
  if (block.source == AddressSource::display && !open.transcoder_link.empty()) {
    block.link = std::move(open.transcoder_link);
    block.link_is_redirect = true;
    block.link_only_leads = true;
  }
  block.rank = open.number;
  out.blocks.push_back(std::move(block));
}

void start_block(const Scanner& scanner, OpenBlock& open) {
  open.name = scanner.name();
  open.block.offset = scanner.begin();
  open.block.id = decode_entities(scanner.attribute("id").value_or(std::string_view{}));
  // The number comes from the `order` attribute, else from "order" in the decoded `data-log`
  // object, else later from an inner tag in read_inside.
  open.number = number_in(scanner.attribute("order").value_or(std::string_view{}));
  if (const auto log = scanner.attribute("data-log")) {
    const std::string object = decode_entities(*log);
    if (open.number == 0) open.number = object_number(object, "order");
    if (auto mu = object_value(object, "mu")) open.mu = std::string(trim(*mu));
  }
}

void read_inside(const Scanner& scanner, OpenBlock& open) {
  if (open.number == 0) {
    for (const Attribute& attribute : scanner.attributes()) {
      if (const int number = order_parameter(attribute.value); number > 0) {
        open.number = number;
        break;
      }
    }
  }
  const std::string_view name = scanner.name();
  if (open.shown_depth > 0) {
    if (iequals(name, open.shown_name)) ++open.shown_depth;
  } else if (!open.shown_done && is_shown_address(scanner.attribute("class").value_or(std::string_view{}))) {
    open.shown_name = name;
    open.shown_depth = 1;
  }
  if (open.transcoder_link.empty() && iequals(name, "a")) {
    if (const auto href = scanner.attribute("href"); href && href->find("/tc?") != npos) {
      open.transcoder_link = decode_entities(trim(*href));
    }
  }
}

}  // namespace

bool is_baidu_self_address(std::string_view address) {
  const auto [host, path] = host_and_path(without_scheme(trim(address)));
  constexpr std::string_view kBaidu = ".baidu.com";
  const bool on_baidu =
      iequals(host, "baidu.com") ||
      (host.size() > kBaidu.size() && iequals(host.substr(host.size() - kBaidu.size()), kBaidu));
  if (!on_baidu) return false;
  // m.baidu.com, and paths starting with /baidu.php or /other.php on any of the engine's hosts,
  // count as the engine itself.
  if (iequals(host, "m.baidu.com") || istarts_with(path, "/baidu.php") || istarts_with(path, "/other.php")) {
    return true;
  }
  // <digits>.<word>.baidu.com and nourl.<word>.baidu.com
  if (host.size() <= kBaidu.size()) return false;
  const std::string_view below = host.substr(0, host.size() - kBaidu.size());
  const std::size_t dot = below.find('.');
  if (dot == npos || below.find('.', dot + 1) != npos || dot + 1 == below.size()) return false;
  const std::string_view first = below.substr(0, dot);
  if (iequals(first, "nourl")) return true;
  return !first.empty() && std::all_of(first.begin(), first.end(), is_digit);
}

ResultBlocks read_baidu_mobile_page(std::string_view page) {
  ResultBlocks out;
  out.numbered = true;
  Scanner scanner(page);
  std::optional<OpenBlock> open;
  std::set<int> numbers;

  for (;;) {
    const Scanner::Kind kind = scanner.next();
    if (kind == Scanner::Kind::done) break;
    if (!open) {
      // Start tags nested inside an open block never open another; the block's own start tag goes
      // to start_block, not read_inside.
      if (kind == Scanner::Kind::start && opens_block(scanner)) {
        open.emplace();
        start_block(scanner, *open);
      }
      continue;
    }
    if (kind == Scanner::Kind::text) {
      if (open->shown_depth > 0 && open->shown.size() < kMaxShown) {
        open->shown.append(scanner.piece().substr(0, kMaxShown));
      }
      continue;
    }
    const std::string_view name = scanner.name();
    if (kind == Scanner::Kind::start) {
      if (iequals(name, open->name)) ++open->same;
      read_inside(scanner, *open);
      continue;
    }
    // An end tag.
    if (open->shown_depth > 0 && iequals(name, open->shown_name) && --open->shown_depth == 0) {
      open->shown_done = true;
    }
    if (iequals(name, open->name) && --open->same == 0) {
      finish(*open, numbers, out);
      open.reset();
    }
  }
  // A block cut by the end of the page counts as far as it came.
  if (open) finish(*open, numbers, out);
  // Blocks come out in number order, not page order; has_list rests only on having a kept block.
  std::stable_sort(out.blocks.begin(), out.blocks.end(),
                   [](const ResultBlock& a, const ResultBlock& b) { return a.rank < b.rank; });
  // The page has no list of its own: it holds one where it holds a result.
  out.has_list = !out.blocks.empty();
  return out;
}

}  // namespace korvalo
