#pragma once
// An engine's reader on arbitrary pages: it must never read out of bounds,
// hang or recurse, and what it reads must hold together: ranks count up from
// 1 in page order, blocks only on pages with a list, bytes after a NUL never
// count, the classifier and the reader agree on the list, and a site ranked
// on a block matches that block's address. The page is also read as a
// redirecting page.
//
// Input: the site text, a line feed, then the page.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "net/landing_page.h"
#include "query/search_engine.h"

namespace korvalo::fuzz {

inline void check(bool ok) {
  if (!ok) std::abort();
}

// Reads `data` as the fuzz input of the engine `engine_id`.
inline int read_engine_page(std::string_view engine_id, const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const auto line_end = input.find('\n');
  if (line_end == std::string_view::npos) return 0;
  const std::string_view site = input.substr(0, line_end);
  const std::string page(input.substr(line_end + 1));
  const SearchEngine& engine = *find_engine(engine_id);

  const ResultBlocks read = engine.read_page(page);
  check(read.has_list || read.blocks.empty());
  const std::size_t length = page.find('\0') == std::string::npos ? page.size() : page.find('\0');
  for (std::size_t i = 0; i < read.blocks.size(); ++i) {
    const ResultBlock& block = read.blocks[i];
    check(block.rank == static_cast<int>(i) + 1);
    check(block.offset < length);
    check(i == 0 || block.offset > read.blocks[i - 1].offset);
    check(block.address.empty() == (block.source == AddressSource::none));
    check(!block.standing_link_is_redirect() || !block.standing_link().empty());
  }
  if (read.has_list) check(engine.classify(200, "", page) == AnswerKind::result_page);
  if (length == page.size()) {
    const ResultBlocks cut = engine.read_page(page + '\0' + "<ul class=\"result\"><div class=\"results\">");
    check(cut.has_list == read.has_list && cut.blocks.size() == read.blocks.size());
  }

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
    bool ascii = true;
    for (char c : site) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
    check(!ascii || site_matches(site, address));
  }
  const int asked_once = asked;
  (void)ranking.rank_of(site, resolve);
  check(asked == asked_once);  // never twice for one link
  for (std::size_t i = 0; i < read.blocks.size() && i < 4; ++i) (void)ranking.landing(i, resolve);
  (void)engine.classify(302, site, page);
  (void)target_in_page(page);
  return 0;
}

}  // namespace korvalo::fuzz
