#pragma once
// What a search answer is: a result page, the engine's verification (it
// blocks automated queries), or a failure. Decided from the status, the
// Location and the body alone; nothing is fetched.

#include <string_view>

#include "text/text.h"

namespace korvalo {

enum class AnswerKind {
  result_page,   // the page holds the result list, with results or without
  verification,  // a redirect to the engine's check, or a page asking for it
  failed,        // no answer, an error status, an empty body, any other page
};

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

// Whether a redirect's Location leads to the engine's check: its host starts
// with "wappass." or its path (before "?" and "#") holds "captcha" or
// "verify", letter case ignored.
bool is_verification_location(std::string_view location);

// The rank cell's text for an answer that gave no rank: 拦截 (verification)
// and 失败 (failed), as GB18030 Text like every other text of the program;
// "" for a result page.
namespace answer_text {
inline constexpr std::string_view kBlocked = "\xC0\xB9\xBD\xD8";  // 拦截
inline constexpr std::string_view kFailed = "\xCA\xA7\xB0\xDC";   // 失败
}  // namespace answer_text

Text answer_kind_text(AnswerKind kind);

}  // namespace korvalo
