/*
 * The watch's main data path starts with a 30-second timer that calls check(). check() asks the
 * WatchClock whether a run fell due and sets pending_ if so, then starts the run only when the run
 * control is idle and no modal dialog waits. The run control's run_began and run_left signals
 * stamp the start time and build last_summary_, which the status label and tray tip show beside
 * the alert's outcome. When the window closes with the rule on, keep_watching() hides it in the
 * tray or minimises it, and open_window() or quit() leads back out.
 */
#include "ui/window_watch.h"

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QMenu>
#include <QSystemTrayIcon>

#include "net/webhook.h"
#include "run/statistics.h"
#include "ui/about_window.h"
#include "ui/main_window.h"
#include "ui/run_control.h"
#include "ui/window_look.h"

namespace korvalo {

namespace {

const QString kMinuteFormat = QStringLiteral("yyyy-MM-dd HH:mm");

// Both unstored and cut_short fall through to the generic "未完成".
QString outcome_text(RunOutcome outcome) {
  switch (outcome) {
    case RunOutcome::finished: return QStringLiteral("已完成");
    case RunOutcome::stopped: return QStringLiteral("已停止");
    case RunOutcome::unstored:
    case RunOutcome::cut_short: break;
  }
  return QStringLiteral("未完成");
}

}  // namespace

// The timer stays stopped until restore() turns a rule on; show_next() here sets the label to
// "定时：关" from the start.
WindowWatch::WindowWatch(MainWindow& window) : window_(window) {
  timer_.setInterval(kCheckMilliseconds);
  connect(&timer_, &QTimer::timeout, this, &WindowWatch::check);
  connect(&window_.run_control(), &RunControl::run_began, this, &WindowWatch::run_began);
  connect(&window_.run_control(), &RunControl::run_left, this, &WindowWatch::run_left);
  show_next();
}

WindowWatch::~WindowWatch() = default;

QDateTime WindowWatch::now() const { return now_ ? now_() : QDateTime::currentDateTime(); }

void WindowWatch::set_rule(const WatchRule& rule) {
  // An unchanged rule whose on-state already matches is left alone, so confirming the schedule
  // window without edits keeps the current next due time instead of re-anchoring it to now.
  if (rule == clock_.rule() && clock_.on() == (rule.kind != WatchRule::Kind::off)) return;
  restore(rule, now());
}

void WindowWatch::restore(const WatchRule& rule, const QDateTime& anchor) {
  clock_.restore(rule, anchor);
  // Turning the rule off also drops a due run still waiting for the current one to leave.
  if (!clock_.on()) pending_ = false;
  if (clock_.on()) {
    timer_.start();
  } else {
    timer_.stop();
  }
  show_next();
}

void WindowWatch::check() {
  if (clock_.take_due(now())) pending_ = true;
  show_next();
  start_if_idle();
}

void WindowWatch::start_if_idle() {
  // pending_ is set only by check(), so this returns at once unless a due time has passed.
  if (!pending_ || window_.run_control().running() || !window_.run_control().idle()) return;
  // A message box or dialog waiting for the user is answered first.
  if (QApplication::activeModalWidget() != nullptr) return;
  // Cleared before the click, so a start the button's own checks refuse is not retried at the next
  // check; the next chance is the next due time.
  pending_ = false;
  // As if the button were pressed: the same checks, the same run.
  window_.run_control().start_button_clicked();
}

void WindowWatch::run_began() {
  run_started_at_ = now();
  // A new run forgets the previous run's alert, so last_summary() never pairs the new summary with
  // an old alert outcome.
  last_alert_.clear();
}

void WindowWatch::alert_ended(const WebhookResult& result) {
  last_alert_ = result.delivered ? QStringLiteral("提醒已发送") : QStringLiteral("提醒发送失败");
  show_next();
}

QString WindowWatch::last_summary() const {
  // The alert part is added only when both exist; before the run's alert ends, the summary stands
  // alone.
  if (last_summary_.isEmpty() || last_alert_.isEmpty()) return last_summary_;
  return last_summary_ + QStringLiteral("，") + last_alert_;
}

void WindowWatch::run_left(RunOutcome outcome) {
  const bool multi_site = window_.multi_site_box()->isChecked();
  const ResultTableModel& table = multi_site ? window_.multi_site_table() : window_.single_site_table();
  // The rank cells: column 2 on, every site column of a multi-site table.
  const AnswerCounts counts = count_answers(table.table(), 2, multi_site ? table.column_count() - 2 : 1);
  last_summary_ = QStringLiteral("上次查询：%1 %2，关键词 %3 个，拦截 %4，失败 %5")
                      .arg(run_started_at_.toString(kMinuteFormat), outcome_text(outcome))
                      .arg(table.row_count())
                      .arg(counts.blocked)
                      .arg(counts.failed);
  show_next();
  // A run that fell due meanwhile starts once this one's handler has
  // returned, not nested inside it.
  if (pending_) QTimer::singleShot(0, this, &WindowWatch::start_if_idle);
}

QString WindowWatch::tray_tip() const {
  QString tip = QStringLiteral("Korvalo 定时查询");
  if (const std::optional<QDateTime> next = clock_.next_due()) {
    tip += QStringLiteral("\n下次查询：") + next->toString(kMinuteFormat);
  }
  if (pending_) tip += QStringLiteral("\n等待当前查询结束后开始");
  if (!last_summary_.isEmpty()) tip += QStringLiteral("\n") + last_summary();
  return tip;
}

void WindowWatch::show_next() {
  QString text = QStringLiteral("定时：关");
  if (const std::optional<QDateTime> next = clock_.next_due()) {
    // The label leaves out the year to stay short; the tray tip uses the full minute format.
    text = QStringLiteral("定时：下次 ") + next->toString(QStringLiteral("MM-dd HH:mm"));
  }
  if (QLabel* label = window_.watch_label()) label->setText(text);
  // The tip is refreshed only once the tray icon exists.
  if (tray_) tray_->setToolTip(tray_tip());
}

ScheduleWindow* WindowWatch::open_schedule_window() {
  // Built once and reused; the QPointer goes null if the window is destroyed, and the next call
  // then builds a new one.
  if (!schedule_window_) {
    schedule_window_ = new ScheduleWindow(&window_);
    connect(schedule_window_, &ScheduleWindow::ok_clicked, this, &WindowWatch::schedule_confirmed);
  }
  schedule_window_->show_rule(clock_.rule());
  centre_over(schedule_window_, &window_);
  schedule_window_->showNormal();
  schedule_window_->raise();
  schedule_window_->activateWindow();
  return schedule_window_;
}

void WindowWatch::schedule_confirmed() {
  if (!schedule_window_) return;
  QString error;
  const std::optional<WatchRule> rule = schedule_window_->rule(error);
  // An invalid rule shows the error and leaves the schedule window open for correction.
  if (!rule) {
    window_.message_boxes().show(error);
    return;
  }
  set_rule(*rule);
  schedule_window_->hide();
  window_.save_settings();
}

bool WindowWatch::tray_available() const {
  // A value set through the test seam wins over what the desktop reports.
  return tray_available_ ? *tray_available_ : QSystemTrayIcon::isSystemTrayAvailable();
}

void WindowWatch::make_tray() {
  // Later calls keep the existing icon and menu.
  if (tray_) return;
  tray_menu_ = std::make_unique<QMenu>();
  tray_menu_->addAction(QStringLiteral("打开窗口"), this, &WindowWatch::open_window);
  tray_menu_->addAction(QStringLiteral("退出"), this, &WindowWatch::quit);
  tray_ = std::make_unique<QSystemTrayIcon>(QIcon(program_picture()));
  tray_->setContextMenu(tray_menu_.get());
  connect(tray_.get(), &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
    if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick) open_window();
  });
}

bool WindowWatch::keep_watching() {
  // After quit() the close it causes is not questioned again; with the rule off the window simply
  // closes.
  if (quitting_ || !clock_.on()) return false;
  const bool tray = tray_available();
  const QString question = tray ? QStringLiteral("定时查询已开启。关闭窗口后是否在系统托盘中继续定时查询？\n（选“否”将退出软件，不再定时查询）")
                                : QStringLiteral("定时查询已开启。是否最小化窗口继续定时查询？\n（选“否”将退出软件，不再定时查询）");
  if (window_.message_boxes().show(question, true) != Answer::yes) return false;
  window_.save_settings();
  window_.hide_child_windows();
  if (tray) {
    make_tray();
    // The tip is brought up to date before the icon appears.
    show_next();
    tray_->show();
    in_tray_ = true;
    window_.hide();
  } else {
    window_.showMinimized();
  }
  return true;
}

void WindowWatch::open_window() {
  // Hiding the icon again leaves the window as the only way back in, until keep_watching() shows
  // it anew.
  in_tray_ = false;
  if (tray_) tray_->hide();
  window_.showNormal();
  window_.raise();
  window_.activateWindow();
}

void WindowWatch::quit() {
  // Set before close() so keep_watching() lets the close through instead of asking.
  quitting_ = true;
  in_tray_ = false;
  if (tray_) tray_->hide();
  window_.close();
}

}  // namespace korvalo
