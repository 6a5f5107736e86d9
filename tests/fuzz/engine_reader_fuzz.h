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
#include <string>
#include <string_view>

#include "net/landing_page.h"
#include "query/search_engine.h"
#include "tests/fuzz/result_blocks_fuzz.h"

namespace korvalo::fuzz {

// Reads `data` as the fuzz input of the engine `engine_id`.
inline int read_engine_page(std::string_view engine_id, const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const auto line_end = input.find('\n');
  if (line_end == std::string_view::npos) return 0;
  const std::string_view site = input.substr(0, line_end);
  const std::string page(input.substr(line_end + 1));
  const SearchEngine& engine = *find_engine(engine_id);

  const ResultBlocks read = engine.read_page(page);
  const std::size_t length = check_blocks(read, page);
  for (const ResultBlock& block : read.blocks) {
    check(!block.standing_link_is_redirect() || !block.standing_link().empty());
  }
  if (read.has_list) check(engine.classify(200, "", page) == AnswerKind::result_page);
  if (length == page.size()) {
    const ResultBlocks cut =
        engine.read_page(page + '\0' + "<ul class=\"result\"><div class=\"results\"><div class=\"result\" order=\"1\">");
    check(cut.has_list == read.has_list && cut.blocks.size() == read.blocks.size());
  }

  check_ranking(read, site);
  (void)engine.classify(302, site, page);
  (void)target_in_page(page);
  return 0;
}

}  // namespace korvalo::fuzz
