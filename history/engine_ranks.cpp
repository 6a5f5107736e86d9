#include "history/engine_ranks.h"

#include <algorithm>
#include <map>

#include "query/markup_scanner.h"
#include "query/search_engine.h"
#include "run/csv_export.h"

namespace korvalo {
namespace {

// Where `id` stands among the engines offered; unknown ids after them.
std::size_t engine_place(const std::string& id) {
  const auto engines = search_engines();
  for (std::size_t i = 0; i < engines.size(); ++i) {
    if (engines[i]->id() == id) return i;
  }
  return engines.size();
}

// The site's column in the run, or -1.
int site_index(const RunSummary& run, const Text& site) {
  const std::string_view wanted = markup::trim(site);
  for (std::size_t i = 0; i < run.settings.sites.size(); ++i) {
    if (markup::iequals(markup::trim(run.settings.sites[i]), wanted)) return static_cast<int>(i);
  }
  return -1;
}

}  // namespace

EngineRanks engine_ranks(HistoryStore& store, const Text& site, std::string& error) {
  error.clear();
  EngineRanks table;
  const std::vector<RunSummary> runs = store.runs(error);
  if (!error.empty()) return {};

  // The latest finished run of each engine that asked for the site.
  std::map<std::string, const RunSummary*> latest;
  for (const RunSummary& run : runs) {
    if (run.ended.empty() || site_index(run, site) < 0) continue;
    const RunSummary*& kept = latest[run.settings.search_engine];
    if (kept == nullptr || run.started > kept->started || (run.started == kept->started && run.id > kept->id)) {
      kept = &run;
    }
  }
  std::vector<const RunSummary*> chosen;
  for (const auto& [id, run] : latest) chosen.push_back(run);
  std::stable_sort(chosen.begin(), chosen.end(), [](const RunSummary* a, const RunSummary* b) {
    return engine_place(a->settings.search_engine) < engine_place(b->settings.search_engine);
  });

  std::map<Text, std::size_t> keyword_line;
  for (std::size_t c = 0; c < chosen.size(); ++c) {
    const RunSummary& run = *chosen[c];
    EngineRankColumn column;
    column.search_engine = run.settings.search_engine;
    const SearchEngine* engine = find_engine(run.settings.search_engine);
    column.name = engine ? engine->name() : Text(run.settings.search_engine);
    column.run = run.id;
    column.date = run.started.substr(0, 10);
    table.columns.push_back(std::move(column));

    const std::vector<Text> keywords = store.keywords_of(run.id, error);
    if (!error.empty()) return {};
    const std::vector<RowAnswer> answers = store.answers_of(run.id, error);
    if (!error.empty()) return {};
    // Each row's latest answer for the site.
    const int wanted = site_index(run, site);
    std::map<int, const RowAnswer*> by_row;
    for (const RowAnswer& answer : answers) {
      if (answer.site != wanted) continue;
      const RowAnswer*& kept = by_row[answer.row];
      if (kept == nullptr || answer.asked_at >= kept->asked_at) kept = &answer;
    }
    std::map<Text, bool> taken;  // a keyword listed twice: its first row
    for (std::size_t row = 0; row < keywords.size(); ++row) {
      const Text& keyword = keywords[row];
      if (!taken.emplace(keyword, true).second) continue;
      auto [at, added] = keyword_line.emplace(keyword, table.keywords.size());
      if (added) {
        table.keywords.push_back(keyword);
        table.cells.emplace_back(chosen.size());
      }
      const auto found = by_row.find(static_cast<int>(row));
      if (found != by_row.end()) table.cells[at->second][c] = found->second->rank_cell;
    }
  }
  return table;
}

Text engine_ranks_csv(const EngineRanks& table) {
  Text out = "\xB9\xD8\xBC\xFC\xB4\xCA";  // 关键词
  for (const EngineRankColumn& column : table.columns) out += "," + csv_field(column.name + " " + column.date, true);
  out += "\r\n";
  for (std::size_t k = 0; k < table.keywords.size(); ++k) {
    out += csv_field(table.keywords[k], true);
    for (const Text& cell : table.cells[k]) out += "," + csv_field(cell, true);
    out += "\r\n";
  }
  return out;
}

}  // namespace korvalo
