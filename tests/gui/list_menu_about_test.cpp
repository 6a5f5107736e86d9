// The result lists' pop-up menu (its items per list and selection, the pages
// it opens through the window's recording opener) and the About window, also
// opened in the middle of a run against the test engine.

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QContextMenuEvent>
#include <QCursor>
#include <QElapsedTimer>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTextDocument>
#include <QTimer>

#include <cstdlib>

#include "gui_fixture.h"
#include "tests/support/test_engine.h"
#include "ui/about_window.h"
#include "ui/qt_text.h"
#include "ui/result_list_menu.h"
#include "ui/run_control.h"
#include "ui/window_look.h"

namespace korvalo::test {
namespace {

class ListMenuTest : public GuiTest {
protected:
  void SetUp() override {
    GuiTest::SetUp();
    w().desktop_opener().record_instead_of_opening(true);
    setenv("KORVALO_ENGINE_HOST", "127.0.0.1:8080", 1);
    // Single-site: 中 ranked with an address, then an unranked row.
    // Multi-site: another keyword, then 中.
    w().multi_site_box()->setChecked(true);
    set_box_text(w().keyword_box(), QStringLiteral("yy\r\n中"));
    w().import_keywords();
    w().multi_site_box()->setChecked(false);
    set_box_text(w().keyword_box(), QStringLiteral("中\r\nzz"));
    w().import_keywords();
    ResultTableModel& single = w().single_site_table();
    single.set_cell(0, 2, "2");
    single.set_cell(0, 3, "http://www.target.example/landing?a=1");
    single.set_cell(1, 2, "-");
    single.set_cell(1, 3, " ");
  }

  ResultListMenu& menu() { return w().result_list_menu(); }
  QStringList opened() const { return window_->desktop_opener().recorded(); }

  // A right-click on `row` of `list` (below the rows for -1), as the mouse
  // makes it: press and release, then the context-menu request.
  void right_click(ResultTableView* list, int row) {
    list->show();
    const QPoint pos = row >= 0 ? list->visualRect(list->model()->index(row, 1)).center()
                                : QPoint(10, list->viewport()->height() - 5);
    QTest::mousePress(list->viewport(), Qt::RightButton, {}, pos);
    QTest::mouseRelease(list->viewport(), Qt::RightButton, {}, pos);
    QContextMenuEvent event(QContextMenuEvent::Mouse, pos, list->viewport()->mapToGlobal(pos));
    QCoreApplication::sendEvent(list->viewport(), &event);
  }
};

TEST_F(ListMenuTest, ItemsFollowTheListAndItsSelection) {
  struct Case {
    bool multi_list;
    int row;  // right-clicked row, -1: none selected
    bool search_enabled;
    bool open_url_enabled;
  };
  const Case cases[] = {
      {false, -1, false, false},
      {false, 1, true, true},
      {true, -1, false, false},
      {true, 0, true, false},  // the multi-site list has no address column
  };
  const QPoint pointer(300, 200);
  for (const Case& c : cases) {
    ResultTableView* list = c.multi_list ? w().multi_site_view() : w().single_site_view();
    list->clearSelection();
    QCursor::setPos(pointer);
    right_click(list, c.row);
    EXPECT_EQ(list->selected_row(), c.row) << c.multi_list << c.row;
    EXPECT_TRUE(menu().menu()->isVisible()) << c.multi_list << c.row;
    EXPECT_EQ(menu().menu()->pos(), QCursor::pos()) << "shown at the mouse pointer";
    EXPECT_EQ(menu().search_action()->isEnabled(), c.search_enabled) << c.multi_list << c.row;
    EXPECT_EQ(menu().open_url_action()->isEnabled(), c.open_url_enabled) << c.multi_list << c.row;
    menu().menu()->hide();
  }
  EXPECT_TRUE(opened().isEmpty());
  EXPECT_EQ(menu().menu()->title(), QStringLiteral("打开百度"));
}

TEST_F(ListMenuTest, SearchOpensTheEnginesFirstPageForTheKeyword) {
  struct Case {
    const char* engine_host;  // nullptr: the program's own host
    const char* address;
  };
  const Case cases[] = {{"127.0.0.1:8080", "http://127.0.0.1:8080/s?wd=%E4%B8%AD"},
                        {nullptr, "http://www.baidu.com/s?wd=%E4%B8%AD"}};
  for (const Case& c : cases) {
    if (c.engine_host) {
      setenv("KORVALO_ENGINE_HOST", c.engine_host, 1);
    } else {
      unsetenv("KORVALO_ENGINE_HOST");
    }
    // The item acts on the list it was shown for, whatever the mode box says.
    for (bool multi_list : {false, true}) {
      ResultTableView* list = multi_list ? w().multi_site_view() : w().single_site_view();
      ResultTableView* other = multi_list ? w().single_site_view() : w().multi_site_view();
      other->clearSelection();
      w().desktop_opener().clear_recorded();
      right_click(list, multi_list ? 1 : 0);
      menu().menu()->hide();
      menu().search_action()->trigger();
      EXPECT_EQ(opened(), QStringList{QString::fromUtf8(c.address)}) << "exactly one page; " << multi_list;
    }
  }
}

TEST_F(ListMenuTest, OpenUrlHandsOnOnlyWebAddresses) {
  right_click(w().single_site_view(), 0);
  menu().menu()->hide();
  menu().open_url_action()->trigger();
  EXPECT_EQ(opened(), QStringList{"http://www.target.example/landing?a=1"});

  // The unranked row's single space opens nothing.
  w().desktop_opener().clear_recorded();
  right_click(w().single_site_view(), 1);
  menu().menu()->hide();
  menu().open_url_action()->trigger();
  EXPECT_TRUE(opened().isEmpty());

  // What a landing cell may hold, written by a page on the web.
  struct Case {
    const char* cell;
    bool opens;
  };
  const Case cases[] = {
      {"https://www.target.example/", true},
      {"HTTP://www.target.example/x", true},
      {"", false},
      {" ", false},
      {" http://www.target.example/", false},
      {"http://", false},
      {"www.target.example/x", false},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"ftp://files.example/x", false},
      {"mailto:a@example.com", false},
      {"smb://host/share", false},
  };
  for (const Case& c : cases) {
    w().desktop_opener().clear_recorded();
    EXPECT_EQ(w().desktop_opener().open(QString::fromUtf8(c.cell)), c.opens) << c.cell;
    EXPECT_EQ(opened().size(), c.opens ? 1 : 0) << c.cell;
  }
}

// The About window on top; without one, the test fails and the modal window
// there is closed so that the test goes on.
AboutWindow* open_about_window() {
  auto* about = qobject_cast<AboutWindow*>(QApplication::activeModalWidget());
  if (!about) {
    ADD_FAILURE() << "the About window is not the modal window";
    if (QWidget* modal = QApplication::activeModalWidget()) modal->close();
  }
  return about;
}

QAction* about_action(MainWindow& window) {
  for (QAction* action : window.help_menu()->actions()) {
    if (action->text() == QStringLiteral("关于软件")) return action;
  }
  return nullptr;
}

TEST_F(GuiTest, AboutWindowShowsItsTextsAndLink) {
  const QList<QAction*> items = w().help_menu()->actions();
  ASSERT_EQ(items.size(), 6);
  EXPECT_EQ(items[0]->text(), QStringLiteral("更新软件"));
  EXPECT_EQ(items[1]->text(), QStringLiteral("查询历史"));
  EXPECT_EQ(items[2]->text(), QStringLiteral("查看变化"));
  EXPECT_EQ(items[3]->text(), QStringLiteral("提醒"));
  EXPECT_TRUE(items[4]->isSeparator());
  EXPECT_EQ(items[5], about_action(w()));

  w().desktop_opener().record_instead_of_opening(true);
  bool checked = false;
  QTimer::singleShot(0, [&] {
    AboutWindow* about = open_about_window();
    if (!about) return;
    checked = true;
    EXPECT_EQ(about->windowTitle(), QStringLiteral("关于软件"));
    EXPECT_EQ(about->parentWidget(), &w());
    EXPECT_EQ(about->name_label()->text(), QStringLiteral("Korvalo\n\nv2.0"));
    EXPECT_FALSE(about->picture()->pixmap().isNull());
    EXPECT_EQ(about->link()->geometry().topLeft(), QPoint(181, 92));
    // The change log as drawn: one paragraph per entry.
    QTextDocument shown;
    shown.setHtml(about->change_log()->text());
    const QStringList entries = shown.toPlainText().split(QLatin1Char('\n'));
    EXPECT_EQ(entries, (QStringList{QStringLiteral("2013年9月25日：版本2.0完成-添加多站点多关键词查询；查询智能等待，"
                                                   "部分BUG修复，更多说明请访问 ") +
                                        QString::fromUtf8(kAuthorProgramPage),
                                    QStringLiteral("2013年9月22日：添加导出数据功能、添加查询间隔设置功能"),
                                    QStringLiteral("2013年9月21日：完成版本1.0")}));
    auto* group = about->findChild<QGroupBox*>(QStringLiteral("分组框1"));
    EXPECT_EQ(group ? group->title() : QString(), QStringLiteral("最近更新："));
    EXPECT_EQ(about->change_log()->parentWidget(), group);

    // The hyperlink: its caption, and its page through the opener.
    EXPECT_TRUE(about->link()->text().contains(QStringLiteral(">by Brennik博客</a>")));
    const QPoint on_caption(10, about->link()->height() / 2);
    QTest::mouseClick(about->link(), Qt::LeftButton, {}, on_caption);
    about->close();
  });
  about_action(w())->trigger();  // returns once the window has closed
  EXPECT_TRUE(checked);
  EXPECT_EQ(w().desktop_opener().recorded(), QStringList{QString::fromUtf8(kAuthorHomePage)});
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

// Opened in the middle of a run (from the run's wait, as a click would come),
// the About window holds the run's loop until it closes, while the query
// already started goes on and its cells arrive.
TEST_F(GuiTest, AboutWindowHoldsARunWhileItsQueriesGoOn) {
  TestEngine engine;
  SearchAnswer slow{SearchAnswer::Kind::page, numbered_results(10)};
  slow.page.results[1].shown = "www.target.example/";
  slow.delay = std::chrono::milliseconds(300);
  engine.set_default_answer(slow);
  setenv("KORVALO_ENGINE_HOST", engine.host().c_str(), 1);

  w().run_control().set_time_scale(0.001);
  w().domain_box()->setText(QStringLiteral("www.target.example"));
  w().landing_box()->setChecked(false);
  set_box_text(w().keyword_box(), QStringLiteral("k1\r\nk2\r\nk3"));
  ResultTableModel& table = w().single_site_table();

  std::vector<int> handed;
  // While the About window is open, a watcher that never blocks looks on
  // every 20 ms: once the started query's cell is in and the loop has had
  // time to hand over the next row, were it going on, it notes what the run
  // did meanwhile and closes the window.
  bool was_open = false;
  std::vector<int> handed_while_open;
  std::size_t searches_while_open = 0;
  QElapsedTimer open_for;
  QTimer watcher;
  watcher.setInterval(20);
  QObject::connect(&watcher, &QTimer::timeout, [&] {
    auto* about = qobject_cast<AboutWindow*>(QApplication::activeModalWidget());
    if (!about) {
      ADD_FAILURE() << "the About window is not the modal window";
      watcher.stop();
      return;
    }
    if (!open_for.isValid()) open_for.start();
    was_open = true;
    const bool timed_out = open_for.elapsed() > 20000;
    if (!timed_out && (table.cell(0, 2) != "2" || open_for.elapsed() < 300)) return;
    EXPECT_FALSE(timed_out) << "the started query's cell did not arrive";
    handed_while_open = handed;
    searches_while_open = engine.search_requests().size();
    watcher.stop();
    about->close();
  });
  QObject::connect(&w().run_control(), &RunControl::row_handed_over, [&](int row) {
    handed.push_back(row);
    if (row == 3) {
      // The run stops its queries once it has ended: let the last ones answer first.
      EXPECT_TRUE(pump_until([&] { return table.cell(1, 2) == "2" && table.cell(2, 2) == "2"; }));
    }
    if (row != 1) return;
    // The click on "关于软件" comes while the run waits.
    QTimer::singleShot(0, [&] {
      watcher.start();
      about_action(w())->trigger();
    });
  });
  w().start_button()->click();

  EXPECT_TRUE(was_open);
  EXPECT_EQ(handed_while_open, std::vector<int>{1});
  EXPECT_EQ(searches_while_open, 1u);
  EXPECT_EQ(handed, (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(w().status_label()->text(), QStringLiteral("查询已完成！"));
  for (int row = 0; row < 3; ++row) EXPECT_EQ(table.cell(row, 2), "2") << row;
}

}  // namespace
}  // namespace korvalo::test
