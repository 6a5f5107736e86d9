#pragma once
// Reading Baidu's phone result pages (m.baidu.com).
//
// A result block is a `div` or `article` whose class holds the whole token
// `result`, `c-result` or `card-result`, or a `div` with tpl="www_index" or
// tpl="www_struct", that is not inside another block. Its number, in this
// order: its `order` attribute; the `order` of its data-log (a single-quoted
// object `{'order':'3',…}` or JSON written with entities
// `{&quot;order&quot;:3,…}`); the first `order=N` inside an attribute value
// of an element inside it (a link to the engine's transcoder, a hidden
// input). A block without a number is no result (hidden decoys); a number
// seen before on the page counts once, the first time. The blocks' ranks are
// their numbers (`ResultBlocks::numbered`), the blocks in rank order.
//
// Its address: data-log's `mu` when it is an http(s) address; else the shown
// host (the text of `span.site`, `.c-showurl` or `.c-footer-showurl`, cut at
// the first "/", blank, "…" or "...", and where a date glued on begins; a
// text without a dot is none); else none. An address of the engine itself is
// none, the block keeping its place: the ads' click links
// (`www.baidu.com/other.php`, `/baidu.php`), hosts `<digits>.<word>.baidu.com`
// and `nourl.<word>.baidu.com`, and `m.baidu.com`. Baidu's properties
// (baike.baidu.com, image.baidu.com, …) are addresses.
//
// A block placed by its shown host alone keeps its first link through the
// engine's transcoder (`…/tc?…`) as its redirect link: the landing page is
// where that leads, and none when it names no target.
//
// Attribute values may be single-quoted, unquoted, and glued to the previous
// attribute. Content of <script>, <style> and comments is never read. The
// page is read as received (UTF-8) up to its first NUL, in one pass.

#include <string_view>

#include "query/result_blocks.h"

namespace korvalo {

ResultBlocks read_baidu_mobile_page(std::string_view page);

// `address` (absolute, with or without scheme) is the engine's own: no
// site's address.
bool is_baidu_self_address(std::string_view address);

}  // namespace korvalo
