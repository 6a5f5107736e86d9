/*
 * Rebuilds a stored run's table and finds the rows still to ask. load_run reads the summary,
 * keywords and stored answers, lays them into a fresh table through write_answers, then scans it
 * with rows_without_final_answer. Any store error stops it with nothing returned.
 */
#include "history/resume.h"

namespace korvalo {

std::optional<RunSummary> last_unfinished_run(HistoryStore& store, std::string& error) {
  error.clear();
  const std::vector<RunSummary> runs = store.runs(error);
  if (!error.empty()) return std::nullopt;
  // The list is walked from its end, so the last run without an end, in the store's order, is
  // returned.
  for (auto it = runs.rbegin(); it != runs.rend(); ++it) {
    if (it->ended.empty()) return *it;
  }
  return std::nullopt;
}

void write_answers(ResultTable& table, RunMode mode, const std::vector<RowAnswer>& answers) {
  for (const RowAnswer& a : answers) {
    // Rank cells go from column 2 by site. In single-site mode column 3 gets the landing.
    table.set_cell(a.row, 2 + a.site, a.rank_cell);
    if (mode == RunMode::single_site) table.set_cell(a.row, 3, a.landing);
  }
}

std::vector<int> rows_without_final_answer(const ResultTable& table, int sites) {
  std::vector<int> rows;
  for (int row = 0; row < table.row_count(); ++row) {
    for (int site = 0; site < sites; ++site) {
      const std::optional<AnswerRecord> kind = answer_record_of(table.cell(row, 2 + site));
      // An unrecognised cell, a blocked one or a failed one adds the row once and moves on. Rows
      // count from 1, so table row 0 is reported as 1.
      if (!kind || *kind == AnswerRecord::blocked || *kind == AnswerRecord::failed) {
        rows.push_back(row + 1);
        break;
      }
    }
  }
  return rows;
}

std::optional<StoredRun> load_run(HistoryStore& store, std::int64_t id, std::string& error) {
  error.clear();
  std::optional<RunSummary> summary = store.run(id, error);
  if (!summary) return std::nullopt;
  StoredRun stored;
  stored.summary = std::move(*summary);
  stored.keywords = store.keywords_of(id, error);
  if (!error.empty()) return std::nullopt;
  const std::vector<RowAnswer> answers = store.answers_of(id, error);
  if (!error.empty()) return std::nullopt;
  const RunMode mode = stored.summary.settings.mode;
  // A single-site run has one rank column plus the landing column: 2 + 2 = 4 columns. Three sites
  // in multi-site mode give 2 + 3 = 5.
  const int sites = mode == RunMode::multi_site ? static_cast<int>(stored.summary.settings.sites.size()) : 1;
  stored.table = std::make_unique<ResultTable>(stored.keywords, 2 + (mode == RunMode::multi_site ? sites : 2));
  write_answers(*stored.table, mode, answers);
  stored.rows_to_ask = rows_without_final_answer(*stored.table, sites);
  return stored;
}

}  // namespace korvalo
