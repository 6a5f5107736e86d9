#pragma once
// The main window's side of what moved: after each run kept in the history,
// its moves against the previous run of the same input (the counts in the
// status line, the list in 查看变化) and the alert to the 提醒 webhook,
// delivered on a thread of its own so that the window never waits for it.
//
// The 提醒 settings live here, in memory; whoever keeps the window's
// settings reads and restores them through settings() / set_settings().

#include <QObject>
#include <QPointer>
#include <QString>

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <thread>

#include "history/recorded_run.h"
#include "history/run_alert.h"
#include "ui/alert_dialog.h"
#include "ui/moves_window.h"

namespace korvalo {

class MainWindow;

class WindowAlerts : public QObject {
  Q_OBJECT

public:
  explicit WindowAlerts(MainWindow& window);
  ~WindowAlerts() override;  // gives up deliveries under way and waits for their threads

  const AlertSettings& settings() const { return settings_; }
  void set_settings(const AlertSettings& settings) { settings_ = settings; }

  // A run of the lists has ended: when it finished (not stopped) and an
  // earlier run of the same input is in the history, the status line gets
  // its counts and, when moves pass the thresholds, the alert goes out.
  void run_ended(const std::shared_ptr<HistoryRun>& run);

  // The moves of the last run compared (this session, else the latest
  // finished run in the history); nothing when there is none.
  std::optional<RunComparison> last_moves();

  // 查看变化: the moves window, opened if need be, showing last_moves().
  MovesWindow* show_moves();
  MovesWindow* moves_window() const { return moves_window_; }

  // 提醒: the settings dialog, opened if need be.
  AlertDialog* edit_settings();
  AlertDialog* settings_dialog() const { return dialog_; }

  // Deliveries still under way.
  int deliveries() const { return static_cast<int>(threads_.size()); }

  // The window is closing: deliveries under way are given up.
  void window_closing() { stop_.store(true); }

signals:
  // A delivery has ended (the status line already says so, after what it
  // says of the run, when it failed).
  void delivered(const WebhookResult& result);

private:
  void deliver(std::int64_t run, std::string message);
  void delivery_ended(int id, std::int64_t run, const QString& masked_url, const WebhookResult& result);

  MainWindow& window_;
  AlertSettings settings_;
  std::optional<RunComparison> last_;
  std::atomic<bool> stop_{false};
  std::map<int, std::thread> threads_;
  int next_id_ = 0;
  QPointer<MovesWindow> moves_window_;
  QPointer<AlertDialog> dialog_;
};

}  // namespace korvalo
