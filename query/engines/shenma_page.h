#pragma once
// Reading Shenma's phone result pages (神马, m.sm.cn).
//
// A result block is an element whose `data-sc` object holds `ps` or `pos`
// and that is not inside another block. Its number: `ps`, else the N of
// `pos` ("1_N", or N alone). A number seen before on the page counts once,
// the first time. The blocks' ranks are their numbers
// (`ResultBlocks::numbered`), the blocks in rank order. A page whose result
// list says `data-total="0"` holds no result, whatever it shows beside.
//
// A block's address: data-sc's `u`; else the first `data-recoorgi` inside
// it; else the first link inside it to an http(s) address; each only when it
// is no address of the engine's own hosts (sm.cn, uc.cn, quark.cn,
// myquark.cn and their subdomains). A copy transcoded by the engine (a host
// under sm-tc.cn) names the real address in its path: /c/s/HOST/PATH is
// https://HOST/PATH, /c/HOST/PATH is http://HOST/PATH; one that names none
// is no address. No block needs a request.
//
// Attribute values may be single-quoted and hold entities. Content of
// <script>, <style> and comments is never read. The page is read as received
// (UTF-8) up to its first NUL, in one pass.

#include <string>
#include <string_view>

#include "query/result_blocks.h"

namespace korvalo {

ResultBlocks read_shenma_page(std::string_view page);

// The real address of a page transcoded by the engine (`address` on a host
// under sm-tc.cn); "" when it names none. Any other address is given back
// as it is.
std::string shenma_real_address(std::string_view address);

// `address` (absolute) is on one of the engine's own hosts.
bool is_shenma_own_address(std::string_view address);

}  // namespace korvalo
