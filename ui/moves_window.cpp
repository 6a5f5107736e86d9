/*
 * Builds a fixed 620×400 window with a summary line above a five-column read-only table, and
 * refills both from one run comparison. show_moves falls back to show_nothing when nothing was
 * compared. Otherwise it rebuilds the table one row per move, in the comparison's order, and tags
 * and colours the rows that cross the top-N boundary.
 */
#include "ui/moves_window.h"

#include <QBrush>
#include <QColor>
#include <QHeaderView>
#include <QLabel>
#include <QTableWidget>

#include "ui/qt_text.h"
#include "ui/window_look.h"

namespace korvalo {

MovesWindow::MovesWindow(QWidget* owner) : QWidget(owner, Qt::Window) {
  setObjectName(QStringLiteral("查看变化"));
  setWindowTitle(QStringLiteral("查看变化"));
  setFont(window_font());
  setFixedSize(620, 400);
  summary_ = place(new QLabel(this), "标签_变化统计", 10, 8, 600, 24);
  table_ = place(new QTableWidget(0, kColumns, this), "列表_变化", 10, 38, 600, 352);
  table_->setHorizontalHeaderLabels({QStringLiteral("关键词"), QStringLiteral("网址"), QStringLiteral("之前"),
                                     QStringLiteral("现在"), QStringLiteral("变化")});
  table_->verticalHeader()->hide();
  // The widths add up to 570 of the table's 600 pixels; the stretched last column takes the rest.
  constexpr int kWidths[kColumns] = {160, 170, 60, 60, 120};
  for (int column = 0; column < kColumns; ++column) table_->setColumnWidth(column, kWidths[column]);
  table_->horizontalHeader()->setStretchLastSection(true);
}

void MovesWindow::show_nothing() {
  summary_->setText(QStringLiteral("还没有可以对比的查询：同一网址的查询做过两次以后，这里列出排名的变化。"));
  table_->setRowCount(0);
}

void MovesWindow::show_moves(const RunComparison& comparison, int top) {
  // An uncompared result shows the same empty-state text as show_nothing, with no rows.
  if (!comparison.compared) {
    show_nothing();
    return;
  }
  summary_->setText(QStringLiteral("查询 %1 对比查询 %2：%3")
                        .arg(comparison.run)
                        .arg(comparison.moves.against)
                        .arg(to_qstring(move_counts_text(comparison.counts))));
  const std::vector<RankMove>& moves = comparison.moves.moves;
  // Emptying the table first drops every item of the previous comparison before the new row count
  // is set.
  table_->setRowCount(0);
  table_->setRowCount(static_cast<int>(moves.size()));
  // With top 10, for example, a move entering the top gets " 进入TOP10" appended after its move
  // text.
  const QString top_text = QStringLiteral("TOP") + QString::number(top);
  for (int row = 0; row < table_->rowCount(); ++row) {
    const RankMove& move = moves[static_cast<std::size_t>(row)];
    QString change = to_qstring(move_text(move));
    const bool entered = enters_top(move, top);
    const bool left = leaves_top(move, top);
    if (entered) change += QStringLiteral(" 进入") + top_text;
    if (left) change += QStringLiteral(" 跌出") + top_text;
    const QString texts[kColumns] = {to_qstring(move.keyword), to_qstring(move.site), to_qstring(move.before),
                                     to_qstring(move.after), change};
    for (int column = 0; column < kColumns; ++column) {
      QTableWidgetItem* item = read_only_cell(texts[column]);
      if (entered) item->setBackground(QBrush(QColor(214, 245, 214)));
      // A move both entering and leaving would end up red, since this background is set last.
      if (left) item->setBackground(QBrush(QColor(250, 218, 218)));
      table_->setItem(row, column, item);
    }
  }
}

}  // namespace korvalo
