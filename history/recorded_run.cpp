#include "history/recorded_run.h"

#include <algorithm>
#include <set>

#include "history/rank_change.h"

namespace korvalo {

namespace {
constexpr int kKeywordColumn = 1;
constexpr int kRankColumn = 2;
}  // namespace

std::shared_ptr<HistoryRun> HistoryRun::begin(HistoryStore& store, const RunSettings& settings,
                                              const std::vector<Text>& keywords, ResultTable& table,
                                              int change_column, std::string& error) {
  const std::optional<std::int64_t> id = store.begin_run(settings, keywords, error);
  if (!id) return nullptr;
  auto run = std::make_shared<HistoryRun>(store, *id, settings, table, change_column);
  run->load_previous(keywords);
  return run;
}

std::shared_ptr<HistoryRun> HistoryRun::resume(HistoryStore& store, const RunSummary& summary, ResultTable& table,
                                               int change_column, std::string& error) {
  const std::vector<Text> keywords = store.keywords_of(summary.id, error);
  if (!error.empty()) return nullptr;
  auto run = std::make_shared<HistoryRun>(store, summary.id, summary.settings, table, change_column);
  run->load_previous(keywords);
  return run;
}

HistoryRun::HistoryRun(HistoryStore& store, std::int64_t id, const RunSettings& settings, ResultTable& table,
                       int change_column)
    : store_(store),
      id_(id),
      settings_(settings),
      table_(table),
      change_column_(change_column),
      recorder_(std::make_unique<HistoryRecorder>(store, id, table, settings.mode,
                                                  static_cast<int>(settings.sites.size()))) {}

HistoryRun::~HistoryRun() { close(); }

void HistoryRun::load_previous(const std::vector<Text>& keywords) {
  if (change_column_ < 0 || settings_.sites.empty()) return;
  const Text& site = settings_.sites.front();
  std::set<Text> wanted(keywords.begin(), keywords.end());
  std::string error;
  const std::vector<RunSummary> runs = store_.runs(error);
  int looked = 0;
  // Newest first; the first answer found for a keyword is its previous one.
  for (auto it = runs.rbegin(); it != runs.rend() && !wanted.empty() && looked < kPreviousRunsLooked; ++it) {
    if (it->id >= id_) continue;
    const auto& sites = it->settings.sites;
    const auto where = std::find(sites.begin(), sites.end(), site);
    if (where == sites.end()) continue;
    ++looked;
    const int site_index = static_cast<int>(where - sites.begin());
    const std::vector<Text> run_keywords = store_.keywords_of(it->id, error);
    for (const RowAnswer& answer : store_.answers_of(it->id, error)) {
      if (answer.site != site_index || answer.row < 0 || answer.row >= static_cast<int>(run_keywords.size())) continue;
      const Text& keyword = run_keywords[static_cast<std::size_t>(answer.row)];
      if (wanted.count(keyword) == 0) continue;
      previous_.emplace(keyword, answer.rank_cell);
    }
    for (const auto& [keyword, cell] : previous_) wanted.erase(keyword);
  }
}

Text HistoryRun::previous_rank(const Text& keyword) const {
  const auto it = previous_.find(keyword);
  return it == previous_.end() ? Text() : it->second;
}

void HistoryRun::show_change(int row) {
  if (change_column_ < 0) return;
  const Text rank = table_.cell(row, kRankColumn);
  if (rank.empty()) return;
  const auto it = previous_.find(table_.cell(row, kKeywordColumn));
  if (it == previous_.end()) return;
  const Text change = rank_change(it->second, rank);
  if (!change.empty()) table_.set_cell(row, change_column_, change);
}

void HistoryRun::row_ended(int row) {
  std::lock_guard lock(mutex_);
  if (closed_) return;
  show_change(row);
  recorder_->row_finished(row);
}

std::string HistoryRun::close() {
  std::lock_guard lock(mutex_);
  closed_ = true;
  return recorder_->flush();
}

std::string HistoryRun::flush() {
  std::lock_guard lock(mutex_);
  return recorder_->flush();
}

std::string HistoryRun::finish() {
  std::string error = flush();
  if (!error.empty()) return error;
  store_.finish_run(id_, error);
  return error;
}

}  // namespace korvalo
