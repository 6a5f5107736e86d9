#pragma once
// The run control: the handlers of the start and stop buttons and the waits
// between the rows.
//
// The state of a run is the start button's caption ("开始查询" idle,
// "暂停查询" running, "恢复查询" paused). start_button_clicked() runs on the
// GUI thread for the whole length of a run and keeps the window alive by
// dispatching events while it waits, so further clicks (pause, resume, stop,
// a new start, closing the window) run nested inside it.

#include <QObject>
#include <QString>

#include <chrono>
#include <cstdint>
#include <vector>

#include "run/proxy_pool.h"
#include "run/rank_tasks.h"
#include "ui/event_pumping.h"

namespace korvalo {

class MainWindow;
class ResultTableModel;
class SearchEngine;

// How a run ended, handed to whoever sums it up (the watch, the tray): never
// read back from the status line, which says more (moves, alerts) after it.
enum class RunOutcome {
  finished,   // every row has its final answer, kept in the history
  unstored,   // every row answered, but answers could not be kept: the history
              // counts the run unfinished
  stopped,    // the stop button ended it
  cut_short,  // the window closed during it
};

class RunControl : public QObject {
  Q_OBJECT

public:
  explicit RunControl(MainWindow& window);

  void start_button_clicked();
  void stop_button_clicked();

  // Asks again, in place, the rows of `table` whose answer reads 拦截 or
  // 失败 (the list's pop-up menu). Only between runs.
  void requery_unanswered(ResultTableModel& table);

  // Asks `rows` (from 1) of `table`, filled from an unfinished run of the
  // history, as the rest of that run. Only between runs.
  void run_again(ResultTableModel& table, bool multi_site, const std::vector<int>& rows);

  // Waits `ms` milliseconds while dispatching events; false once the window
  // is closing (the run must then end where it stands).
  bool delay_pumping(std::int64_t ms);

  // The window is closing: stop the pool and end every wait in progress.
  void window_closing();

  // Whether a run (a new one, a requery, a continued one) is under way: its
  // rows are still being handed over or its end awaited.
  bool running() const { return runs_under_way_ > 0; }
  // Whether the start button says "开始查询" (no run started, paused or
  // running).
  bool idle() const;
  // Whether every row of the run under way has been handed over and its end
  // is awaited.
  bool finishing() const { return finishing_; }

  // Test seam: the waits last `scale` times as long (1 in the program).
  void set_time_scale(double scale) { waits_.set_time_scale(scale); }

signals:
  void status_changed(const QString& text);
  // Row `row` (from 1) has been handed to the pool and the pending events
  // dispatched; the interval wait comes next.
  void row_handed_over(int row);
  // A run begins handing over its rows; the last run under way has left
  // (finished, stopped or cut short).
  void run_began();
  void run_left(korvalo::RunOutcome outcome);  // of the latest run begun

private:
  class WindowHost;

  void set_status(const QString& text);
  // What the status line says of the run under way when nothing else holds
  // it (running, about to end); a block wait under way keeps its notice up
  // until it ends.
  void set_run_text(const QString& text);
  bool block_wait_running() const;
  void set_caption(const QString& text);
  void count_statistics();
  // Hands `rows` (from 1) of `table` to the pool and sees the run to its end;
  // `count` adds the single-site TOP counts at the end.
  void run_rows(ResultTableModel& table, bool multi_site, const std::vector<int>& rows, bool count);
  RetryPolicy retry_policy() const;
  // A verification answer holds new queries for `ms` milliseconds.
  void block_wait_started(std::int64_t ms);
  // A proxy rests, is set aside, or none is left (the status line says so).
  void proxy_notice(const ProxyNotice& notice);

  MainWindow& window_;
  PumpingWaits waits_;
  bool closing_ = false;
  bool finishing_ = false;
  int block_notices_ = 0;
  QString run_text_;
  QString block_text_;
  std::chrono::steady_clock::time_point block_until_{};
  int runs_begun_ = 0;   // the runs (nested ones too) begun, for whose outcome counts
  int stopped_run_ = 0;  // the latest run the stop button ended
  RunOutcome last_outcome_ = RunOutcome::finished;
  // The engine of the run under way (read from the engine box as it starts);
  // null before the first run.
  const SearchEngine* run_engine_ = nullptr;
  // The name of that engine, else of the one chosen, for the status texts.
  QString engine_name() const;
  int runs_under_way_ = 0;
};

}  // namespace korvalo
