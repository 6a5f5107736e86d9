#pragma once
// Taking up a run from its history: the table it had, and the rows still to
// ask. Both front ends resume through here.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "history/history.h"
#include "run/result_table.h"

namespace korvalo {

struct StoredRun {
  RunSummary summary;
  std::vector<Text> keywords;
  // Rows "1", "2", … with the keywords and every stored answer in its cell
  // (single-site: rank and landing; multi-site: one column per site).
  std::unique_ptr<ResultTable> table;
  // Rows (from 1, in order) without a final answer for every site: nothing
  // stored, or 拦截 or 失败.
  std::vector<int> rows_to_ask;
};

// The last run of `store` that has no end; nothing when every run ended
// (`error` stays "") or the store cannot be read (`error` set).
std::optional<RunSummary> last_unfinished_run(HistoryStore& store, std::string& error);

// Rebuilds run `id` of `store`; nothing, with `error` set, when there is no
// such run or the store cannot be read.
std::optional<StoredRun> load_run(HistoryStore& store, std::int64_t id, std::string& error);

// Writes `answers` into their cells of `table` (columns as load_run lays them).
void write_answers(ResultTable& table, RunMode mode, const std::vector<RowAnswer>& answers);

// The rows of `table` (from 1) whose rank cells (`sites` of them from column 2)
// do not all hold a final answer.
std::vector<int> rows_without_final_answer(const ResultTable& table, int sites);

}  // namespace korvalo
