#pragma once
// 查看变化: the moves of one run against the previous run of the same input,
// biggest first (columns 关键词, 网址, 之前, 现在, 变化), entries into and
// exits from the top N marked in the 变化 cell and by the row's colour.
// Closing the window only hides it.

#include <QWidget>

#include "history/run_alert.h"

class QLabel;
class QTableWidget;

namespace korvalo {

class MovesWindow : public QWidget {
  Q_OBJECT

public:
  enum Column { kKeyword, kSite, kBefore, kAfter, kMove, kColumns };

  explicit MovesWindow(QWidget* owner);

  // Shows the moves of `comparison`, marking crossings of the top `top`.
  void show_moves(const RunComparison& comparison, int top);
  // Says that no run can be compared yet.
  void show_nothing();

  QLabel* summary_label() const { return summary_; }
  QTableWidget* table() const { return table_; }

private:
  QLabel* summary_;
  QTableWidget* table_;
};

}  // namespace korvalo
