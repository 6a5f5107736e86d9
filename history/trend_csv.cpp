/*
 * Writes the header, then each point of each line as one row of six fields; the run number is
 * written as plain digits and every other field passes through csv_field.
 */
#include "history/trend_csv.h"

#include "run/csv_export.h"

namespace korvalo {

namespace {
// 关键词,网站,查询编号,时间,排名,着陆页
constexpr std::string_view kHeader =
    "\xB9\xD8\xBC\xFC\xB4\xCA,\xCD\xF8\xD5\xBE,\xB2\xE9\xD1\xAF\xB1\xE0\xBA\xC5,\xCA\xB1\xBC\xE4,"
    "\xC5\xC5\xC3\xFB,\xD7\xC5\xC2\xBD\xD2\xB3";
}  // namespace

Text build_trend_csv(const std::vector<TrendLine>& lines) {
  Text out(kHeader);
  for (const TrendLine& line : lines) {
    for (const TrendPoint& point : line.points) {
      // Each row starts with its own CR LF, so none follows the last row.
      out += "\r\n";
      out += csv_field(line.keyword);
      out += ',';
      out += csv_field(line.site);
      out += ',';
      out += std::to_string(point.run);
      out += ',';
      out += csv_field(point.asked_at);
      out += ',';
      out += csv_field(point.rank_cell);
      out += ',';
      out += csv_field(point.landing, true);
    }
  }
  return out;
}

}  // namespace korvalo
