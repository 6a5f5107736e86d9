/*
 * Finds Shenma's result blocks in one pass of the markup scanner, with at most one block open at a
 * time. A start tag with a usable data-sc opens it; same-named tags are counted so its matching
 * end tag closes it. finish then picks the address from three collected candidates, drops missing
 * or repeated numbers and appends the block, and the blocks are sorted by number at the end.
 */
#include "query/engines/shenma_page.h"

#include <algorithm>
#include <optional>
#include <set>
#include <utility>

#include "query/engines/object_value.h"
#include "query/markup_scanner.h"

namespace korvalo {
namespace {

using namespace markup;

struct OpenBlock {
  ResultBlock block;
  std::string_view name;  // the block's element name
  int same = 1;           // open elements of that name, the block included
  int number = 0;
  // Address candidates, tried in this order by finish; each has already been passed through
  // address_of.
  std::string u;
  std::string recoorgi;
  std::string link;
};

// Void elements have no end tag, so a block opened on one would never close.
bool is_void(std::string_view name) {
  for (const std::string_view v : {"br", "img", "input", "link", "meta", "hr", "wbr", "source", "area", "col",
                                   "embed", "param", "track", "base"}) {
    if (iequals(name, v)) return true;
  }
  return false;
}

bool host_under(std::string_view host, std::string_view domain) {
  if (iequals(host, domain)) return true;
  // The byte before the suffix must be a dot: "m.sm.cn" is under "sm.cn", "xsm.cn" is not.
  return host.size() > domain.size() && host[host.size() - domain.size() - 1] == '.' &&
         iequals(host.substr(host.size() - domain.size()), domain);
}

// The number a data-sc object gives its block: `ps`, else the N of `pos`;
// 0 when it gives none.
int block_number(std::string_view object) {
  if (const int ps = object_number(object, "ps"); ps > 0) return ps;
  const auto pos = object_value(object, "pos");
  if (!pos) return 0;
  // Only the part after the last "_" is read: "1_7" and "7" both give 7.
  const std::size_t cut = pos->rfind('_');
  return number_in(cut == std::string::npos ? std::string_view(*pos) : std::string_view(*pos).substr(cut + 1));
}

// `value` as a block's address: the real address of a transcoded copy, and
// nothing for an address on the engine's own hosts or that is none.
std::string address_of(std::string_view value) {
  const std::string_view trimmed = trim(value);
  if (!is_web_address(trimmed)) return {};
  std::string real = shenma_real_address(trimmed);
  if (real.empty() || is_shenma_own_address(real)) return {};
  return real;
}

void finish(OpenBlock& open, std::set<int>& numbers, ResultBlocks& out) {
  // Number 0 means none was readable; the set keeps the first block with a given number and drops
  // later ones.
  if (open.number <= 0 || !numbers.insert(open.number).second) return;
  ResultBlock& block = open.block;
  for (std::string* candidate : {&open.u, &open.recoorgi, &open.link}) {
    if (candidate->empty()) continue;
    block.address = std::move(*candidate);
    // Only data-sc's u counts as mu; recoorgi and the link are targets.
    block.source = candidate == &open.u ? AddressSource::mu : AddressSource::target;
    break;
  }
  block.rank = open.number;
  out.blocks.push_back(std::move(block));
}

}  // namespace

bool is_shenma_own_address(std::string_view address) {
  const std::string_view host = host_and_path(without_scheme(trim(address))).first;
  for (const std::string_view own : {"sm.cn", "uc.cn", "quark.cn", "myquark.cn"}) {
    if (host_under(host, own)) return true;
  }
  return false;
}

std::string shenma_real_address(std::string_view address) {
  address = trim(address);
  const auto [host, path] = host_and_path(without_scheme(address));
  if (!host_under(host, "sm-tc.cn")) return std::string(address);
  std::string_view rest = path;
  if (!istarts_with(rest, "/c/")) return {};
  rest.remove_prefix(3);
  std::string scheme = "http://";
  if (istarts_with(rest, "s/")) {
    rest.remove_prefix(2);
    scheme = "https://";
  }
  const std::string_view real_host = host_and_path(rest).first;
  if (!reads_as_host(real_host)) return {};
  return scheme + std::string(rest);
}

ResultBlocks read_shenma_page(std::string_view page) {
  ResultBlocks out;
  out.numbered = true;
  Scanner scanner(page);
  std::optional<OpenBlock> open;
  std::set<int> numbers;
  bool zero = false;

  for (;;) {
    const Scanner::Kind kind = scanner.next();
    if (kind == Scanner::Kind::done) break;
    if (kind == Scanner::Kind::text) continue;
    const std::string_view name = scanner.name();
    if (kind == Scanner::Kind::end) {
      if (open && iequals(name, open->name) && --open->same == 0) {
        finish(*open, numbers, out);
        open.reset();
      }
      continue;
    }
    // data-total is read on every start tag, inside a block or not, and on its own marks the list
    // present.
    if (const auto total = scanner.attribute("data-total")) {
      out.has_list = true;
      if (trim(*total) == "0") zero = true;
    }
    if (!open) {
      const auto sc = scanner.attribute("data-sc");
      if (!sc || is_void(name)) continue;
      const std::string object = decode_entities(*sc);
      const int number = block_number(object);
      // A data-sc holding ps or pos whose number reads 0 still opens a block, so nothing inside it
      // can open one; finish then drops it.
      if (number == 0 && !object_value(object, "ps") && !object_value(object, "pos")) continue;
      open.emplace();
      open->name = name;
      open->number = number;
      open->block.offset = scanner.begin();
      open->block.id = decode_entities(scanner.attribute("id").value_or(std::string_view{}));
      if (const auto u = object_value(object, "u")) open->u = address_of(*u);
      out.has_list = true;
    } else if (iequals(name, open->name)) {
      // Only elements named like the block are counted, so only its own end tag brings same to 0.
      ++open->same;
    }
    // The block's own start tag is read like those inside it.
    if (open->recoorgi.empty()) {
      if (const auto reco = scanner.attribute("data-recoorgi")) open->recoorgi = address_of(decode_entities(*reco));
    }
    if (open->link.empty() && iequals(name, "a")) {
      if (const auto href = scanner.attribute("href")) open->link = address_of(decode_entities(*href));
    }
  }
  // A block still open when the page ends is kept as if it closed there.
  if (open) finish(*open, numbers, out);
  // has_list stays true, so such a page still counts as holding the list.
  if (zero) out.blocks.clear();
  // Blocks arrive in page order but their ranks need not, such as ps 3 before ps 1; numbers are
  // unique after finish, so the sort fixes the final order.
  std::stable_sort(out.blocks.begin(), out.blocks.end(),
                   [](const ResultBlock& a, const ResultBlock& b) { return a.rank < b.rank; });
  return out;
}

}  // namespace korvalo
