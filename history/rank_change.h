#pragma once
// The 变化 cell of a result row: how a keyword's rank moved since the previous
// run that asked it for the same site.

#include <string_view>

#include "text/text.h"

namespace korvalo {

// From the earlier rank cell to the current one (cells as shown: a number,
// "-", "拦截", "失败" or ""): "↑3" rose three places, "↓2" fell two, "新"
// newly ranked, "出" no longer ranked; "" when unchanged, when there is no
// earlier answer, or when either side is not a final answer (拦截, 失败, "").
Text rank_change(std::string_view before, std::string_view now);

}  // namespace korvalo
