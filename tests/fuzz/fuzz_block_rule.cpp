// The block rule on arbitrary pages: it must never read out of bounds, hang
// or recurse, and what it reads must hold together: ranks count up from 1 in
// page order, blocks only on pages with a list, bytes after a NUL never
// count, and a site ranked on a block matches that block's address.
//
// Input: the site text, a line feed, then the page.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "query/block_rule.h"

namespace {

using namespace korvalo;

void check(bool ok) {
  if (!ok) std::abort();
}

bool same(const ResultBlocks& a, const ResultBlocks& b) {
  if (a.has_list != b.has_list || a.blocks.size() != b.blocks.size()) return false;
  for (std::size_t i = 0; i < a.blocks.size(); ++i) {
    const ResultBlock& x = a.blocks[i];
    const ResultBlock& y = b.blocks[i];
    if (x.rank != y.rank || x.offset != y.offset || x.id != y.id || x.address != y.address || x.source != y.source ||
        x.link != y.link || x.link_is_redirect != y.link_is_redirect) {
      return false;
    }
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const auto line_end = input.find('\n');
  if (line_end == std::string_view::npos) return 0;
  const std::string_view site = input.substr(0, line_end);
  const std::string page(input.substr(line_end + 1));

  const ResultBlocks read = read_result_blocks(page);
  check(read.has_list || read.blocks.empty());
  const std::size_t length = page.find('\0') == std::string::npos ? page.size() : page.find('\0');
  for (std::size_t i = 0; i < read.blocks.size(); ++i) {
    const ResultBlock& block = read.blocks[i];
    check(block.rank == static_cast<int>(i) + 1);
    check(block.offset < length);
    check(i == 0 || block.offset > read.blocks[i - 1].offset);
    check(block.address.empty() == (block.source == AddressSource::none));
    check(!block.link_is_redirect || !block.link.empty());
  }
  if (length == page.size()) check(same(read, read_result_blocks(page + '\0' + "<div id=\"content_left\">")));

  // Every redirect link resolves to an address made of the link itself.
  BlockRanking ranking(read);
  int asked = 0;
  const LinkResolver resolve = [&](std::string_view link) -> std::optional<std::string> {
    ++asked;
    if (link.size() % 3 == 0) return std::nullopt;
    return std::string("http://") + std::string(link.substr(link.size() / 2)) + "/";
  };
  const auto found = ranking.rank_of(site, resolve);
  if (found.rank > 0) {
    check(found.block < read.blocks.size());
    check(read.blocks[found.block].rank == found.rank);
    const ResultBlock& block = read.blocks[found.block];
    const std::string address = block.address.empty() ? ranking.resolved(found.block).value_or("") : block.address;
    // A site with other than ASCII characters is converted from GB18030 first.
    bool ascii = true;
    for (char c : site) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
    check(!ascii || site_matches(site, address));
  }
  const int asked_once = asked;
  (void)ranking.rank_of(site, resolve);
  check(asked == asked_once);  // never twice for one link
  for (std::size_t i = 0; i < read.blocks.size() && i < 4; ++i) (void)ranking.landing(i, resolve);
  (void)display_address(site);
  return 0;
}
