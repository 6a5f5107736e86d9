#pragma once
// The main window keeping watch (定时查询): at each due time of the rule it
// runs its current settings and keywords as if "开始查询" were pressed. A run
// under way is never interrupted: the due run waits and starts when it has
// left. The clock is read every 30 seconds and compared with the next due
// time, so a suspend of the machine neither drifts nor stacks the runs it
// slept through (one run on wake).
//
// Closing the window while the rule is on asks whether to keep watching in
// the system tray; the tray icon's tip names the next run and sums up the
// last one (its outcome as the run control tells it, and the outcome of its
// alert beside it), and its menu opens the window or quits.
//
// Tests set what "now" is, whether a tray exists, and answer the question
// through the window's message boxes.

#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <functional>
#include <memory>
#include <optional>

#include "ui/run_control.h"
#include "ui/schedule_window.h"
#include "ui/watch_schedule.h"

class QMenu;
class QSystemTrayIcon;

namespace korvalo {

class MainWindow;
struct WebhookResult;

class WindowWatch : public QObject {
  Q_OBJECT

public:
  static constexpr int kCheckMilliseconds = 30000;

  explicit WindowWatch(MainWindow& window);
  ~WindowWatch() override;

  const WatchClock& clock() const { return clock_; }
  // A rule set now (its first due time is the first after now).
  void set_rule(const WatchRule& rule);
  // The rule and anchor of an earlier session.
  void restore(const WatchRule& rule, const QDateTime& anchor);

  // Compares now with the next due time; a due run starts at once when no
  // run is under way, else when the one under way has left.
  void check();
  bool run_pending() const { return pending_; }

  // The window is closing: true when the rule is on and the user chose to
  // keep watching (the window is then hidden, the tray icon shown).
  bool keep_watching();
  bool hidden_in_tray() const { return in_tray_; }
  // The tray menu's items.
  void open_window();
  void quit();

  QSystemTrayIcon* tray_icon() const { return tray_.get(); }  // nullptr until first needed
  QMenu* tray_menu() const { return tray_menu_.get(); }
  QString tray_tip() const;
  // The last run summed up, and the outcome of its alert once one has ended.
  QString last_summary() const;

  // The alert about the last run's moves has been delivered, or has failed.
  void alert_ended(const WebhookResult& result);

  // The schedule window, opened by the main window's "定时查询" button.
  ScheduleWindow* open_schedule_window();
  ScheduleWindow* schedule_window() const { return schedule_window_; }

  // Test seams: the clock, and whether the desktop offers a tray (when it
  // does not, the window is minimised instead of hidden).
  void set_clock_source(std::function<QDateTime()> now) { now_ = std::move(now); }
  QDateTime now() const;
  void set_tray_available(std::optional<bool> available) { tray_available_ = available; }

private:
  void schedule_confirmed();
  void start_if_idle();
  void run_began();
  void run_left(RunOutcome outcome);
  void show_next();
  void make_tray();
  bool tray_available() const;

  MainWindow& window_;
  WatchClock clock_;
  QTimer timer_;
  bool pending_ = false;
  bool in_tray_ = false;
  bool quitting_ = false;
  QDateTime run_started_at_;
  QString last_summary_;
  QString last_alert_;  // "" until the last run's alert has ended
  std::function<QDateTime()> now_;
  std::optional<bool> tray_available_;
  QPointer<ScheduleWindow> schedule_window_;
  std::unique_ptr<QMenu> tray_menu_;
  std::unique_ptr<QSystemTrayIcon> tray_;
};

}  // namespace korvalo
