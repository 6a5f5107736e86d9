// The history window's 各引擎排名: a site's ranks on each engine side by side.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QHeaderView>
#include <QPushButton>
#include <QTableWidget>

#include "tests/gui/memory_history.h"
#include "ui/engine_ranks_table.h"
#include "ui/history_window.h"
#include "ui/message_boxes.h"
#include "ui/qt_text.h"

namespace korvalo {
namespace {

// site is the index into the run's sites list, not a site name.
RowAnswer answer(int row, int site, const Text& cell) {
  RowAnswer a;
  a.row = row;
  a.site = site;
  a.kind = *answer_record_of(cell);
  a.rank_cell = cell;
  a.landing = " ";
  return a;
}

// Multi-site mode whenever more than one site is given.
RunSettings settings(const std::string& engine, std::vector<Text> sites) {
  RunSettings s;
  s.search_engine = engine;
  s.mode = sites.size() > 1 ? RunMode::multi_site : RunMode::single_site;
  s.sites = std::move(sites);
  return s;
}

// A cell without an item reads as an empty string.
QStringList row_of(const QTableWidget& table, int row) {
  QStringList cells;
  for (int c = 0; c < table.columnCount(); ++c) cells << (table.item(row, c) ? table.item(row, c)->text() : QString());
  return cells;
}

TEST(EngineRanksWindow, TheSelectedRunsSiteOnEveryEngine) {
  test::MemoryHistory store;
  store.add_run(settings("baidu", {"www.a.example"}), {"k1", "k2"}, {answer(0, 0, "3"), answer(1, 0, "-")},
                "2026-11-01T08:00:00Z", true);
  // Here the sites are [b, a] and the keywords [k2, k1]: on site index 1 (a), k2 is 7 and k1 is
  // 12; on site index 0 (b), only k2 is ranked, at 1.
  store.add_run(settings("baidu-mobile", {"www.b.example", "www.a.example"}), {"k2", "k1"},
                {answer(0, 1, "7"), answer(1, 1, "12"), answer(0, 0, "1")}, "2026-11-02T08:00:00Z", true);
  // Stored unfinished (false), so this run gets no column.
  store.add_run(settings("shenma", {"www.a.example"}), {"k1"}, {answer(0, 0, "2")}, "2026-11-03T08:00:00Z", false);
  MessageBoxes boxes;
  HistoryWindow window(store, boxes, nullptr);
  window.runs_table()->selectRow(0);
  window.engine_ranks_button()->click();

  EngineRanksTable& ranks = *window.engine_ranks();
  EXPECT_TRUE(ranks.isVisible());
  EXPECT_EQ(ranks.site_box()->currentText(), QStringLiteral("www.a.example"));
  const QTableWidget& table = *ranks.table();
  ASSERT_EQ(table.columnCount(), 3);  // the unfinished 神马 run takes no column
  EXPECT_EQ(table.horizontalHeaderItem(1)->text(), QStringLiteral("百度\n2026-11-01"));
  EXPECT_EQ(table.horizontalHeaderItem(2)->text(), QStringLiteral("百度移动\n2026-11-02"));
  ASSERT_EQ(table.rowCount(), 2);
  // k1 is 3 in the baidu run and 12 in the mobile run; k2 is "-" in the first and 7 in the second.
  EXPECT_EQ(row_of(table, 0), (QStringList{"k1", "3", "12"}));
  EXPECT_EQ(row_of(table, 1), (QStringList{"k2", "-", "7"}));

  // Another site of the finished runs.
  ranks.site_box()->setCurrentText(QStringLiteral("www.b.example"));
  // Only the mobile run has b, so the table is the keyword column plus one run column; k1 has no
  // answer for b and shows an empty cell, not "-".
  ASSERT_EQ(table.columnCount(), 2);
  EXPECT_EQ(row_of(table, 0), (QStringList{"k2", "1"}));
  EXPECT_EQ(row_of(table, 1), (QStringList{"k1", ""}));
  EXPECT_TRUE(boxes.answered_texts().isEmpty());
}

}  // namespace
}  // namespace korvalo
