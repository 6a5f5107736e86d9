#include "history/run_alert.h"

namespace korvalo {

RunComparison compare_with_previous(HistoryStore& store, std::int64_t run) {
  RunComparison c;
  c.run = run;
  std::string error;
  const std::optional<RunSummary> summary = store.run(run, error);
  if (!summary) {
    c.error = error.empty() ? "no run " + std::to_string(run) : error;
    return c;
  }
  c.search_engine = summary->settings.search_engine;
  std::optional<RunMoves> moves = run_moves(store, run, std::nullopt, error);
  if (!moves) {
    c.error = error;
    return c;
  }
  c.compared = moves->against != 0;
  c.moves = std::move(*moves);
  c.counts = count_moves(c.moves.moves);
  return c;
}

std::optional<std::string> run_alert_message(const RunComparison& comparison, const AlertSettings& settings) {
  if (!comparison.compared) return std::nullopt;
  AlertSubject subject;
  subject.run = comparison.run;
  subject.against = comparison.moves.against;
  subject.search_engine = comparison.search_engine;
  subject.counts = comparison.counts;
  subject.passing = passing_moves(comparison.moves.moves, settings.thresholds);
  subject.thresholds = settings.thresholds;
  return alert_message(subject, settings.format);
}

// The hook that keeps an alert's outcome with its run. The stores take it
// through HistoryStore once their alerts table is there; until then the
// outcome is only said (standard error, status line).
std::string record_alert_outcome(HistoryStore& store, std::int64_t run, const WebhookResult& result) {
  // The message names the address masked only: the robots' tokens never reach the history.
  std::string error;
  if (!store.record_alert(run, result.message, error)) return error;
  return {};
}

}  // namespace korvalo
