/*
 * Takes the next queued test answer, else the standing one, and records the text; only with
 * neither set does a real modal QMessageBox open and wait.
 */
#include "ui/message_boxes.h"

#include <QMessageBox>

namespace korvalo {

Answer MessageBoxes::show(const QString& text, bool yes_no) {
  std::optional<Answer> answer;
  if (!queued_.empty()) {
    answer = queued_.front();
    queued_.pop_front();
  } else {
    answer = standing_;
  }
  if (answer) {
    answered_.push_back(text);
    if (!yes_no) return Answer::ok;
    // A set answer of ok on a Yes/No box returns no.
    return *answer == Answer::yes ? Answer::yes : Answer::no;
  }

  QMessageBox box(QMessageBox::NoIcon, QStringLiteral("信息："), text,
                  yes_no ? (QMessageBox::Yes | QMessageBox::No) : QMessageBox::Ok);
  box.setWindowModality(Qt::ApplicationModal);
  if (yes_no) box.setEscapeButton(QMessageBox::No);
  const int pressed = box.exec();
  if (!yes_no) return Answer::ok;
  return pressed == QMessageBox::Yes ? Answer::yes : Answer::no;
}

}  // namespace korvalo
