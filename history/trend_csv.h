#pragma once
// The data of a rank-trend chart as a comma-separated file: one line per
// answer, keyword by keyword, oldest first.

#include <vector>

#include "history/history.h"

namespace korvalo {

// One keyword at one site over the runs that asked it.
struct TrendLine {
  Text keyword;
  Text site;
  std::vector<TrendPoint> points;  // oldest first
};

// "关键词,网站,查询编号,时间,排名,着陆页", then CR LF and one line per point:
// the keyword, the site, the run's number, the time asked (UTC), the rank
// cell as shown (a number, "-", "拦截" or "失败") and the landing address.
// GB18030, no line end after the last line.
Text build_trend_csv(const std::vector<TrendLine>& lines);

}  // namespace korvalo
