#pragma once
// A site's ranks on every engine side by side: for each engine with a
// finished run that asked for the site, that engine's latest such run; one
// line a keyword, one column a run. So a list asked on 百度 and on 百度移动
// reads both ranks on one line.

#include <cstdint>
#include <string>
#include <vector>

#include "history/history.h"
#include "text/text.h"

namespace korvalo {

struct EngineRankColumn {
  std::string search_engine;  // the engine's id ("baidu", "baidu-mobile", …)
  Text name;                  // its name as shown (百度, 百度移动, …); the id for an engine this build lacks
  std::int64_t run = 0;
  std::string date;           // the run's start, UTC date "YYYY-MM-DD"
};

struct EngineRanks {
  std::vector<EngineRankColumn> columns;  // in the order the engines are offered
  std::vector<Text> keywords;             // every keyword of those runs, in first-asked order
  // cells[k][c]: keyword k's rank cell in column c's run as shown ("3", "-",
  // 拦截, 失败), "" when that run did not ask it or holds no answer for it.
  std::vector<std::vector<Text>> cells;
};

// The table for `site` (as a run was given it, blanks around and letter case
// ignored). Runs not finished and runs of other sites take no column.
// Empty, with `error` set, when the store cannot be read.
EngineRanks engine_ranks(HistoryStore& store, const Text& site, std::string& error);

// The table as CSV lines, CR LF each: the header "关键词,百度 2026-12-13,…",
// then one line a keyword. Text (GB18030) like every other text.
Text engine_ranks_csv(const EngineRanks& table);

}  // namespace korvalo
