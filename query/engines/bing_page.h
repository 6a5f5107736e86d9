#pragma once
// Reading the result pages of 必应 (cn.bing.com): the result blocks, how an
// answer is classified, and the search address.
//
// The result list is the element opened by `<ol` with id `b_results` (any
// other attributes, quoted or not) and ends at its matching `</ol>`, or at
// the end of the page. Its blocks are its `li` children with class token
// `b_algo` (organic results) or `b_ans` (the engine's cards), each taking one
// place in page order. Left out, taking no place: ads (`b_ad`), a `b_ans`
// holding the related searches (an element with class `b_rs` inside), and
// every other child: notices (`b_msg`), the page links (`b_pag`), the
// zero-results message (`b_no`), empty stubs (`b_fabHide`, `b_hide`), and
// anything that is no `li` (`<link>`, `<script>`, a placeholder `div`).
// Content of <script>, <style> and comments is never read as markup.
//
// A block's title link is the first link inside an `<h2>`, or a link that
// wraps the `<h2>`. Its address:
//   - a title link to the engine's click counter (`…bing.com/ck/a?…&u=a1…`)
//     names its target in `u` (see bing_link_target): that target;
//   - else the title link itself when it is an address (a relative one, such
//     as an image card's `/images/search?…`, is the engine's own page,
//     resolved against https://cn.bing.com);
//   - both with source `mu`;
//   - else the host of the block's first `<cite>` (a breadcrumb
//     "https://host › a › b" gives its host), source `display`.
// No block ever needs a request: `link_is_redirect` is always false.
//
// The page is read as received (UTF-8) up to its first NUL. One pass over
// the bytes, no tree: nesting is a counter, so any depth costs nothing.

#include <optional>
#include <string>
#include <string_view>

#include "query/answer_kind.h"
#include "query/result_blocks.h"

namespace korvalo {

// Reads the result blocks of `page` (UTF-8 bytes, read up to the first NUL).
// `has_list`: the page holds `ol#b_results`, blocks or none.
ResultBlocks read_bing_blocks(std::string_view page);

// Where a title link to the engine's click counter leads: the `u` parameter
// of a `…bing.com/ck/a?…` link (entities such as `&amp;` decoded first),
// without its leading "a1", base64url-decoded (padding optional). Nothing
// for any other link, or when `u` is absent or does not decode to an
// address (an "http://" or "https://" one, no control characters).
std::optional<std::string> bing_link_target(std::string_view href);

// `http_status` 0 means no response came; `location` is the response's
// Location ("" when none); `body` the bytes as received.
//   result_page:  status below 400 and the body holds `ol#b_results` (a list
//                 holding only the zero-results message is a result page
//                 without blocks);
//   verification: a 3xx whose Location's host or path names "captcha",
//                 "verify", "challenge" or "antispider" (letter case
//                 ignored), or a body without the list holding the engine's
//                 challenge markup (`CfConfig` or `/challenge/verify`),
//                 whatever language its words are in, any status;
//   failed:       everything else (no response, an error status, an empty
//                 or any other page).
AnswerKind classify_bing_answer(int http_status, std::string_view location, std::string_view body);

// "ORIGIN/search?q=KEYWORD": the keyword's UTF-8 bytes percent-encoded
// (letters, digits, '-' and '.' kept), then "&first=N" when `first` > 1
// (N: 1 + the results already shown). A "/" ending `origin` is dropped.
std::string bing_search_url(std::string_view origin, std::string_view keyword_utf8, int first);

}  // namespace korvalo
