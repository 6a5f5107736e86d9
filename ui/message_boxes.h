#pragma once
// The program's message boxes: titled "信息：", without owner window, modal,
// with one OK button or Yes and No. The handler that shows one waits until it
// is closed (the box runs its own nested event loop).
//
// Tests answer boxes without opening them: queue the next answers, or set a
// standing answer for every box; each box answered that way is recorded.

#include <QString>
#include <QStringList>

#include <deque>
#include <optional>

namespace korvalo {

enum class Answer { ok, yes, no };

class MessageBoxes {
public:
  // Shows `text` and returns the button pressed: `ok` for an OK box, `yes`
  // or `no` for a Yes/No box (closing a Yes/No box counts as No).
  Answer show(const QString& text, bool yes_no = false);

  // Test seams. A queued answer is taken before the standing one.
  void set_next_answer(Answer answer) { queued_.push_back(answer); }
  void set_standing_answer(std::optional<Answer> answer) { standing_ = answer; }
  const QStringList& answered_texts() const { return answered_; }
  void clear_answered_texts() { answered_.clear(); }

private:
  std::deque<Answer> queued_;
  std::optional<Answer> standing_;
  QStringList answered_;
};

}  // namespace korvalo
