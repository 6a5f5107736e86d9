#pragma once
// What a search answer is: a result page, the engine's verification (it
// blocks automated queries), or a failure. Each engine tells its answers
// apart (SearchEngine::classify) from the status, the Location and the body
// alone; nothing is fetched.

#include <string_view>

#include "text/text.h"

namespace korvalo {

enum class AnswerKind {
  result_page,   // the page holds the result list, with results or without
  verification,  // a redirect to the engine's check, or a page asking for it
  failed,        // no answer, an error status, an empty body, any other page
};

// The rank cell's text of a site the engine's results do not hold.
inline constexpr std::string_view kNotRanked = "-";

// The rank cell's text for an answer that gave no rank: 拦截 (verification)
// and 失败 (failed), as GB18030 Text like every other text of the program;
// "" for a result page.
namespace answer_text {
inline constexpr std::string_view kBlocked = "\xC0\xB9\xBD\xD8";  // 拦截
inline constexpr std::string_view kFailed = "\xCA\xA7\xB0\xDC";   // 失败
}  // namespace answer_text

Text answer_kind_text(AnswerKind kind);

}  // namespace korvalo
