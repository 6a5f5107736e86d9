// The block rule on arbitrary pages: it must never read out of bounds, hang
// or recurse, and what it reads must hold together: ranks count up from 1 in
// page order, blocks only on pages with a list, bytes after a NUL never
// count, and a site ranked on a block matches that block's address.
//
// Input: the site text, a line feed, then the page.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "query/engines/baidu_blocks.h"
#include "tests/fuzz/result_blocks_fuzz.h"

using namespace korvalo;
using korvalo::fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const auto line_end = input.find('\n');
  if (line_end == std::string_view::npos) return 0;
  const std::string_view site = input.substr(0, line_end);
  const std::string page(input.substr(line_end + 1));

  const ResultBlocks read = read_result_blocks(page);
  const std::size_t length = fuzz::check_blocks(read, page);
  for (const ResultBlock& block : read.blocks) check(!block.link_is_redirect || !block.link.empty());
  if (length == page.size()) check(fuzz::same(read, read_result_blocks(page + '\0' + "<div id=\"content_left\">")));

  fuzz::check_ranking(read, site);
  (void)display_address(site);
  return 0;
}
