/*
 * Builds the schedule window's controls at fixed positions and keeps the time controls enabled
 * only while the on box is ticked. show_rule puts a kept WatchRule into the controls, and rule()
 * reads one back from them. rule() fails only when the schedule is on, "每天" is chosen and the
 * times text cannot be parsed. "确定" is passed on through the ok_clicked signal. Closing only hides
 * the window, so the same controls and their contents are reused the next time it is shown.
 */
#include "ui/schedule_window.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QCloseEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>

#include <algorithm>

#include "ui/window_look.h"

namespace korvalo {

ScheduleWindow::ScheduleWindow(QWidget* owner) : QWidget(owner, Qt::Window) {
  setObjectName(QStringLiteral("定时查询"));
  setWindowTitle(QStringLiteral("定时查询"));
  setFont(window_font());
  setFixedSize(360, 200);

  on_box_ = place(new QCheckBox(QStringLiteral("开启定时查询（按当前设置和关键词自动查询）"), this), "选择框_定时查询", 16, 12,
                  300, 24);
  daily_button_ = place(new QRadioButton(QStringLiteral("每天"), this), "单选框_每天", 32, 48, 56, 24);
  times_box_ = place(new QLineEdit(QStringLiteral("08:00"), this), "编辑框_每天时间", 92, 48, 110, 24);
  auto* hint = place(new QLabel(QStringLiteral("（可填多个，空格分隔）"), this), "标签_时间说明", 206, 48, 150, 24);
  // The hint is widened to its size hint, never narrowed, so its text is not cut off when the font
  // needs more than the 150 pixels placed.
  hint->resize(std::max(hint->width(), hint->sizeHint().width()), hint->height());
  hours_button_ = place(new QRadioButton(QStringLiteral("每隔"), this), "单选框_每隔", 32, 84, 56, 24);
  hours_box_ = place(new QSpinBox(this), "数值框_间隔小时", 92, 84, 64, 24);
  // The spin box clamps any value outside 1..kMaxHours, so show_rule cannot put an out-of-range
  // hour count in it.
  hours_box_->setRange(1, WatchRule::kMaxHours);
  hours_box_->setValue(24);
  place(new QLabel(QStringLiteral("小时"), this), "标签_小时", 162, 84, 40, 24);
  place(new QLabel(QStringLiteral("关闭主窗口时可最小化到系统托盘继续定时查询"), this), "标签_托盘说明", 16, 120, 300, 24);
  ok_button_ = place(new QPushButton(QStringLiteral("确定"), this), "按钮_确定", 129, 156, 102, 29);

  // The group, owned by the window, makes the two radio buttons exclusive; ticking one clears the
  // other.
  auto* kinds = new QButtonGroup(this);
  kinds->addButton(daily_button_);
  kinds->addButton(hours_button_);
  daily_button_->setChecked(true);

  connect(on_box_, &QCheckBox::toggled, this, &ScheduleWindow::follow_switch);
  connect(ok_button_, &QPushButton::clicked, this, &ScheduleWindow::ok_clicked);
  // Called directly, since the box starts unticked and emits no toggled signal; without this call
  // the time controls would start enabled.
  follow_switch();
}

void ScheduleWindow::follow_switch() {
  const bool on = on_box_->isChecked();
  for (QWidget* control : std::initializer_list<QWidget*>{daily_button_, times_box_, hours_button_, hours_box_}) {
    control->setEnabled(on);
  }
}

void ScheduleWindow::show_rule(const WatchRule& rule) {
  on_box_->setChecked(rule.kind != WatchRule::Kind::off);
  if (rule.kind == WatchRule::Kind::every_hours) {
    hours_button_->setChecked(true);
  } else {
    daily_button_->setChecked(true);
  }
  // An empty list leaves the box's current text as it is ("08:00" at first), so switching to hours
  // does not wipe the times typed earlier.
  if (!rule.times.empty()) times_box_->setText(daily_times_text(rule.times));
  hours_box_->setValue(rule.hours);
  // setChecked emits toggled only on a change, so the enabled state is brought in line here
  // whatever the box held before.
  follow_switch();
}

std::optional<WatchRule> ScheduleWindow::rule(QString& error) const {
  WatchRule rule;
  rule.hours = hours_box_->value();
  // The times are kept even while another kind is chosen, as they stand.
  if (std::optional<std::vector<QTime>> times = parse_daily_times(times_box_->text(), error)) {
    rule.times = std::move(*times);
  } else if (on_box_->isChecked() && daily_button_->isChecked()) {
    return std::nullopt;
  }
  error.clear();
  // With the box unticked, kind keeps WatchRule's default value.
  if (on_box_->isChecked()) rule.kind = daily_button_->isChecked() ? WatchRule::Kind::daily : WatchRule::Kind::every_hours;
  return rule;
}

void ScheduleWindow::closeEvent(QCloseEvent* event) {
  // The close is refused and the window hidden, so it keeps its state and is not destroyed.
  event->ignore();
  hide();
}

}  // namespace korvalo
