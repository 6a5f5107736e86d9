#pragma once
// What the engines that answer with a plain result list share: how their
// answers are told apart and how a display text names a host.

#include <initializer_list>
#include <string>
#include <string_view>

#include "query/answer_kind.h"

namespace korvalo {

// A redirect's Location whose host or path (before "?" and "#") names
// "antispider", "captcha" or "verify", letter case ignored.
bool location_names_check(std::string_view location);

// An answer of such an engine:
//   verification: a 3xx whose Location names the check (above), or a page
//                 without the list saying 验证码, 安全验证 or 访问异常;
//   result_page:  status below 400 and the list on the page (`has_list`),
//                 or one of the engine's zero-results texts (UTF-8);
//   failed:       everything else.
AnswerKind classify_list_answer(int http_status, std::string_view location, std::string_view body, bool has_list,
                                std::initializer_list<std::string_view> zero_results);

// The first word of a display text (entities decoded, words split at blanks
// and no-break spaces) that reads as an address, cut at `stop` and at a "…"
// or "..."; "" when none does.
std::string display_host_in(std::string_view text, std::string_view stop = {});

}  // namespace korvalo
