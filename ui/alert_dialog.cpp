/*
 * Builds the alert settings dialog and keeps the real webhook address apart from what the line
 * edit shows. real_url_ holds the address. show_url puts the address or its masked form into the
 * box, and masked_ records which one is there, so url_text, the toggle handler and the focus
 * filter each read the address from the right place. show_settings fills the boxes. read_settings
 * checks the address and returns an updated copy of the settings. The OK button only emits
 * ok_clicked, so the owner calls read_settings.
 */
#include "ui/alert_dialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>

#include "ui/message_boxes.h"
#include "ui/window_look.h"

namespace korvalo {

AlertDialog::AlertDialog(MessageBoxes& messages, QWidget* owner) : QDialog(owner), messages_(messages) {
  setObjectName(QStringLiteral("提醒"));
  setWindowTitle(QStringLiteral("提醒"));
  setFont(window_font());
  setFixedSize(440, 190);
  place(new QLabel(QStringLiteral("网址（Webhook，留空不提醒）："), this), "标签_提醒网址", 12, 10, 300, 24);
  url_box_ = place(new QLineEdit(this), "编辑框_提醒网址", 12, 36, 416, 24);
  url_box_->setPlaceholderText(QStringLiteral("https://…"));
  // When the focus leaves the box, the filter takes a typed address and masks it.
  url_box_->installEventFilter(this);
  show_url_box_ = place(new QCheckBox(QStringLiteral("显示"), this), "选择框_显示网址", 370, 10, 58, 24);
  connect(show_url_box_, &QCheckBox::toggled, this, [this](bool shown) {
    // Before the address is hidden, an unmasked box holds the live address, so it is saved. A
    // masked box shows only the mask, so real_url_ is left as it is.
    if (!shown && !masked_) real_url_ = url_box_->text();
    show_url();
  });
  place(new QLabel(QStringLiteral("最小变动："), this), "标签_最小变动", 12, 74, 70, 24);
  min_move_box_ = place(new QSpinBox(this), "数值框_最小变动", 84, 74, 60, 24);
  min_move_box_->setRange(1, 1000);
  place(new QLabel(QStringLiteral("名"), this), "标签_最小变动名", 148, 74, 20, 24);
  place(new QLabel(QStringLiteral("TOP-N："), this), "标签_TOPN", 186, 74, 52, 24);
  top_box_ = place(new QSpinBox(this), "数值框_TOPN", 240, 74, 60, 24);
  top_box_->setRange(1, 1000);
  place(new QLabel(QStringLiteral("格式："), this), "标签_提醒格式", 316, 74, 40, 24);
  format_box_ = place(new QComboBox(this), "组合框_提醒格式", 358, 74, 70, 24);
  format_box_->addItems({QStringLiteral("text"), QStringLiteral("json")});
  ok_button_ = place(new QPushButton(QStringLiteral("确定"), this), "按钮_确定", 120, 140, 90, 30);
  auto* cancel = place(new QPushButton(QStringLiteral("取消"), this), "按钮_取消", 230, 140, 90, 30);
  connect(ok_button_, &QPushButton::clicked, this, &AlertDialog::ok_clicked);
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
}

QString AlertDialog::url_text() const { return masked_ ? real_url_ : url_box_->text(); }

void AlertDialog::show_url() {
  // The box is masked only when 显示 is unticked and the masked form differs from real_url_. An
  // empty address, or one that the masking leaves unchanged, stays editable.
  const QString masked = QString::fromStdString(mask_webhook_url(real_url_.trimmed().toStdString()));
  masked_ = !show_url_box_->isChecked() && masked != real_url_;
  url_box_->setText(masked_ ? masked : real_url_);
  // What is typed over "***" would be taken for the address.
  url_box_->setReadOnly(masked_);
  url_box_->setToolTip(masked_ ? QStringLiteral("勾选“显示”后可修改") : QString());
}

bool AlertDialog::eventFilter(QObject* watched, QEvent* event) {
  // This runs only while the box holds plain text and 显示 is unticked. While 显示 is ticked, typed
  // text stays visible and url_text reads it from the box.
  if (watched == url_box_ && event->type() == QEvent::FocusOut && !masked_ && !show_url_box_->isChecked()) {
    real_url_ = url_box_->text();
    show_url();
  }
  return QDialog::eventFilter(watched, event);
}

void AlertDialog::show_settings(const AlertSettings& settings) {
  // 显示 is unticked first so that show_url masks the address just loaded.
  show_url_box_->setChecked(false);
  real_url_ = QString::fromStdString(settings.webhook_url);
  show_url();
  min_move_box_->setValue(settings.thresholds.min_move);
  top_box_->setValue(settings.thresholds.top);
  // Index 1 is "json", following the order given to addItems.
  format_box_->setCurrentIndex(settings.format == AlertFormat::json ? 1 : 0);
}

std::optional<AlertSettings> AlertDialog::read_settings(const AlertSettings& settings) {
  // Starting from a copy keeps the fields that the dialog has no boxes for.
  AlertSettings out = settings;
  out.webhook_url = url_text().trimmed().toStdString();
  // An empty address is accepted and means no alert. Any other address must pass is_webhook_url,
  // or a message box appears and nothing is returned.
  if (!out.webhook_url.empty() && !is_webhook_url(out.webhook_url)) {
    messages_.show(QStringLiteral("提醒网址须以 http:// 或 https:// 开头"));
    return std::nullopt;
  }
  out.thresholds.min_move = min_move_box_->value();
  out.thresholds.top = top_box_->value();
  out.format = format_box_->currentIndex() == 1 ? AlertFormat::json : AlertFormat::text;
  return out;
}

}  // namespace korvalo
