// Runs against the test engine on 127.0.0.1: the single-site road from the
// click to the statistics, the multi-site road, pause and resume, stop, the
// smart wait, the refused starts, and closing the program in the middle of a
// run (in a child process, through the program's own start-up path).
//
// The program's waits are shortened through the time-scale seam; where a
// result must be in before the run goes on, the test waits for it inside the
// run (the row_handed_over signal), so nothing depends on how fast a query is.

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QFile>
#include <QLockFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QPushButton>
#include <QSpinBox>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <set>

#include "app/run_program.h"
#include "gui_fixture.h"
#include "tests/support/test_engine.h"
#include "run/csv_export.h"
#include "ui/event_pumping.h"
#include "ui/one_window.h"
#include "ui/qt_text.h"
#include "ui/result_list_menu.h"
#include "ui/statistics_bar.h"
#include "ui/run_control.h"
#include "ui/window_look.h"

namespace korvalo::test {

namespace {

const QString kRunText = QStringLiteral("状态：正在给力查询中,请稍等...(如网速太慢会导致结果显示不全)");
const QString kFinishing = QStringLiteral("查询即将完成...");
const QString kFinished = QStringLiteral("查询已完成！");
constexpr const char* kTarget = "www.target.example";

// A page of ten results with the target site at `rank` (0: nowhere).
ResultPageSpec page_ranking(int rank) {
  ResultPageSpec page = numbered_results(10);
  if (rank > 0) {
    page.results[static_cast<std::size_t>(rank - 1)].shown = std::string(kTarget) + "/page.html";
    page.results[static_cast<std::size_t>(rank - 1)].landing = "http://www.target.example/landing";
  }
  return page;
}

class RunTest : public GuiTest {
protected:
  void SetUp() override {
    GuiTest::SetUp();
    setenv("KORVALO_ENGINE_HOST", engine_.host().c_str(), 1);
    w().run_control().set_time_scale(0.001);
    QObject::connect(&w().run_control(), &RunControl::status_changed,
                     [this](const QString& text) { statuses_ << text; });
    QObject::connect(&w().run_control(), &RunControl::row_handed_over, [this](int row) {
      if (on_row_) on_row_(row);
    });
  }

  void set_keywords(const char* text) { set_box_text(w().keyword_box(), QString::fromUtf8(text)); }
  void click_start() { w().start_button()->click(); }

  // Waits (dispatching events, as the run itself does) until every listed
  // row (from 1) has its cell in `column`.
  bool wait_for_cells(ResultTableModel& table, const std::vector<int>& rows, int column) {
    return pump_until([&] {
      for (int row : rows) {
        if (table.cell(row - 1, column).empty()) return false;
      }
      return true;
    });
  }

  std::set<std::string> searched_keywords() const {
    std::set<std::string> keywords;
    for (const RecordedRequest& request : engine_.search_requests()) keywords.insert(TestEngine::keyword_of(request.target));
    return keywords;
  }

  QStringList counters() const {
    QStringList values;
    for (int panel = 1; panel <= 17; panel += 2) values << w_const().statistics_bar()->panel_text(panel);
    return values;
  }
  const MainWindow& w_const() const { return *window_; }

  TestEngine engine_;
  QStringList statuses_;
  std::function<void(int)> on_row_;
};

TEST_F(RunTest, SingleSiteRunFillsTheRowsAndCountsTheRanks) {
  engine_.set_page("甲", page_ranking(1));
  engine_.set_page("乙", page_ranking(4));
  engine_.set_page("丙", page_ranking(0));
  ResultPageSpec before_first = page_ranking(0);
  before_first.above_results = {std::string("<div class=\"c-container\">") + kTarget + "</div>"};
  engine_.set_page("丁", before_first);
  SearchAnswer slow;
  slow.page = page_ranking(0);
  slow.delay = std::chrono::milliseconds(2000);
  engine_.set_answer("戊", slow);  // the run waits for its answer before it ends

  w().domain_box()->setText(QString::fromUtf8(kTarget));
  set_keywords("甲\r\n乙\r\n丙\r\n丁\r\n戊");
  ResultTableModel& table = w().single_site_table();
  QStringList captions_during;
  on_row_ = [&](int row) {
    captions_during << w().start_button()->text();
    if (row == 5) {
      EXPECT_TRUE(wait_for_cells(table, {1, 2, 3, 4}, 2));
      EXPECT_TRUE(wait_for_cells(table, {1, 3}, 3));
    }
  };
  QPalette before = w().status_label()->palette();
  EXPECT_NE(before.color(QPalette::WindowText), QColor(255, 0, 0));

  click_start();

  EXPECT_EQ(captions_during, QStringList(5, QStringLiteral("暂停查询")));
  EXPECT_EQ(statuses_, (QStringList{kRunText, kFinishing, kFinished}));
  EXPECT_EQ(w().start_button()->text(), QStringLiteral("开始查询"));
  EXPECT_EQ(w().status_label()->text(), kFinished);
  EXPECT_EQ(w().status_label()->palette().color(QPalette::WindowText), QColor(255, 0, 0));
  EXPECT_TRUE(state_.worker_pool.is_stopped()) << "a single-site run stops the pool at its end";

  ASSERT_EQ(table.row_count(), 5);
  const std::vector<Text> ranks{table.cell(0, 2), table.cell(1, 2), table.cell(2, 2), table.cell(3, 2), table.cell(4, 2)};
  EXPECT_EQ(ranks, (std::vector<Text>{"1", "4", "-", "0", "-"})) << "the slow row has its answer";
  EXPECT_EQ(table.cell(0, 3), "http://www.target.example/landing");
  EXPECT_EQ(table.cell(2, 3), " ");
  EXPECT_EQ(table.cell(4, 1), to_text(QStringLiteral("戊")));
  EXPECT_EQ(searched_keywords(), (std::set<std::string>{"甲", "乙", "丙", "丁", "戊"}));

  // TOP100, TOP80, TOP50, TOP30, TOP10, TOP5, TOP3, TOP1, total: "-" only
  // in the total.
  EXPECT_EQ(counters(), (QStringList{"3", "3", "3", "3", "3", "3", "2", "1", "5"}));

  // The counters add up over the runs.
  statuses_.clear();
  click_start();
  EXPECT_EQ(statuses_, (QStringList{kRunText, kFinishing, kFinished}));
  EXPECT_EQ(counters(), (QStringList{"6", "6", "6", "6", "6", "6", "4", "2", "10"}));
}

TEST_F(RunTest, MultiSiteRunRanksEverySiteWithoutStatistics) {
  ResultPageSpec first = numbered_results(10);
  first.results[1].shown = "www.a.example/x";
  engine_.set_page("k1", first);
  ResultPageSpec second = numbered_results(10);
  second.results[0].shown = "www.b.example/";
  second.results[6].shown = "www.a.example/";
  engine_.set_page("k2", second);

  w().multi_site_box()->click();
  ASSERT_NE(w().site_list_window(), nullptr);
  set_box_text(w().site_list_window()->site_box(), QStringLiteral("www.a.example\r\nwww.b.example"));
  w().site_list_window()->ok_button()->click();
  // A third site typed but not confirmed is not part of the run.
  w().multi_site_box()->click();
  w().multi_site_box()->click();
  set_box_text(w().site_list_window()->site_box(), QStringLiteral("www.a.example\r\nwww.b.example\r\nwww.c.example"));

  set_keywords("k1\r\nk2");
  ResultTableModel& table = w().multi_site_table();
  on_row_ = [&](int row) {
    if (row == 2) {
      EXPECT_TRUE(wait_for_cells(table, {1, 2}, 3));
    }
  };
  click_start();

  EXPECT_FALSE(w().single_site_view()->isVisible());
  EXPECT_TRUE(w().multi_site_view()->isVisible());
  ASSERT_EQ(table.column_count(), 4);
  EXPECT_EQ(table.column_spec(2).title, "www.a.example");
  EXPECT_EQ(table.column_spec(3).title, "www.b.example");
  EXPECT_EQ(table.cell(0, 2), "2");
  EXPECT_EQ(table.cell(0, 3), "-");
  EXPECT_EQ(table.cell(1, 2), "7");
  EXPECT_EQ(table.cell(1, 3), "1");
  EXPECT_EQ(statuses_, (QStringList{kRunText, kFinishing, kFinished}));
  EXPECT_EQ(w().start_button()->text(), QStringLiteral("开始查询"));
  EXPECT_EQ(counters(), QStringList(9, QStringLiteral("0")));
  EXPECT_FALSE(state_.worker_pool.is_stopped()) << "a multi-site run leaves the pool running";
  EXPECT_EQ(w().single_site_table().row_count(), 0);
}

#ifdef KORVALO_CLI_PATH
// The window and the command line are two views of one run core: the same
// keywords against the same engine give the same table, byte for byte in
// the export.
TEST_F(RunTest, WindowAndCommandLineGiveTheSameTable) {
  engine_.set_page("甲", page_ranking(1));
  engine_.set_page("乙", page_ranking(7));
  engine_.set_page("丙", page_ranking(0));
  SearchAnswer blocked;
  blocked.kind = SearchAnswer::Kind::verification;
  engine_.set_answer("丁", blocked);
  const char* keywords = "甲\r\n乙\r\n丙\r\n丁";

  w().domain_box()->setText(QString::fromUtf8(kTarget));
  set_keywords(keywords);
  ResultTableModel& table = w().single_site_table();
  on_row_ = [&](int row) {
    if (row == 4) {
      EXPECT_TRUE(wait_for_cells(table, {1, 2, 3, 4}, 3));
    }
  };
  click_start();
  const Text window_csv = build_single_site_csv(table);

  QTemporaryDir folder;
  const QString keyword_file = folder.filePath(QStringLiteral("k.txt"));
  QFile file(keyword_file);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(keywords);
  file.close();
  QProcess cli;
  cli.start(QStringLiteral(KORVALO_CLI_PATH),
            {QStringLiteral("--engine"), QString::fromStdString(engine_.host()), QStringLiteral("--interval"),
             QStringLiteral("0"), QStringLiteral("--block-wait"), QStringLiteral("0"), QStringLiteral("--threads"),
             QStringLiteral("3"), QStringLiteral("--site"),
             QString::fromUtf8(kTarget), keyword_file});
  ASSERT_TRUE(cli.waitForFinished(30000));
  EXPECT_EQ(cli.exitCode(), 0) << cli.readAllStandardError().toStdString();
  const QByteArray cli_csv = cli.readAllStandardOutput();
  EXPECT_EQ(std::string(cli_csv.constData(), static_cast<std::size_t>(cli_csv.size())), window_csv);
  EXPECT_NE(window_csv.find("\r\n2,"), std::string::npos);
  EXPECT_EQ(table.cell(3, 2), to_text(QStringLiteral("拦截")));
}
#endif

// A keyword the engine blocks reads 拦截 and counts apart, the status line
// says until when new queries wait, and the pop-up menu asks it again in
// place once the engine answers.
TEST_F(RunTest, BlockedKeywordIsToldAndAskedAgainFromTheMenu) {
  engine_.set_page("甲", page_ranking(1));
  SearchAnswer captcha;
  captcha.kind = SearchAnswer::Kind::captcha;
  engine_.set_answer("乙", captcha);
  w().domain_box()->setText(QString::fromUtf8(kTarget));
  set_keywords("甲\r\n乙");
  ResultTableModel& table = w().single_site_table();
  on_row_ = [&](int row) {
    // The run's end waits for keywords that wait to be asked again; one
    // has to have been answered by then.
    if (row == 2) {
      EXPECT_TRUE(pump_until([&] { return engine_.search_requests().size() >= 3; }));
    }
  };
  click_start();
  on_row_ = nullptr;

  EXPECT_EQ(table.cell(0, 2), "1");
  EXPECT_EQ(table.cell(1, 2), to_text(QStringLiteral("拦截")));
  EXPECT_EQ(table.cell(1, 3), " ");
  EXPECT_EQ(engine_.search_requests().size(), 4u) << "the first answer and two more for the blocked keyword";
  EXPECT_EQ(w().statistics_bar()->panel_text(StatisticsBar::kBlockedPanel), QStringLiteral("1"));
  EXPECT_EQ(w().statistics_bar()->panel_text(StatisticsBar::kFailedPanel), QStringLiteral("0"));
  EXPECT_EQ(counters(), (QStringList{"1", "1", "1", "1", "1", "1", "1", "1", "2"})) << "拦截 takes no TOP place";
  EXPECT_TRUE(statuses_.filter(QStringLiteral("新的查询暂停至")).size() >= 1) << statuses_.join(QLatin1Char('|')).toStdString();
  // KORVALO_SHOT_DIR keeps a picture of the window for a person to look at.
  if (const char* shots = std::getenv("KORVALO_SHOT_DIR")) {
    table.flush_changes();
    process_pending_messages();
    w().grab().save(QString::fromUtf8(shots) + QStringLiteral("/blocked-run.png"));
  }

  engine_.set_page("乙", page_ranking(3));
  // The asking again is a run of its own: the answer must be in before its end.
  on_row_ = [&](int row) { EXPECT_TRUE(wait_for_cells(table, {row}, 3)); };
  w().result_list_menu().requery_action()->trigger();
  on_row_ = nullptr;
  EXPECT_EQ(table.cell(1, 2), "3");
  EXPECT_EQ(table.cell(0, 2), "1") << "rows with an answer are not asked again";
  EXPECT_EQ(engine_.search_requests().size(), 5u);
}

// A block wait met before the last keyword is handed over is still told
// while the run's end is awaited, until it ends (here: a pause ends it).
TEST_F(RunTest, ABlockWaitStaysToldAfterTheLastKeywordIsHandedOver) {
  SearchAnswer captcha;
  captcha.kind = SearchAnswer::Kind::captcha;
  engine_.set_answer("甲", captcha);
  engine_.set_page("乙", page_ranking(2));
  w().domain_box()->setText(QString::fromUtf8(kTarget));
  set_keywords("甲\r\n乙");
  w().thread_count_box()->setEditText(QStringLiteral("2"));
  w().interval_box()->setText(QStringLiteral("0"));
  w().block_wait_box()->setText(QStringLiteral("1000"));  // a minute at the tests' time scale
  const auto blocked = [this] {
    const QString status = w().status_label()->text();
    return status.startsWith(QStringLiteral("状态：")) && status.contains(QStringLiteral("新的查询暂停至"));
  };
  on_row_ = [&](int row) {
    if (row == 1) {
      EXPECT_TRUE(pump_until(blocked));
    }
  };
  QString while_finishing;
  QTimer look;
  look.setInterval(5);
  QObject::connect(&look, &QTimer::timeout, &look, [&] {
    if (!w().run_control().finishing() || !while_finishing.isEmpty()) return;
    while_finishing = w().status_label()->text();
    engine_.set_page("甲", page_ranking(1));
    click_start();  // a pause ends the wait
    click_start();
  });
  look.start();
  click_start();
  look.stop();
  on_row_ = nullptr;

  EXPECT_TRUE(while_finishing.contains(QStringLiteral("新的查询暂停至"))) << while_finishing.toStdString();
  EXPECT_EQ(w().single_site_table().cell(0, 2), "1");
  EXPECT_EQ(w().single_site_table().cell(1, 2), "2");
  EXPECT_EQ(statuses_.mid(statuses_.size() - 2), (QStringList{kFinishing, kFinished}))
      << statuses_.join(QLatin1Char('|')).toStdString();
}

// The window's depth setting decides whether a second page is asked for a
// site the first page does not hold.
TEST_F(RunTest, DepthSettingBoundsThePagesAsked) {
  engine_.set_page("甲", todays_results(50));
  engine_.set_page("甲", todays_results(50, 51), 50);
  w().domain_box()->setText(QStringLiteral("www.nowhere.example"));
  set_keywords("甲");
  for (const int depth : {50, 100}) {
    w().depth_box()->setValue(depth);
    const std::size_t before = engine_.search_requests().size();
    on_row_ = [&](int) { EXPECT_TRUE(wait_for_cells(w().single_site_table(), {1}, 2)); };
    click_start();
    EXPECT_EQ(w().single_site_table().cell(0, 2), "-");
    EXPECT_EQ(engine_.search_requests().size() - before, depth == 50 ? 1u : 2u) << depth;
  }
}

TEST_F(RunTest, RowsHandedOverWhilePausedGetNoQuery) {
  engine_.set_default_answer(SearchAnswer{SearchAnswer::Kind::page, page_ranking(2)});
  w().domain_box()->setText(QString::fromUtf8(kTarget));
  w().thread_count_box()->setEditText(QStringLiteral("5"));
  set_keywords("k1\r\nk2\r\nk3\r\nk4\r\nk5\r\nk6\r\nk7\r\nk8\r\nk9\r\nk10");
  ResultTableModel& table = w().single_site_table();
  QStringList captions;
  on_row_ = [&](int row) {
    if (row == 3 || row == 5) {
      click_start();  // pause after row 3, resume after row 5
      captions << w().start_button()->text();
      EXPECT_EQ(state_.worker_pool.is_stopped(), row == 3);
    }
    if (row == 10) {
      EXPECT_TRUE(wait_for_cells(table, {1, 2, 3, 6, 7, 8, 9, 10}, 2));
    }
  };
  click_start();

  EXPECT_EQ(captions, (QStringList{"恢复查询", "暂停查询"}));
  for (int row : {1, 2, 3, 6, 7, 8, 9, 10}) EXPECT_EQ(table.cell(row - 1, 2), "2") << row;
  EXPECT_EQ(table.cell(3, 2), "");
  EXPECT_EQ(table.cell(4, 2), "");
  const std::set<std::string> searched = searched_keywords();
  EXPECT_EQ(searched.count("k4") + searched.count("k5"), 0u);
  EXPECT_EQ(searched.size(), 8u);
  EXPECT_EQ(statuses_, (QStringList{kRunText, kFinishing, kFinished}));
}

TEST_F(RunTest, StopEndsTheQueriesButTheLoopWalksOn) {
  engine_.set_default_answer(SearchAnswer{SearchAnswer::Kind::page, page_ranking(3)});
  w().domain_box()->setText(QString::fromUtf8(kTarget));
  set_keywords("k1\r\nk2\r\nk3\r\nk4\r\nk5\r\nk6");
  ResultTableModel& table = w().single_site_table();
  QStringList captions;
  int statuses_at_stop = -1;
  std::vector<RunOutcome> outcomes;
  QObject scope;
  QObject::connect(&w().run_control(), &RunControl::run_left, &scope, [&](RunOutcome o) { outcomes.push_back(o); });
  on_row_ = [&](int row) {
    if (row == 1) {
      EXPECT_TRUE(wait_for_cells(table, {1}, 2));
    }
    if (row == 2) {
      w().stop_button()->click();
      statuses_at_stop = static_cast<int>(statuses_.size());
    }
    if (row > 2) captions << w().start_button()->text();
  };
  click_start();

  EXPECT_EQ(captions, QStringList(4, QStringLiteral("开始查询")));
  EXPECT_EQ(statuses_at_stop, 1) << "the status line keeps the run text after the stop";
  EXPECT_EQ(statuses_, (QStringList{kRunText, kFinishing, kFinished}));
  EXPECT_EQ(outcomes, std::vector<RunOutcome>{RunOutcome::stopped}) << "told as it is, whatever the status line says";
  EXPECT_EQ(table.cell(0, 2), "3");
  for (int row = 3; row <= 6; ++row) EXPECT_EQ(table.cell(row - 1, 2), "") << row;
  const std::set<std::string> searched = searched_keywords();
  for (const char* k : {"k3", "k4", "k5", "k6"}) EXPECT_EQ(searched.count(k), 0u) << k;
}

// Stop, then a new start nested inside the first run's loop: the new run goes
// to its end first; the outer loop then walks its remaining row numbers over
// the rebuilt list with the pool stopped, so it queries nothing more.
TEST_F(RunTest, NewStartAfterStopRunsNestedToItsEnd) {
  engine_.set_default_answer(SearchAnswer{SearchAnswer::Kind::page, page_ranking(2)});
  w().domain_box()->setText(QString::fromUtf8(kTarget));
  set_keywords("a1\r\na2\r\na3\r\na4");
  ResultTableModel& table = w().single_site_table();
  bool nested = false;
  std::vector<std::string> outer_rows_after;
  std::vector<RunOutcome> outcomes;
  QObject scope;
  QObject::connect(&w().run_control(), &RunControl::run_left, &scope, [&](RunOutcome o) { outcomes.push_back(o); });
  on_row_ = [&](int row) {
    if (nested) {
      if (row == 3) {
        EXPECT_TRUE(wait_for_cells(table, {1, 2, 3}, 2));
      }
      return;
    }
    if (row == 1) {
      EXPECT_TRUE(wait_for_cells(table, {1}, 2));
    }
    if (row == 2) {
      w().stop_button()->click();
      set_keywords("b1\r\nb2\r\nb3");
      nested = true;
      click_start();
      nested = false;
    }
    if (row > 2) outer_rows_after.push_back(table.cell(row - 1, 1));
  };
  click_start();

  EXPECT_EQ(statuses_, (QStringList{kRunText, kRunText, kFinishing, kFinished, kFinishing, kFinished}));
  EXPECT_EQ(outer_rows_after, (std::vector<std::string>{"b3", ""})) << "the outer loop reads the rebuilt list";
  EXPECT_EQ(outcomes, std::vector<RunOutcome>{RunOutcome::finished}) << "the latest run's outcome, told once";
  ASSERT_EQ(table.row_count(), 3);
  for (int row = 0; row < 3; ++row) EXPECT_EQ(table.cell(row, 2), "2") << row;
  std::multiset<std::string> searched;
  for (const RecordedRequest& request : engine_.search_requests()) searched.insert(TestEngine::keyword_of(request.target));
  for (const char* k : {"b1", "b2", "b3"}) EXPECT_EQ(searched.count(k), 1u) << k;
  EXPECT_EQ(searched.count("a3") + searched.count("a4"), 0u);
  EXPECT_EQ(w().start_button()->text(), QStringLiteral("开始查询"));
  // Both runs counted the list as it stood at their end: three rows each.
  EXPECT_EQ(w().statistics_bar()->panel_text(17), QStringLiteral("6"));
}

TEST_F(RunTest, SmartWaitHoldsTheLoopAfterEveryBlock) {
  engine_.set_default_answer(SearchAnswer{SearchAnswer::Kind::page, page_ranking(1)});
  w().domain_box()->setText(QString::fromUtf8(kTarget));
  w().interval_box()->setText(QStringLiteral("0"));
  w().smart_wait_box()->setChecked(true);
  w().wait_minutes_box()->setText(QStringLiteral("１"));  // typed full width: one minute
  set_keywords("k1\r\nk2\r\nk3\r\nk4\r\nk5");
  const QString waiting = QStringLiteral("状态：为防止频繁查询被百度限制，正在等待１分钟后，软件会继续自动查询,请稍候...");
  // A smart wait comes after row r has been handed over and before row r + 1.
  int last_row = 0;
  std::vector<int> waits;
  std::vector<bool> paused_while_waiting;
  ResultTableModel& table = w().single_site_table();
  on_row_ = [&](int row) {
    last_row = row;
    if (row == 5) {
      EXPECT_TRUE(wait_for_cells(table, {5}, 2));
    }
  };
  QObject::connect(&w().run_control(), &RunControl::status_changed, [&](const QString& text) {
    if (text != waiting) return;
    waits.push_back(last_row);
    paused_while_waiting.push_back(state_.worker_pool.is_stopped());
  });

  // Block size -> rows after which a smart wait comes (r + 1 a multiple of it).
  struct Case {
    const char* block;
    std::vector<int> rows_before_a_wait;
  };
  const Case cases[] = {{"2", {1, 3, 5}}, {"1", {1, 2, 3, 4, 5}}, {"-2", {1, 3, 5}}, {"0", {}}, {"50", {}}};
  for (const Case& c : cases) {
    w().block_size_box()->setText(QString::fromUtf8(c.block));
    statuses_.clear();
    waits.clear();
    paused_while_waiting.clear();
    click_start();

    EXPECT_EQ(waits, c.rows_before_a_wait) << c.block;
    QStringList expected{kRunText};
    for (std::size_t i = 0; i < c.rows_before_a_wait.size(); ++i) expected << waiting << kRunText;
    expected << kFinishing << kFinished;
    EXPECT_EQ(statuses_, expected) << c.block;
    EXPECT_EQ(paused_while_waiting, std::vector<bool>(c.rows_before_a_wait.size(), true)) << c.block;
    for (int row = 0; row < 5; ++row) EXPECT_EQ(table.cell(row, 2), "1") << "no row is passed over: " << c.block;
  }
}

TEST_F(RunTest, EmptyInputsAreRefusedWithAMessage) {
  // Single-site without a domain, then without keywords; multi-site with an
  // empty site box (the lists are switched first).
  set_keywords("k1");
  click_start();
  w().domain_box()->setText(QString::fromUtf8(kTarget));
  set_keywords("");
  click_start();
  set_keywords("k1");
  w().multi_site_box()->click();
  w().site_list_window()->site_box()->clear();
  click_start();
  EXPECT_EQ(messages(), (QStringList{"请填入正确的网站域名", "请先输入要查询的关键词", "请填入正确的网站域名"}));
  EXPECT_TRUE(statuses_.isEmpty());
  EXPECT_EQ(w().start_button()->text(), QStringLiteral("开始查询"));
  EXPECT_TRUE(w().multi_site_view()->isVisible());
  EXPECT_FALSE(w().single_site_view()->isVisible());

  // A box of spaces is not empty: the run starts, with no rows.
  w().site_list_window()->close();
  ASSERT_FALSE(w().multi_site_box()->isChecked());
  set_keywords("   ");
  click_start();
  EXPECT_EQ(statuses_, (QStringList{kRunText, kFinishing, kFinished}));
  EXPECT_EQ(w().single_site_table().row_count(), 0);
  EXPECT_EQ(counters(), QStringList(9, QStringLiteral("0")));

  // Emptied in the middle of a run, the keyword box refuses the pause click;
  // the run goes on unpaused.
  engine_.set_default_answer(SearchAnswer{SearchAnswer::Kind::page, page_ranking(5)});
  set_keywords("k1\r\nk2");
  w().message_boxes().clear_answered_texts();
  QString caption_after_click;
  on_row_ = [&](int row) {
    if (row == 1) {
      set_keywords("");
      click_start();
      caption_after_click = w().start_button()->text();
    }
    if (row == 2) {
      EXPECT_TRUE(wait_for_cells(w().single_site_table(), {1, 2}, 2));
    }
  };
  click_start();
  EXPECT_EQ(messages(), QStringList{"请先输入要查询的关键词"});
  EXPECT_EQ(caption_after_click, QStringLiteral("暂停查询"));
  EXPECT_EQ(w().single_site_table().cell(1, 2), "5");
}

// Closing the main window in the middle of a run, while the loop waits in
// add_task for a hanging query or sits in a smart wait of a minute: the
// program ends at once through its own start-up path with exit code 0, and
// no later row is queried.
TEST(ProgramExit, ClosingMidRunEndsTheProcessWithZero) {
  for (const char* scenario : {"close_in_add_task", "close_in_smart_wait"}) {
    TestEngine engine;
    SearchAnswer answer{SearchAnswer::Kind::page, page_ranking(1)};
    if (std::string(scenario) == "close_in_add_task") answer.kind = SearchAnswer::Kind::hang;
    engine.set_default_answer(answer);

    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("KORVALO_GUI_CHILD"), QString::fromUtf8(scenario));
    env.insert(QStringLiteral("KORVALO_ENGINE_HOST"), QString::fromStdString(engine.host()));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::ForwardedChannels);
    child.start(QCoreApplication::applicationFilePath(), {});
    ASSERT_TRUE(child.waitForStarted(10000)) << scenario;
    // Either wait would last a minute or more if the close did not end it.
    const bool finished = child.waitForFinished(30000);
    if (!finished) {
      child.kill();
      child.waitForFinished(5000);
    }
    ASSERT_TRUE(finished) << scenario << ": the program did not end after its window closed";
    EXPECT_EQ(child.exitStatus(), QProcess::NormalExit) << scenario;
    EXPECT_EQ(child.exitCode(), 0) << scenario;
    ASSERT_EQ(engine.search_requests().size(), 1u) << scenario;
    EXPECT_EQ(TestEngine::keyword_of(engine.search_requests()[0].target), "k1") << scenario;
  }
}

// Starts this binary as the window program playing `scenario`, with the
// settings folder under `config`.
void start_window_program(QProcess& child, const char* scenario, const QString& config) {
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("KORVALO_GUI_CHILD"), QString::fromUtf8(scenario));
  env.insert(QStringLiteral("XDG_CONFIG_HOME"), config);
  env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
  child.setProcessEnvironment(env);
  child.setProcessChannelMode(QProcess::SeparateChannels);
  child.start(QCoreApplication::applicationFilePath(), {});
}

// Reads the child's standard output until it holds `line` or the child ends.
bool wait_for_line(QProcess& child, const QByteArray& line, QByteArray& out) {
  for (int i = 0; i < 300 && !out.contains(line); ++i) {
    if (!child.waitForReadyRead(100) && child.state() == QProcess::NotRunning) break;
    out += child.readAllStandardOutput();
  }
  return out.contains(line);
}

// One window per user: a second start brings the first one's window forward
// and ends; once the first has gone (closed, or killed), a start opens its own.
TEST(ProgramStart, ASecondStartBringsTheFirstWindowForward) {
  QTemporaryDir config;
  ASSERT_TRUE(config.isValid());
  const auto second_start = [&] {
    QProcess second;
    start_window_program(second, "window_or_call", config.path());
    const bool finished = second.waitForFinished(30000);
    if (!finished) second.kill();
    EXPECT_TRUE(finished);
    EXPECT_EQ(second.exitCode(), 0);
    return second.readAllStandardOutput();
  };

  QProcess first;
  QByteArray first_out;
  start_window_program(first, "hidden_window", config.path());
  ASSERT_TRUE(wait_for_line(first, "hidden\n", first_out)) << first_out.constData();
  EXPECT_TRUE(QFile::exists(config.path() + QStringLiteral("/korvalo/window.lock")));

  EXPECT_EQ(second_start(), QByteArray()) << "no second window";
  EXPECT_TRUE(wait_for_line(first, "brought forward\n", first_out)) << first_out.constData();
  ASSERT_TRUE(first.waitForFinished(30000));
  EXPECT_EQ(first.exitCode(), 0);
  EXPECT_EQ(second_start(), QByteArray("own window\n")) << "the first has closed";

  // A window program killed leaves its lock behind, held by nobody.
  QProcess killed;
  QByteArray killed_out;
  start_window_program(killed, "hidden_window", config.path());
  ASSERT_TRUE(wait_for_line(killed, "hidden\n", killed_out)) << killed_out.constData();
  killed.kill();
  ASSERT_TRUE(killed.waitForFinished(30000));
  EXPECT_TRUE(QFile::exists(config.path() + QStringLiteral("/korvalo/window.lock")));
  EXPECT_EQ(second_start(), QByteArray("own window\n"));
}

// After a crash the system may give a new start the process id its lock
// names (Wine does after every restart): that lock is nobody's, and the new
// start keeps the window rather than calling itself and ending.
TEST(ProgramStart, ALockNamingTheStartingProcessIsNobodys) {
  QTemporaryDir folder;
  ASSERT_TRUE(folder.isValid());
  const QString path = folder.path() + QStringLiteral("/window.lock");
  QByteArray left;
  {
    QLockFile earlier(path);
    ASSERT_TRUE(earlier.tryLock(0));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    left = file.readAll();
  }
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  ASSERT_EQ(file.write(left), left.size());
  file.close();

  OneWindow one(folder.path());
  EXPECT_EQ(one.claim(), OneWindow::Claim::first);
}

}  // namespace

int run_child_scenario(QApplication& app, const std::string& name) {
  const auto say = [](const char* line) {
    std::fputs(line, stdout);
    std::fflush(stdout);
  };
  const HistoryOpener no_history = [](std::string&, const MigrationProgress&) {
    return std::unique_ptr<HistoryStore>();
  };
  if (name == "hidden_window") {
    // Hides its window, and closes it once something has shown it again.
    return run_program(app, [say](MainWindow& w) {
      w.hide();
      auto* look = new QTimer(&w);
      QObject::connect(look, &QTimer::timeout, &w, [&w, say] {
        if (!w.isVisible()) return;
        say("brought forward\n");
        w.close();
      });
      look->start(20);
      say("hidden\n");
    }, no_history);
  }
  if (name == "window_or_call") {
    return run_program(app, [say](MainWindow& w) {
      say("own window\n");
      QTimer::singleShot(0, &w, &QWidget::close);
    }, no_history);
  }
  const bool in_smart_wait = name == "close_in_smart_wait";
  if (!in_smart_wait && name != "close_in_add_task") return 2;
  return run_program(app, [in_smart_wait](MainWindow& w) {
    w.domain_box()->setText(QString::fromUtf8(kTarget));
    set_box_text(w.keyword_box(), QStringLiteral("k1\r\nk2\r\nk3"));
    if (in_smart_wait) {
      // The program's real timings: a smart wait of one minute after row 1.
      w.smart_wait_box()->setChecked(true);
      w.block_size_box()->setText(QStringLiteral("1"));
      w.wait_minutes_box()->setText(QStringLiteral("1"));
    } else {
      // The first query hangs, so the loop waits in add_task for room.
      w.run_control().set_time_scale(0.001);
    }
    QObject::connect(&w.run_control(), &RunControl::row_handed_over, &w, [&w](int row) {
      if (row == 1) QTimer::singleShot(500, &w, [&w] { w.close(); });
    });
    QTimer::singleShot(0, w.start_button(), &QPushButton::click);
  }, [](std::string&, const MigrationProgress&) { return std::unique_ptr<HistoryStore>(); });
}

}  // namespace korvalo::test

namespace korvalo::test {
namespace {

// The engine box offers the six engines; the depth box shows the chosen
// engine's default until the user sets a depth; a run asks the engine chosen
// as it starts, and the texts and the list menu name it.
TEST_F(RunTest, EngineBoxChoosesTheEngineARunAsks) {
  QComboBox* box = w().engine_box();
  const QStringList offered = {QStringLiteral("百度"), QStringLiteral("360"),      QStringLiteral("搜狗"),
                               QStringLiteral("必应"), QStringLiteral("百度移动"), QStringLiteral("神马")};
  ASSERT_EQ(box->count(), offered.size());
  for (int i = 0; i < box->count(); ++i) EXPECT_EQ(box->itemText(i), offered[i]);
  EXPECT_EQ(w().depth_box()->value(), 100);
  box->setCurrentIndex(2);
  EXPECT_EQ(w().depth_box()->value(), 50);
  EXPECT_EQ(w().result_list_menu().search_action()->text(), QStringLiteral("搜狗搜索此关键词"));
  EXPECT_NE(w().findChild<QLabel*>(QStringLiteral("标签12"))->text().indexOf(QStringLiteral("被搜狗限制")), -1);

  w().domain_box()->setText(QStringLiteral("www.nowhere.example"));
  set_keywords("甲");
  click_start();
  ASSERT_TRUE(wait_for_cells(w().single_site_table(), {1}, 2));
  pump_until([&] { return w().start_button()->text() == QStringLiteral("开始查询"); });
  const auto asked = [&](const std::string& start) {
    std::size_t count = 0;
    for (const RecordedRequest& request : engine_.requests()) count += request.target.starts_with(start);
    return count;
  };
  EXPECT_GE(asked("/web?query=%E7%94%B2"), 1u);
  EXPECT_EQ(asked("/s?"), 0u);

  // A depth the user set stays when the engine changes.
  w().depth_box()->setValue(200);
  box->setCurrentIndex(1);
  EXPECT_EQ(w().depth_box()->value(), 200);
  EXPECT_EQ(w().result_list_menu().menu()->title(), QStringLiteral("打开360"));

  w().desktop_opener().record_instead_of_opening(true);
  w().single_site_view()->selectRow(0);
  w().result_list_menu().search_action()->trigger();
  EXPECT_EQ(w().desktop_opener().recorded(),
            QStringList{QString::fromStdString("http://" + engine_.host() + "/s?q=%E7%94%B2")});
}

}  // namespace
}  // namespace korvalo::test
