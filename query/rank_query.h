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
// Every cell is written as soon as it is known, through the task control, so
// a stopped task never writes again and a paused one waits. `row_number` is
// 1-based; the row written is row_number - 1.

#include "pool/task_control.h"
#include "query/answer_kind.h"
#include "query/query_context.h"
#include "text/text.h"

namespace korvalo {

inline constexpr int kMaxLandingRestarts = 3;

// Both return the kind of the engine's answer (failed when stopped).
AnswerKind run_single_site_query(int row_number, const Text& keyword, const QueryContext& context,
                                 TaskControl& control);
AnswerKind run_multi_site_query(int row_number, const Text& keyword, const QueryContext& context,
                                TaskControl& control);

}  // namespace korvalo
