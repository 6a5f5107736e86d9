#pragma once
// What the command line says and sends after a run kept in the history: the
// counts of its moves against the previous run of the same input on standard
// error, and the alert to the webhook when moves pass the thresholds.

#include <atomic>
#include <cstdint>
#include <string>

#include "cli/options.h"
#include "history/history.h"
#include "history/run_alert.h"

namespace korvalo::cli {

// The alert the options ask for (no webhook: nothing is sent).
AlertSettings alert_settings_of(const Options& o);

// Run `run` of `store` has ended: prints its move counts and, when asked and
// moves pass, delivers the alert (giving up once `stop` is set). A failure is
// one line on standard error, the webhook's address masked; nothing here
// changes the run's exit status.
void report_run_moves(HistoryStore& store, std::int64_t run, const AlertSettings& alerts,
                      const std::atomic<bool>* stop);

}  // namespace korvalo::cli
