// The main window as it opens, the site-list window's states, the keyword
// import and the numbers read from boxes.

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>

#include <climits>

#include "gui_fixture.h"
#include "ui/box_number.h"
#include "ui/qt_text.h"
#include "ui/window_look.h"

namespace korvalo::test {
namespace {

// Reads the horizontal header text of each model column, in column order, so a test can compare
// the whole title row with a single equality check.
QStringList column_titles(const ResultTableView* view) {
  QStringList titles;
  for (int c = 0; c < view->model()->columnCount(); ++c) {
    titles << view->model()->headerData(c, Qt::Horizontal).toString();
  }
  return titles;
}

// Widths come from the view's horizontal header rather than the model, so they are the section
// sizes as laid out, one per model column.
QList<int> column_widths(const ResultTableView* view) {
  QList<int> widths;
  for (int c = 0; c < view->model()->columnCount(); ++c) widths << view->horizontalHeader()->sectionSize(c);
  return widths;
}

// Returns column 1 of each row and checks that column 0 holds the one-based row number (row 0 must
// read "1"); the check does not stop the test, so all keywords are still collected.
std::vector<QString> keyword_cells(ResultTableModel& table) {
  std::vector<QString> keywords;
  for (int r = 0; r < table.row_count(); ++r) {
    EXPECT_EQ(table.cell(r, 0), std::to_string(r + 1));
    keywords.push_back(to_qstring(table.cell(r, 1)));
  }
  return keywords;
}

TEST_F(GuiTest, FreshStartShowsTheDefaults) {
  EXPECT_EQ(w().windowTitle(),
            QStringLiteral("KorvaloV2.0（无查询限制,一次查询N万个，支持多站点查询及智能等待） - by Brennik"));
  EXPECT_EQ(state_.current_version, "2.0");
  EXPECT_TRUE(messages().isEmpty()) << "the start-up update check found no update and said nothing";
  EXPECT_EQ(w().minimumSize(), w().maximumSize()) << "the window keeps its designed size";
  EXPECT_EQ(w().centralWidget()->size(), QSize(kMainClientWidth, kMainClientHeight));
  EXPECT_EQ(w().menuBar()->actions().size(), 1);
  EXPECT_EQ(w().help_menu()->title(), QStringLiteral("-帮助-"));
  EXPECT_EQ(w().help_menu()->actions().first()->text(), QStringLiteral("更新软件"));

  // Single-site list up with its four columns and the change, multi-site list hidden.
  EXPECT_TRUE(w().single_site_view()->isVisible());
  EXPECT_FALSE(w().multi_site_view()->isVisible());
  // Both lists share one rectangle, so switching mode swaps which view is shown in the same place
  // rather than moving either one.
  EXPECT_EQ(w().single_site_view()->geometry(), QRect(280, 184, 632, 255));
  EXPECT_EQ(w().multi_site_view()->geometry(), QRect(280, 184, 632, 255));
  EXPECT_EQ(column_titles(w().single_site_view()),
            (QStringList{"序号", "关键词", "排名", "URL ( 着陆页-landing page )", "变化"}));
  // Five widths for five titles: the four columns plus the change column each have a fixed
  // starting width.
  EXPECT_EQ(column_widths(w().single_site_view()), (QList<int>{40, 120, 100, 320, 44}));
  EXPECT_EQ(column_titles(w().multi_site_view()), (QStringList{"序号", "关键词"}));
  EXPECT_EQ(w().single_site_table().row_count(), 0);
  EXPECT_EQ(w().multi_site_table().row_count(), 0);

  EXPECT_FALSE(w().import_button()->isVisible());
  EXPECT_EQ(w().import_button()->text(), QStringLiteral("导入>>>"));
  EXPECT_EQ(w().domain_box()->text(), QString());
  EXPECT_TRUE(w().domain_box()->isEnabled());
  EXPECT_FALSE(w().multi_site_box()->isChecked());
  EXPECT_EQ(w().thread_count_box()->currentText(), QStringLiteral("1"));
  // The thread-count box is editable, so these preset items are choices only, and any typed value
  // is read from the text.
  QStringList items;
  for (int i = 0; i < w().thread_count_box()->count(); ++i) items << w().thread_count_box()->itemText(i);
  EXPECT_EQ(items, (QStringList{"1", "5", "10", "15", "30", "50"}));
  EXPECT_TRUE(w().thread_count_box()->isEditable());
  EXPECT_EQ(w().engine_box()->currentText(), QStringLiteral("百度"));
  EXPECT_TRUE(w().landing_box()->isChecked());
  EXPECT_EQ(w().interval_box()->text(), QStringLiteral("300"));
  EXPECT_FALSE(w().smart_wait_box()->isChecked());
  EXPECT_EQ(w().block_size_box()->text(), QStringLiteral("50"));
  EXPECT_EQ(w().wait_minutes_box()->text(), QStringLiteral("3"));
  EXPECT_EQ(w().keyword_box()->toPlainText(), QString());
  EXPECT_EQ(w().status_label()->text(), QStringLiteral("状态：未开始......"));
  EXPECT_EQ(w().start_button()->text(), QStringLiteral("开始查询"));
  EXPECT_EQ(w().stop_button()->text(), QStringLiteral("停止"));
  EXPECT_EQ(w().export_button()->text(), QStringLiteral("导出列表"));

  const QStringList labels{"TOP100", "TOP80", "TOP50", "TOP30", "TOP10", "TOP5", "TOP3", "TOP1", "关键词总数"};
  // Panels alternate label and value: panel 2*i holds label i and panel 2*i+1 its count, so the
  // nine labels span panels 0 to 17 (for example "TOP10" is panel 8, with its count in panel 9).
  for (int i = 0; i < 9; ++i) {
    EXPECT_EQ(w().statistics_bar()->panel_text(2 * i), labels[i]);
    EXPECT_EQ(w().statistics_bar()->panel_text(2 * i + 1), QStringLiteral("0"));
  }

  // The tasks' copies of the inputs follow the controls.
  EXPECT_TRUE(w().query_inputs().landing_wanted());
  // A click toggles the box the way a user would, so query_inputs must see the change with no
  // explicit sync call.
  w().landing_box()->click();
  EXPECT_FALSE(w().query_inputs().landing_wanted());
  // A non-ASCII domain checks that the copy held for the tasks goes through the same to_text
  // conversion.
  w().domain_box()->setText(QStringLiteral("www.例子.example"));
  EXPECT_EQ(w().query_inputs().domain(), to_text(QStringLiteral("www.例子.example")));
}

TEST_F(GuiTest, SiteListWindowWalksItsStates) {
  // No site-list window exists until multi-site mode is first switched on.
  EXPECT_EQ(w().site_list_window(), nullptr);

  w().multi_site_box()->click();
  SiteListWindow* sites = w().site_list_window();
  ASSERT_NE(sites, nullptr);
  EXPECT_TRUE(sites->isVisible());
  EXPECT_EQ(sites->windowTitle(), QStringLiteral("请输入要查询的站点"));
  const QString examples = sites->site_text();
  // Saves the starting example text, which holds four CRLF-separated lines, so the later check can
  // show that a recreated window starts from it again.
  EXPECT_EQ(examples.split(QStringLiteral("\r\n")).size(), 4);
  EXPECT_FALSE(w().domain_box()->isEnabled());

  // An empty box is refused and the window stays.
  sites->site_box()->clear();
  sites->ok_button()->click();
  EXPECT_EQ(messages(), QStringList{QStringLiteral("请填写网站域名")});
  EXPECT_TRUE(sites->isVisible());
  // A refused confirm must not store anything, so the saved site list stays empty.
  EXPECT_EQ(state_.site_list_text, "");

  // "确定" hides the window and keeps the text exactly as typed.
  set_box_text(sites->site_box(), QStringLiteral("a.example \r\n\r\n站点.example"));
  sites->ok_button()->click();
  EXPECT_FALSE(sites->isVisible());
  EXPECT_EQ(state_.site_list_text, to_text(QStringLiteral("a.example \r\n\r\n站点.example")));

  // Unchecking leaves the window alone; checking again shows it with its text.
  w().multi_site_box()->click();
  EXPECT_TRUE(w().domain_box()->isEnabled());
  EXPECT_FALSE(sites->isVisible());
  w().multi_site_box()->click();
  // The same pointer shows that the hidden window is reused, not rebuilt, while it still exists.
  EXPECT_EQ(w().site_list_window(), sites);
  EXPECT_TRUE(sites->isVisible());
  EXPECT_EQ(sites->site_text(), QStringLiteral("a.example \r\n\r\n站点.example"));

  // Closing it is leaving the multi-site mode; the confirmed sites stay.
  sites->close();
  EXPECT_FALSE(w().multi_site_box()->isChecked());
  EXPECT_TRUE(w().domain_box()->isEnabled());
  // The pointer clears only once events have been processed, so the loop is pumped until it does
  // instead of being checked at once.
  EXPECT_TRUE(pump_until([&] { return w().site_list_window() == nullptr; }));
  EXPECT_EQ(state_.site_list_text, to_text(QStringLiteral("a.example \r\n\r\n站点.example")));

  // Checked again, the window comes back new with its examples.
  w().multi_site_box()->click();
  ASSERT_NE(w().site_list_window(), nullptr);
  // The rebuilt window shows the examples saved earlier, not the sites confirmed before it closed.
  EXPECT_EQ(w().site_list_window()->site_text(), examples);
}

TEST_F(GuiTest, ImportTurnsTheKeywordBoxIntoRows) {
  struct Case {
    const char* box;
    std::vector<QString> rows;
  };
  // Each case pairs the box text with the exact keyword column expected: whitespace-only lines in
  // the middle and at the end are dropped, spaces inside a line are kept, a leading empty line
  // gives one empty keyword, duplicates stay, and a box of only spaces gives no rows.
  const Case cases[] = {
      {"a\r\n\r\n   \r\nb\r\n", {"a", "b"}},
      {"\r\n\r\nb", {"", "b"}},
      {"  a \r\n b  ", {"a ", " b"}},
      {"a\r\n\r\n", {"a"}},
      {"\r\n\r\n\r\n", {""}},
      {"词\r\n词\r\nKeyword", {"词", "词", "Keyword"}},
      {"   ", {}},
  };
  // Each expected list is exact, so every import must replace the earlier rows rather than add to
  // them.
  for (const Case& c : cases) {
    set_box_text(w().keyword_box(), QString::fromUtf8(c.box));
    w().import_keywords();
    EXPECT_EQ(keyword_cells(w().single_site_table()), c.rows) << c.box;
  }

  // In multi-site mode the other list is rebuilt; the single-site rows stay.
  w().multi_site_box()->setChecked(true);
  set_box_text(w().keyword_box(), QStringLiteral("x\r\ny"));
  w().import_keywords();
  EXPECT_EQ(keyword_cells(w().multi_site_table()), (std::vector<QString>{"x", "y"}));
  // The last case above left the single-site list empty, so zero rows here shows that the
  // multi-site import did not write into it.
  EXPECT_EQ(w().single_site_table().row_count(), 0);
}

// Full-width digits, signs and spaces are folded before parsing; parsing skips leading whitespace,
// stops at the first non-digit ("\t 8 9" gives 8), yields 0 when no digit follows, and clamps
// overflow to INT_MAX or INT_MIN.
TEST(BoxNumber, ReadsTheLeadingIntegerAfterFoldingFullWidth) {
  struct Case {
    const char* text;
    int value;
  };
  const Case cases[] = {
      {"300", 300},         {"  42abc", 42},        {"３０", 30},  {"－５", -5},
      {"+7", 7},            {"\t 8 9", 8},           {"　１２毫秒", 12}, {"abc", 0},
      {"", 0},              {"-", 0},                {"99999999999", INT_MAX},
      {"-99999999999", INT_MIN},
  };
  for (const Case& c : cases) EXPECT_EQ(box_number(QString::fromUtf8(c.text)), c.value) << c.text;
}

}  // namespace
}  // namespace korvalo::test
