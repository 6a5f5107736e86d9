#pragma once
// After a run kept in the history: its moves against the previous run of the
// same input, and the alert about them, delivered to a webhook. Both front
// ends (and the queue's workers) go through here.

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>

#include "history/alert.h"
#include "history/history.h"
#include "history/rank_moves.h"
#include "net/webhook.h"

namespace korvalo {

struct AlertSettings {
  std::string webhook_url;  // "": no alert
  AlertThresholds thresholds;
  AlertFormat format = AlertFormat::text;
  WebhookTiming timing;

  bool wanted() const { return !webhook_url.empty(); }
};

struct RunComparison {
  std::int64_t run = 0;
  std::string search_engine;
  bool compared = false;  // an earlier run of the same input was found
  RunMoves moves;         // biggest first
  MoveCounts counts;
  std::string error;      // the store's, when it could not be read
};

// Run `run` of `store` against the previous run of the same engine, mode
// and sites.
RunComparison compare_with_previous(HistoryStore& store, std::int64_t run);

// The alert message about `comparison`; nothing when no earlier run was
// found or no move passes the thresholds.
std::optional<std::string> run_alert_message(const RunComparison& comparison, const AlertSettings& settings);

// Keeps the outcome of run `run`'s alert in the history. "" or the store's
// error in one line.
std::string record_alert_outcome(HistoryStore& store, std::int64_t run, const WebhookResult& result);

}  // namespace korvalo
