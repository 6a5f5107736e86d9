#pragma once
// The block rule: the result blocks of a Baidu result page of today (the
// desktop page, www.baidu.com).
//
// The result list is the element opened by `<div id="content_left"` (any
// other attributes) and ends at its matching `</div>`, or at the end of the
// page when it never closes. Its result blocks are the `div` elements inside
// it whose class holds the token `result` or `result-op` together with the
// token `c-container` (any order), that are not inside another result block.
// Left out, taking no place: ads (class token `EC_result`, a title link to
// `…/baidu.php?url=…`, or a text reading 广告 alone), and the related
// searches (`tpl="recommend_list"`, or a text reading 大家还在搜 alone).
// Content of <script>, <style> and comments is never read as markup.
//
// A block's address is its `mu` attribute (entities decoded; "null", empty or
// a placeholder host "nourl.…" is none), else its display text when that
// reads as an address (a host with or without scheme and path; a cut "…" or
// "..." ends it). A block without either may still be placed through its
// title link, when that is the engine's redirect (`…/link?url=…`): the caller
// resolves it (see BlockRanking in query/result_blocks.h). A card whose
// title link stands outside an <h3> is placed through its first redirect or
// title-marked link instead (`card_link`); a direct one is its address.
//
// The page is read as received (UTF-8) up to its first NUL. One pass over
// the bytes, no tree: nesting is a counter, so any depth costs nothing.

#include <string_view>

#include "query/result_blocks.h"

namespace korvalo {

// Reads the result blocks of `page` (UTF-8 bytes, read up to the first NUL).
ResultBlocks read_result_blocks(std::string_view page);

// The page holds the result list as read_result_blocks finds it: a `div`
// start tag with id="content_left" that is markup (not inside a script,
// style or comment). Reads only up to it.
bool holds_block_list(std::string_view page);

}  // namespace korvalo
