// The result tables: cell writes from many threads, their change signals, and
// the site columns of the multi-site list.

#include <QHeaderView>
#include <QSignalSpy>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "gui_fixture.h"
#include "ui/qt_text.h"
#include "ui/window_look.h"

namespace korvalo::test {
namespace {

TEST_F(GuiTest, CellsWrittenFromManyThreadsArriveWholeAndInFewSignals) {
  ResultTableModel& table = w().single_site_table();
  std::vector<Text> keywords(400, "k");
  table.append_keyword_rows(keywords);
  QSignalSpy changes(&table, &QAbstractItemModel::dataChanged);

  // Eight writers, each rewriting the rank and landing cells of its own rows
  // with long texts that differ in every byte, while this thread reads.
  constexpr int kWriters = 8;
  constexpr int kRounds = 200;
  std::atomic<int> running{kWriters};
  std::vector<std::thread> writers;
  for (int t = 0; t < kWriters; ++t) {
    writers.emplace_back([&, t] {
      for (int round = 0; round < kRounds; ++round) {
        for (int row = t; row < 400; row += kWriters) {
          table.set_cell(row, 2, std::to_string(round));
          table.set_cell(row, 3, std::string(200 + round, static_cast<char>('a' + round % 26)));
        }
      }
      --running;
    });
  }
  bool torn = false;
  while (running > 0) {
    for (int row = 0; row < 400; row += 37) {
      const Text landing = table.cell(row, 3);
      if (!landing.empty() && landing.find_first_not_of(landing[0]) != Text::npos) torn = true;
    }
    QCoreApplication::processEvents();
  }
  for (auto& writer : writers) writer.join();
  EXPECT_FALSE(torn) << "a cell was read half written";

  EXPECT_TRUE(pump_until([&] { return !changes.isEmpty() && table.cell(0, 2) == std::to_string(kRounds - 1); }));
  table.flush_changes();
  for (int row = 0; row < 400; ++row) {
    ASSERT_EQ(table.cell(row, 2), std::to_string(kRounds - 1));
    ASSERT_EQ(table.cell(row, 3), std::string(200 + kRounds - 1, static_cast<char>('a' + (kRounds - 1) % 26)));
  }
  // 160,000 writes, coalesced: far fewer signals, together covering every row written.
  EXPECT_LT(changes.size(), 1000);
  int top = INT_MAX, bottom = -1;
  for (const QList<QVariant>& signal : changes) {
    top = std::min(top, signal[0].toModelIndex().row());
    bottom = std::max(bottom, signal[1].toModelIndex().row());
  }
  EXPECT_EQ(top, 0);
  EXPECT_EQ(bottom, 399);

  // Writes outside the table are dropped.
  table.set_cell(400, 2, "x");
  table.set_cell(-1, 2, "x");
  table.set_cell(0, 4, "x");
  EXPECT_EQ(table.row_count(), 400);
  EXPECT_EQ(table.cell(400, 2), "");
}

TEST_F(GuiTest, SiteColumnsFollowTheConfirmedSiteList) {
  ResultTableModel& table = w().multi_site_table();
  auto titles = [&] {
    QStringList t;
    for (int c = 0; c < table.column_count(); ++c) t << to_qstring(table.column_spec(c).title);
    return t;
  };

  state_.site_list_text = "a.example\r\nb.example\r\nc.example";
  w().build_site_columns();
  EXPECT_EQ(titles(), (QStringList{"序号", "关键词", "a.example", "b.example", "c.example"}));
  table.append_keyword_rows({"k1", "k2"});
  table.set_cell(1, 4, "7");

  // Two sites after three: the new ones come right after "关键词", the old go;
  // the keyword cells stay where they are.
  state_.site_list_text = "B\r\nA";
  w().build_site_columns();
  EXPECT_EQ(titles(), (QStringList{"序号", "关键词", "B", "A"}));
  EXPECT_EQ(state_.site_count, 2);
  EXPECT_EQ(*state_.site_list, (std::vector<Text>{"B", "A"}));
  EXPECT_EQ(table.cell(1, 1), "k2");
  EXPECT_EQ(table.cell(1, 2), "");
  EXPECT_EQ(table.cell(1, 3), "");
  EXPECT_EQ(w().multi_site_view()->horizontalHeader()->sectionSize(2), 100);
  EXPECT_EQ(w().multi_site_view()->horizontalHeader()->sectionSize(3), 100);

  // An empty line between two sites is an empty site of its own.
  state_.site_list_text = "A\r\n\r\nB";
  w().build_site_columns();
  EXPECT_EQ(titles(), (QStringList{"序号", "关键词", "A", "", "B"}));
}

}  // namespace
}  // namespace korvalo::test
