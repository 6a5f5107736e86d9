/*
 * Turns the command-line options into alert settings and, after a run has been stored, reports on
 * it. The run is compared with the previous run of the same input, and its move counts go to
 * standard error. When alerts are wanted and a message results, the message is posted to the
 * webhook and the outcome is recorded in the history. Every failure ends as a line on standard
 * error, and nothing is returned to the caller.
 */
#include "cli/alert_report.h"

#include <cstdio>

#include "text/text.h"

namespace korvalo::cli {

AlertSettings alert_settings_of(const Options& o) {
  AlertSettings a;
  a.webhook_url = o.alert_webhook;
  a.thresholds.min_move = o.alert_min_move;
  a.thresholds.top = o.alert_top;
  a.format = o.alert_json ? AlertFormat::json : AlertFormat::text;
  a.timing.first_pause = std::chrono::milliseconds(o.alert_pause_ms);
  a.timing.request_timeout = std::chrono::milliseconds(o.alert_timeout_ms);
  // The connect timeout is capped by the request timeout, so a request timeout of 2000 ms also
  // limits connecting to at most 2000 ms.
  a.timing.connect_timeout = std::min(a.timing.connect_timeout, a.timing.request_timeout);
  return a;
}

void report_run_moves(HistoryStore& store, std::int64_t run, const AlertSettings& alerts,
                      const std::atomic<bool>* stop) {
  const RunComparison comparison = compare_with_previous(store, run);
  if (!comparison.error.empty()) {
    std::fprintf(stderr, "korvalo-cli: moves of run %lld not found: %s\n", static_cast<long long>(run),
                 comparison.error.c_str());
    return;
  }
  if (!comparison.compared) {
    std::fprintf(stderr, "run %lld: no earlier run of the same input to compare with\n", static_cast<long long>(run));
    return;
  }
  std::fprintf(stderr, "run %lld against run %lld: %s\n", static_cast<long long>(run),
               static_cast<long long>(comparison.moves.against),
               ansi_to_utf8(move_counts_text(comparison.counts)).c_str());
  if (!alerts.wanted()) return;
  const std::optional<std::string> message = run_alert_message(comparison, alerts);
  if (!message) return;
  const WebhookResult sent = post_webhook(alerts.webhook_url, *message, alerts.timing, stop);
  std::fprintf(stderr, "korvalo-cli: %s\n", sent.message.c_str());
  if (const std::string problem = record_alert_outcome(store, run, sent); !problem.empty()) {
    std::fprintf(stderr, "korvalo-cli: %s\n", problem.c_str());
  }
}

}  // namespace korvalo::cli
