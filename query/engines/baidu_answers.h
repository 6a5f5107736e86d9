#pragma once
// How Baidu's answers are told apart (the desktop engine's, and the phone
// engine's alike): its result page, its verification, a failure.

#include <string_view>

#include "query/answer_kind.h"

namespace korvalo {

// `http_status` 0 means no response came (no connection, time-out, stopped).
// `location` is the response's Location ("" when none); `body` the bytes as
// received.
//   result_page:  status below 400 and the body opens the result list as
//                 the block rule reads it (holds_block_list).
//   verification: a 3xx whose Location passes is_verification_location, or
//                 a body without the list holding 安全验证 (百度安全验证 too)
//                 or 请完成验证 (UTF-8 or GB18030, any status), or sending
//                 the reader to the check: an address on a "wappass." host
//                 whose path names "captcha" or "verify", or any such
//                 address given to `location` in a script. A mere link to
//                 that host (a login link) is no verification.
//   failed:       everything else.
// A 3xx that is not a verification is failed here: the caller follows it.
AnswerKind classify_answer(int http_status, std::string_view location, std::string_view body);

// The body asks for the check as classify_answer tells it: 安全验证 or
// 请完成验证 (UTF-8 or GB18030), or it sends the reader to a wappass check.
bool asks_for_verification(std::string_view body);

// Whether a redirect's Location leads to the engine's check: its host starts
// with "wappass." or its path (before "?" and "#") holds "captcha" or
// "verify", letter case ignored.
bool is_verification_location(std::string_view location);

}  // namespace korvalo
