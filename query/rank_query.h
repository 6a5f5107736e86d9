#pragma once
// The worker tasks of a run: one keyword each, one row of the result table.
//
// Single-site: fetch the keyword's result page (redirects not followed),
// write the site's rank (or "-") into column 2, then the landing page into
// column 3: the Location of the ranked result's link when the landing switch
// is on, " " when no landing page is wanted or the site is not ranked, ""
// when it cannot be resolved. When the link cannot be cut out of the page the
// whole query is made again, at most kMaxLandingRestarts times; after the
// last one the landing cell is "".
//
// Multi-site: fetch the page once (redirects followed) and write each site's
// rank into column (site number + 1), site numbers from 1, left to right.
//
// With the run's session (QueryContext::session) the tasks ask through it
// instead, redirects followed, and rank each answer:
// - an answer that is no result page (verification, failure) writes no cell
//   of the row; its kind is returned and the run decides what the row shows;
// - a page the engine ranks by the rank rule (the first engine's pages with
//   the list start, then the region end after it) is ranked by it exactly as
//   above, that page alone;
// - any other result page by the engine's reader (its result blocks, see
//   search_engine.h): redirect links of blocks without an address are
//   resolved the engine's way only while a site of the row is unfound.
//   While a site is unfound and the pages so far hold fewer results than the
//   depth, the next page is asked (its number, and the results so far as its
//   offset) and its ranks count on from there (from the page's first place
//   when the engine numbers its results). A page that adds no result not
//   seen on an earlier page ends the search, and a keyword never costs more
//   than ⌈depth ÷ 10⌉ + 1 pages. The landing cell takes the block's `mu`
//   when the page gives it, else where its title link leads, else the link
//   itself.
//
// Every cell is written as soon as it is known, through the task control, so
// a stopped task never writes again and a paused one waits. `row_number` is
// 1-based; the row written is row_number - 1.

#include "pool/task_control.h"
#include "query/answer_kind.h"
#include "query/query_context.h"
#include "text/text.h"

namespace korvalo {

inline constexpr int kMaxLandingRestarts = 3;

// Both return the kind of the engine's (last) answer (failed when stopped).
AnswerKind run_single_site_query(int row_number, const Text& keyword, const QueryContext& context,
                                 TaskControl& control);
AnswerKind run_multi_site_query(int row_number, const Text& keyword, const QueryContext& context,
                                TaskControl& control);

}  // namespace korvalo
