#pragma once
// The main window's side of the rank history: the notice when the history
// cannot be opened, the offer to continue an unfinished run at start, and the
// history run (history/recorded_run.h) of the run the lists show.

#include <QString>

#include <memory>

#include "history/recorded_run.h"

namespace korvalo {

class MainWindow;
class ResultTableModel;

class WindowHistory {
public:
  // The single-site list's column of 变化 cells.
  static constexpr int kChangeColumn = 4;

  explicit WindowHistory(MainWindow& window);

  // Once the window is up: says once that the window runs without a history
  // when the store could not be opened; otherwise, when the last run in the
  // history is unfinished, offers to continue it and, on yes, fills the list
  // with it and asks the rest (returning when that run has ended).
  void start_up();

  // The store, or nullptr when the window runs without a history.
  HistoryStore* store() const;

  // A new run of `table` (its keyword rows imported) begins; nothing when the
  // window runs without a history or the store refuses (said once).
  void begin_run(ResultTableModel& table, bool multi_site);
  // The run the lists show; nullptr when none is recorded.
  std::shared_ptr<HistoryRun> current() const { return current_; }
  // The lists are about to show something else: the shown run takes no
  // more rows.
  void close_current();
  // Writes the rows of the shown run handed over so far.
  void flush_current();
  // The shown run has ended as a whole: its answers are written (tried
  // again, events dispatched meanwhile, while the store refuses them, for
  // the recorder's patience) and it is marked finished unless stopped. The
  // answers that could not be written (the run then stays unfinished).
  int run_ended();

private:
  RunSettings settings_from_window(bool multi_site) const;
  void show_store_error(const std::string& error);
  void resume(const RunSummary& run);

  MainWindow& window_;
  std::shared_ptr<HistoryRun> current_;
  bool error_shown_ = false;
};

}  // namespace korvalo
