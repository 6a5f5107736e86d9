#pragma once
// The 变化 cell of a result row: how a keyword's rank moved since the previous
// run that asked it for the same site.

#include <optional>
#include <string_view>

#include "text/text.h"

namespace korvalo {

// The marks of a move (GB18030).
namespace change_mark {
inline constexpr std::string_view kRose = "\xA1\xFC";     // ↑
inline constexpr std::string_view kFell = "\xA1\xFD";     // ↓
inline constexpr std::string_view kNew = "\xD0\xC2";      // 新
inline constexpr std::string_view kDropped = "\xB3\xF6";  // 出
}  // namespace change_mark

// A rank cell's final answer: its rank (>= 1), 0 for "not ranked" ("-");
// nothing for 拦截, 失败, "" or anything else.
std::optional<int> final_rank(std::string_view cell);

// From the earlier rank cell to the current one (cells as shown: a number,
// "-", "拦截", "失败" or ""): "↑3" rose three places, "↓2" fell two, "新"
// newly ranked, "出" no longer ranked; "" when unchanged, when there is no
// earlier answer, or when either side is not a final answer (拦截, 失败, "").
Text rank_change(std::string_view before, std::string_view now);

}  // namespace korvalo
