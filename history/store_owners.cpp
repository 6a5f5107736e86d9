// What a store that keeps no owners answers: every run is free to take.

#include "history/history.h"

namespace korvalo {

// The owner and the integer are ignored; the run starts exactly as begin_run starts it, so no
// ownership is recorded.
std::optional<std::int64_t> HistoryStore::begin_owned_run(const RunSettings& settings,
                                                          const std::vector<Text>& keywords, const RunOwner&, int,
                                                          std::string& error) {
  return begin_run(settings, keywords, error);
}

std::optional<RunTake> HistoryStore::take_run(std::int64_t run, const RunOwner&, int, std::string& error) {
  // Any run that run() finds is granted at once; a missing one yields nullopt, with error left as
  // run() set it.
  if (!this->run(run, error)) return std::nullopt;
  RunTake take;
  take.taken = true;
  return take;
}

// With no owners kept, renewal and release always succeed, and run_holder never reports a holder.
bool HistoryStore::renew_run(std::int64_t, const RunOwner&, int, std::string&) { return true; }

bool HistoryStore::release_run(std::int64_t, const RunOwner&, std::string&) { return true; }

std::optional<RunOwner> HistoryStore::run_holder(std::int64_t, std::string&) { return std::nullopt; }

}  // namespace korvalo
