/*
 * Compares each finished run with the previous one and adds the counts to the status line. It
 * keeps that comparison in last_ for the moves window and sends the alert on a std::thread of its
 * own, kept in threads_ under a rising id. The worker hands its result back as a queued call to
 * delivery_ended on the object's thread, which joins and drops the thread, reports a failure and
 * records the outcome in the history. stop_ is shared with every worker through post_webhook. The
 * moves window and settings dialog are made on first use and reused while they exist.
 */
#include "ui/window_alerts.h"

#include <QLabel>

#include "ui/alert_dialog.h"
#include "ui/main_window.h"
#include "ui/moves_window.h"
#include "ui/program_state.h"
#include "ui/qt_text.h"
#include "ui/window_look.h"

namespace korvalo {

WindowAlerts::WindowAlerts(MainWindow& window) : QObject(&window), window_(window) {}

WindowAlerts::~WindowAlerts() {
  // Set before the joins so that post_webhook, which watches stop_, can give up instead of keeping
  // the destructor waiting.
  stop_.store(true);
  for (auto& [id, thread] : threads_) thread.join();
}

void WindowAlerts::run_ended(const std::shared_ptr<HistoryRun>& run) {
  HistoryStore* store = window_.state().history.get();
  // Stopped runs, a missing run or a window without a history leave last_ and the status line as
  // they were.
  if (!run || run->stopped() || store == nullptr) return;
  RunComparison comparison = compare_with_previous(*store, run->id());
  if (!comparison.error.empty() || !comparison.compared) return;
  QLabel* status = window_.status_label();
  status->setText(status->text() + QStringLiteral(" ") + to_qstring(move_counts_text(comparison.counts)));
  std::optional<std::string> message;
  // No message is made unless the settings want alerts, so nothing is delivered then.
  if (settings_.wanted()) message = run_alert_message(comparison, settings_);
  last_ = std::move(comparison);
  // Only a moves window already on screen is refreshed; a hidden one reads last_moves() when
  // shown.
  if (moves_window_ && moves_window_->isVisible()) moves_window_->show_moves(*last_, settings_.thresholds.top);
  if (message) deliver(run->id(), std::move(*message));
}

void WindowAlerts::deliver(std::int64_t run, std::string message) {
  // Ids start at 1 and only grow, so a finished thread's id is never reused within the object's
  // life.
  const int id = ++next_id_;
  // The URL, timing and message are copied into the lambda, so settings_ may change while the
  // thread runs; only this and stop_ are shared.
  threads_.emplace(id, std::thread([this, id, run, url = settings_.webhook_url, timing = settings_.timing,
                                    message = std::move(message)] {
                     const WebhookResult result = post_webhook(url, message, timing, &stop_);
                     const QString masked = QString::fromStdString(mask_webhook_url(url));
                     // Heard on the window's thread, unless the window has gone.
                     QMetaObject::invokeMethod(
                         this, [this, id, run, masked, result] { delivery_ended(id, run, masked, result); },
                         Qt::QueuedConnection);
                   }));
}

void WindowAlerts::delivery_ended(int id, std::int64_t run, const QString& masked_url, const WebhookResult& result) {
  // An id that is no longer listed is not joined twice.
  if (const auto it = threads_.find(id); it != threads_.end()) {
    it->second.join();  // it has posted its last word: it ends at once
    threads_.erase(it);
  }
  // Said after what the status line says of the run, never instead of it.
  QLabel* status = window_.status_label();
  // The masked URL keeps the full webhook address out of the status line.
  if (!result.delivered) {
    status->setText(status->text() + QStringLiteral(" 提醒发送失败（%1，已试%2次）：%3")
                                         .arg(masked_url)
                                         .arg(result.attempts)
                                         .arg(QString::fromStdString(result.failure)));
  }
  // The outcome is recorded whether or not it was delivered; a failure to record is appended too.
  if (HistoryStore* store = window_.state().history.get()) {
    if (const std::string problem = record_alert_outcome(*store, run, result); !problem.empty()) {
      status->setText(status->text() + QStringLiteral(" 提醒结果未能记入查询历史：") + QString::fromStdString(problem));
    }
  }
  // Emitted only after the status line and history are done.
  emit delivered(result);
}

std::optional<RunComparison> WindowAlerts::last_moves() {
  // The comparison from this session wins over anything read from the store.
  if (last_) return last_;
  HistoryStore* store = window_.state().history.get();
  if (store == nullptr) return std::nullopt;
  std::string error;
  const std::vector<RunSummary> runs = store->runs(error);
  // Newest first; runs with no end time are skipped, and only the newest finished run is compared,
  // with no fallback to older ones on error.
  for (auto it = runs.rbegin(); it != runs.rend(); ++it) {
    if (it->ended.empty()) continue;
    RunComparison comparison = compare_with_previous(*store, it->id);
    if (!comparison.error.empty()) return std::nullopt;
    return comparison;
  }
  return std::nullopt;
}

MovesWindow* WindowAlerts::show_moves() {
  // The QPointer is null again if the window was deleted, so a new one is made.
  if (!moves_window_) moves_window_ = new MovesWindow(&window_);
  const std::optional<RunComparison> moves = last_moves();
  if (moves) {
    moves_window_->show_moves(*moves, settings_.thresholds.top);
  } else {
    moves_window_->show_nothing();
  }
  // Centred only when hidden, so a window the user has moved stays where it is.
  if (!moves_window_->isVisible()) centre_over(moves_window_, &window_);
  moves_window_->show();
  moves_window_->raise();
  return moves_window_;
}

AlertDialog* WindowAlerts::edit_settings() {
  if (!dialog_) {
    dialog_ = new AlertDialog(window_.message_boxes(), &window_);
    // Connected once, when the dialog is made; when read_settings gives nothing, the dialog stays
    // open and settings_ keeps its old value.
    connect(dialog_, &AlertDialog::ok_clicked, this, [this] {
      if (const std::optional<AlertSettings> settings = dialog_->read_settings(settings_)) {
        settings_ = *settings;
        dialog_->accept();
      }
    });
  }
  dialog_->show_settings(settings_);
  if (!dialog_->isVisible()) centre_over(dialog_, &window_);
  dialog_->show();
  dialog_->raise();
  return dialog_;
}

}  // namespace korvalo
