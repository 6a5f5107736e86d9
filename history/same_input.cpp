/*
 * Finds the newest stored run with the same engine, mode, sites and keyword list.
 */
#include "history/same_input.h"

namespace korvalo {

bool same_run_input(const RunSettings& a, const RunSettings& b) {
  // Depth, threads, intervals and the other settings play no part.
  return a.search_engine == b.search_engine && a.mode == b.mode && a.sites == b.sites;
}

std::optional<RunSummary> latest_run_of_input(HistoryStore& store, const RunSettings& settings,
                                              const std::vector<Text>& keywords, std::string& error) {
  error.clear();
  const std::vector<RunSummary> runs = store.runs(error);
  if (!error.empty()) return std::nullopt;
  // Walks back from the last run listed. The settings and the keyword count are checked before the
  // store is asked, so a run's list is read only when it could match.
  for (auto it = runs.rbegin(); it != runs.rend(); ++it) {
    if (!same_run_input(it->settings, settings) || it->keywords != static_cast<int>(keywords.size())) continue;
    const std::vector<Text> asked = store.keywords_of(it->id, error);
    // A failed read ends the search with the error instead of skipping the run.
    if (!error.empty()) return std::nullopt;
    if (asked == keywords) return *it;
  }
  return std::nullopt;
}

}  // namespace korvalo
