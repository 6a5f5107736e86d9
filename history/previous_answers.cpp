// The previous answers of a run's keywords, for a store that has no quicker
// way to find them: its runs read one by one, newest first.

#include <algorithm>
#include <set>

#include "history/history.h"

namespace korvalo {

// Walks the store's runs from the back of runs(), newest first. Only runs at most
// kPreviousRunsLooked that qualify are read, and reading stops once every keyword has an answer.
std::map<Text, Text> HistoryStore::previous_answers(std::int64_t before, const std::string& search_engine,
                                                    const Text& site, const std::vector<Text>& keywords,
                                                    std::string& error) {
  std::map<Text, Text> found;
  std::set<Text> wanted(keywords.begin(), keywords.end());
  const std::vector<RunSummary> list = runs(error);
  if (!error.empty()) return found;
  int looked = 0;
  for (auto it = list.rbegin(); it != list.rend() && !wanted.empty() && looked < kPreviousRunsLooked; ++it) {
    // A run is skipped when its id is at or after `before`, when it has no end (unfinished), or
    // when it used another search engine. A skipped run does not count toward the limit.
    if (it->id >= before || it->ended.empty() || it->settings.search_engine != search_engine) continue;
    const auto& sites = it->settings.sites;
    const auto where = std::find(sites.begin(), sites.end(), site);
    if (where == sites.end()) continue;
    ++looked;
    // Answers name a site by its position in the run's list, so the site becomes that index.
    const int site_index = static_cast<int>(where - sites.begin());
    const std::vector<Text> run_keywords = keywords_of(it->id, error);
    const std::vector<RowAnswer> answers = answers_of(it->id, error);
    if (!error.empty()) return {};
    for (const RowAnswer& answer : answers) {
      // Answers for other sites, or for rows outside the run's keyword list, are ignored.
      if (answer.site != site_index || answer.row < 0 || answer.row >= static_cast<int>(run_keywords.size())) continue;
      const Text& keyword = run_keywords[static_cast<std::size_t>(answer.row)];
      if (wanted.count(keyword) == 0) continue;
      found.emplace(keyword, answer.rank_cell);
    }
    // Keywords found in this run leave `wanted`, so the newest run's cell stays.
    for (const auto& [keyword, cell] : found) wanted.erase(keyword);
  }
  return found;
}

}  // namespace korvalo
