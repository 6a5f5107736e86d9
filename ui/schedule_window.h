#pragma once
// The schedule window (定时查询): off, every day at one or more times, or
// every N hours. "确定" hands the rule to the main window, which checks it
// and keeps it; closing the window only hides it.

#include <QWidget>

#include <optional>

#include "ui/watch_schedule.h"

class QCheckBox;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QSpinBox;

namespace korvalo {

class ScheduleWindow : public QWidget {
  Q_OBJECT

public:
  explicit ScheduleWindow(QWidget* owner);

  void show_rule(const WatchRule& rule);
  // The rule the controls describe; nothing, with `error` set, when the
  // times cannot be read.
  std::optional<WatchRule> rule(QString& error) const;

  QCheckBox* on_box() const { return on_box_; }
  QRadioButton* daily_button() const { return daily_button_; }
  QLineEdit* times_box() const { return times_box_; }
  QRadioButton* hours_button() const { return hours_button_; }
  QSpinBox* hours_box() const { return hours_box_; }
  QPushButton* ok_button() const { return ok_button_; }

signals:
  void ok_clicked();

protected:
  void closeEvent(QCloseEvent* event) override;

private:
  void follow_switch();

  QCheckBox* on_box_;
  QRadioButton* daily_button_;
  QLineEdit* times_box_;
  QRadioButton* hours_button_;
  QSpinBox* hours_box_;
  QPushButton* ok_button_;
};

}  // namespace korvalo
