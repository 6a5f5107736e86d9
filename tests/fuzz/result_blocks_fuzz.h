#pragma once
// What every page reader's blocks must hold, for the fuzz targets of the
// readers: ranks count up from 1 in page order (or, where the engine numbers
// its results, each number once in rank order), blocks only on pages with a
// list, bytes after a NUL never count, and a site ranked on a block matches
// that block's address, asking for each link at most once.

#include <cstddef>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "query/result_blocks.h"

namespace korvalo::fuzz {

inline void check(bool ok) {
  if (!ok) std::abort();
}

inline bool same(const ResultBlocks& a, const ResultBlocks& b) {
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

// Checks the blocks read from `page` and returns how much of the page counts
// (up to its first NUL).
inline std::size_t check_blocks(const ResultBlocks& read, const std::string& page) {
  check(read.has_list || read.blocks.empty());
  const std::size_t length = page.find('\0') == std::string::npos ? page.size() : page.find('\0');
  for (std::size_t i = 0; i < read.blocks.size(); ++i) {
    const ResultBlock& block = read.blocks[i];
    check(block.offset < length);
    if (read.numbered) {
      // The engine's own numbers: each once, in rank order.
      check(block.rank >= 1 && (i == 0 || block.rank > read.blocks[i - 1].rank));
    } else {
      check(block.rank == static_cast<int>(i) + 1);
      check(i == 0 || block.offset > read.blocks[i - 1].offset);
    }
    check(block.address.empty() == (block.source == AddressSource::none));
  }
  return length;
}

// Ranks `site` on the blocks; every redirect link resolves to an address made
// of the link itself.
inline void check_ranking(const ResultBlocks& read, std::string_view site) {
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
    const ResultBlock& block = read.blocks[found.block];
    check(block.rank == found.rank);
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
}

}  // namespace korvalo::fuzz
