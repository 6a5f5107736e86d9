#pragma once
// 提醒: where the alert about a run's moves goes (a webhook address; empty:
// no alert), from how many places a move is told (最小变动), which top N an
// entry or exit is told for (TOP-N), and the message's format.
//
// The address holds the robot's token: the box shows it masked
// ("https://open.feishu.cn/***") and read-only until 显示 is ticked; an
// address typed in is masked once the box loses the focus.

#include <QDialog>

#include "history/run_alert.h"

class QCheckBox;
class QComboBox;
class QLineEdit;
class QPushButton;
class QSpinBox;

namespace korvalo {

class MessageBoxes;

class AlertDialog : public QDialog {
  Q_OBJECT

public:
  AlertDialog(MessageBoxes& messages, QWidget* owner);

  // Fills the boxes from `settings`.
  void show_settings(const AlertSettings& settings);
  // The boxes as `settings` (its timing kept); nothing, with a message box
  // saying why, when the address is neither empty nor an http(s) address.
  std::optional<AlertSettings> read_settings(const AlertSettings& settings);

  // The address as set (not as the box may show it, masked).
  QString url_text() const;

  QLineEdit* url_box() const { return url_box_; }
  QCheckBox* show_url_box() const { return show_url_box_; }
  QSpinBox* min_move_box() const { return min_move_box_; }
  QSpinBox* top_box() const { return top_box_; }
  QComboBox* format_box() const { return format_box_; }
  QPushButton* ok_button() const { return ok_button_; }

signals:
  void ok_clicked();

protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

private:
  // The box shows real_url_, masked unless 显示 is ticked.
  void show_url();

  MessageBoxes& messages_;
  QLineEdit* url_box_;
  QCheckBox* show_url_box_;
  QString real_url_;
  bool masked_ = false;
  QSpinBox* min_move_box_;
  QSpinBox* top_box_;
  QComboBox* format_box_;
  QPushButton* ok_button_;
};

}  // namespace korvalo
