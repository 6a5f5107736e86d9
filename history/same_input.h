#pragma once
// Finding the run a scheduled run should go on with: the latest run of the
// same input (engine, mode, sites and keyword list).

#include <optional>
#include <string>
#include <vector>

#include "history/history.h"

namespace korvalo {

// Whether two runs were asked with the same engine, mode and sites.
bool same_run_input(const RunSettings& a, const RunSettings& b);

// The latest run of `store` asked with the same engine, mode and sites as
// `settings` over the same `keywords`, finished or not; nothing when there is
// none (`error` "") or the store cannot be read (`error` set).
std::optional<RunSummary> latest_run_of_input(HistoryStore& store, const RunSettings& settings,
                                              const std::vector<Text>& keywords, std::string& error);

}  // namespace korvalo
