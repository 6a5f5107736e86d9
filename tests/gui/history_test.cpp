// The window's rank history against the test engine, with the history kept
// in memory: a run recorded row by row and finished; a history that cannot
// be opened; an unfinished run continued (or not) at start; the 变化 column
// through a real run, with the export unchanged; the history window's list,
// chart and data export.

#include <QAction>
#include <QDateTime>
#include <QFile>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <map>
#include <tuple>

#include "gui_fixture.h"
#include "app/run_program.h"
#include "memory_history.h"
#include "query/answer_kind.h"
#include "run/csv_export.h"
#include "tests/support/test_engine.h"
#include "ui/history_window.h"
#include "ui/qt_text.h"
#include "ui/result_list_menu.h"
#include "ui/trend_chart.h"
#include "ui/run_control.h"
#include "ui/window_history.h"
#include "ui/window_look.h"
#include "ui/window_watch.h"

namespace korvalo::test {
namespace {

constexpr const char* kTarget = "www.target.example";
const Text kBlocked(answer_text::kBlocked);
const Text kFailed(answer_text::kFailed);

Text gb(const char* utf8) { return to_text(QString::fromUtf8(utf8)); }

ResultPageSpec page_ranking(int rank) {
  ResultPageSpec page = numbered_results(10);
  if (rank > 0) {
    page.results[static_cast<std::size_t>(rank - 1)].shown = std::string(kTarget) + "/page.html";
    page.results[static_cast<std::size_t>(rank - 1)].landing = "http://www.target.example/landing";
  }
  return page;
}

RunSettings single_site(const char* site = kTarget) {
  RunSettings settings;
  settings.sites = {site};
  return settings;
}

RowAnswer answer(int row, const Text& cell, const char* landing = " ") {
  RowAnswer a;
  a.row = row;
  a.rank_cell = cell;
  a.kind = *answer_record_of(cell);
  a.landing = landing;
  return a;
}

Text file_bytes(const QString& path) {
  QFile in(path);
  if (!in.open(QIODevice::ReadOnly)) return "<missing>";
  const QByteArray bytes = in.readAll();
  return Text(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

class HistoryTest : public GuiTest {
protected:
  void SetUp() override {
    auto store = std::make_unique<MemoryHistory>();
    store_ = store.get();
    state_.history = std::move(store);
    GuiTest::SetUp();
    setenv("KORVALO_ENGINE_HOST", engine_.host().c_str(), 1);
    w().run_control().set_time_scale(0.001);
    // The run waits at its last row until every row has its rank.
    QObject::connect(&w().run_control(), &RunControl::row_handed_over, [this](int row) {
      if (row != last_row_) return;
      EXPECT_TRUE(pump_until([this] {
        ResultTableModel& table = w().single_site_table();
        for (int r = 0; r < table.row_count(); ++r) {
          if (table.cell(r, 2).empty()) return false;
        }
        return true;
      }));
    });
  }

  void run_keywords(const char* keywords, int rows) {
    w().domain_box()->setText(QString::fromUtf8(kTarget));
    set_box_text(w().keyword_box(), QString::fromUtf8(keywords));
    last_row_ = rows;
    w().start_button()->click();
  }

  std::map<std::string, int> searches() const {
    std::map<std::string, int> count;
    for (const RecordedRequest& request : engine_.search_requests()) ++count[TestEngine::keyword_of(request.target)];
    return count;
  }

  std::vector<Text> column(int c) {
    std::vector<Text> cells;
    ResultTableModel& table = w().single_site_table();
    for (int r = 0; r < table.row_count(); ++r) cells.push_back(table.cell(r, c));
    return cells;
  }

  TestEngine engine_;
  MemoryHistory* store_ = nullptr;
  int last_row_ = 0;
};

TEST_F(HistoryTest, RunIsRecordedRowByRowAndFinished) {
  engine_.set_page("甲", page_ranking(2));
  engine_.set_page("乙", page_ranking(0));
  run_keywords("甲\r\n乙", 2);
  w().history().close_current();

  ASSERT_EQ(store_->run_count(), 1u);
  const MemoryHistory::Run run = store_->copy_of(1);
  EXPECT_FALSE(run.summary.ended.empty()) << "a run that reached its end is finished";
  EXPECT_EQ(run.summary.settings.sites, std::vector<Text>{kTarget});
  EXPECT_EQ(run.summary.settings.engine, "http://" + engine_.host());
  EXPECT_EQ(run.keywords, (std::vector<Text>{gb("甲"), gb("乙")}));
  ASSERT_EQ(run.answers.size(), 2u);
  EXPECT_EQ(run.answers.at({0, 0}).rank_cell, "2");
  EXPECT_EQ(run.answers.at({0, 0}).landing, "http://www.target.example/landing");
  EXPECT_EQ(run.answers.at({1, 0}).kind, AnswerRecord::not_ranked);

  // A run stopped by the user stays unfinished.
  SearchAnswer hang;
  hang.kind = SearchAnswer::Kind::hang;
  engine_.set_answer("丙", hang);
  QObject::connect(&w().run_control(), &RunControl::row_handed_over, [this](int) { w().stop_button()->click(); });
  run_keywords("丙", 0);
  w().history().close_current();
  ASSERT_EQ(store_->run_count(), 2u);
  EXPECT_TRUE(store_->copy_of(2).summary.ended.empty());
  EXPECT_TRUE(messages().isEmpty()) << messages().join("|").toStdString();
}

// A slow row (a slow engine, deep paging, a landing lookup) gets its answer
// before the run ends; the run is finished only after it.
TEST_F(HistoryTest, TheRunEndsWhenItsSlowestRowHasItsAnswer) {
  engine_.set_page("甲", page_ranking(2));
  SearchAnswer slow;
  slow.page = page_ranking(5);
  slow.delay = std::chrono::milliseconds(2500);
  engine_.set_answer("乙", slow);
  run_keywords("甲\r\n乙", 0);  // nothing waits inside the run
  EXPECT_EQ(column(2), (std::vector<Text>{"2", "5"}));
  EXPECT_EQ(w().status_label()->text(), QStringLiteral("查询已完成！"));
  const MemoryHistory::Run run = store_->copy_of(1);
  EXPECT_EQ(run.answers.size(), 2u);
  EXPECT_FALSE(run.summary.ended.empty());
}

// A run compared with the one before it shows the moves after its status;
// the watch still sums it up as finished.
TEST_F(HistoryTest, AFinishedRunWithMovesIsSummedUpAsFinished) {
  engine_.set_page("甲", page_ranking(2));
  run_keywords("甲", 1);
  engine_.set_page("甲", page_ranking(5));
  run_keywords("甲", 1);
  const QString status = w().status_label()->text();
  EXPECT_TRUE(status.startsWith(QStringLiteral("查询已完成！ "))) << status.toStdString();
  const QString summary = w().watch().last_summary();
  EXPECT_TRUE(summary.contains(QStringLiteral(" 已完成，关键词 1 个"))) << summary.toStdString();
}

// Stop while a single-site row resolves its landing address: the rank shows,
// but the row has no final answer and is not recorded, so a resume asks it.
TEST_F(HistoryTest, ARowStoppedDuringItsLandingLookupIsNotRecorded) {
  engine_.set_page("甲", page_ranking(2));
  // Far longer than any stall of a busy machine: the stop always comes
  // while the lookup is still under way.
  engine_.set_landing_delay(std::chrono::seconds(60));
  QObject::connect(&w().run_control(), &RunControl::row_handed_over, [this](int) {
    EXPECT_TRUE(pump_until([this] { return !w().single_site_table().cell(0, 2).empty(); }));
    EXPECT_TRUE(pump_until([this] { return !engine_.landing_requests().empty(); }));
    w().stop_button()->click();
  });
  run_keywords("甲", 0);
  EXPECT_EQ(column(2), std::vector<Text>{"2"});
  w().history().close_current();
  const MemoryHistory::Run run = store_->copy_of(1);
  EXPECT_TRUE(run.answers.empty()) << "recorded without its landing address";
  EXPECT_TRUE(run.summary.ended.empty());
}

// Answers the store refuses are written once it takes them again; while it
// refuses past the end's patience, the run stays unfinished and the status
// line says how many answers are not in the history.
TEST_F(HistoryTest, AnswersTheStoreRefusesAreWrittenLaterOrTheRunStaysUnfinished) {
  engine_.set_page("甲", page_ranking(2));
  engine_.set_page("乙", page_ranking(0));
  setenv("KORVALO_HISTORY_RETRY_SECONDS", "30", 1);
  store_->set_refuse_records(true);
  QTimer::singleShot(1500, [this] { store_->set_refuse_records(false); });
  run_keywords("甲\r\n乙", 2);
  EXPECT_EQ(w().status_label()->text(), QStringLiteral("查询已完成！"));
  EXPECT_EQ(store_->copy_of(1).answers.size(), 2u);
  EXPECT_FALSE(store_->copy_of(1).summary.ended.empty());

  setenv("KORVALO_HISTORY_RETRY_SECONDS", "1", 1);
  store_->set_refuse_records(true);
  run_keywords("甲\r\n乙", 2);
  unsetenv("KORVALO_HISTORY_RETRY_SECONDS");
  EXPECT_NE(w().status_label()->text().indexOf(QStringLiteral("2个结果未能写入查询历史")), -1)
      << w().status_label()->text().toStdString();
  EXPECT_TRUE(store_->copy_of(2).answers.empty());
  EXPECT_TRUE(store_->copy_of(2).summary.ended.empty()) << "unfinished: offered for continuing";
  store_->set_refuse_records(false);
}

TEST_F(HistoryTest, WithoutAHistoryTheWindowSaysSoOnceAndRuns) {
  state_.history.reset();
  state_.history_error = "/data/history.db: file is not a database";
  w().history().start_up();
  w().history().start_up();
  ASSERT_EQ(messages().size(), 1);
  EXPECT_TRUE(messages()[0].contains(QStringLiteral("/data/history.db: file is not a database")));
  EXPECT_TRUE(w().status_label()->text().contains(QStringLiteral("不记录历史")));

  engine_.set_page("甲", page_ranking(3));
  run_keywords("甲", 1);
  EXPECT_EQ(column(2), std::vector<Text>{"3"});
  EXPECT_EQ(w().history().current(), nullptr);
  EXPECT_EQ(messages().size(), 1);

  EXPECT_EQ(w().open_history_window(), nullptr);
  EXPECT_EQ(messages().size(), 2);
}

TEST_F(HistoryTest, UnfinishedRunIsContinuedAskingOnlyTheRest) {
  store_->add_run(single_site(), {"a", "b", "c", "d", "e"},
                  {answer(0, "2", "http://www.target.example/a"), answer(1, kBlocked), answer(3, "-"),
                   answer(4, kFailed)},
                  "2026-12-01T00:00:00Z", false);
  engine_.set_page("b", page_ranking(4));
  engine_.set_page("c", page_ranking(0));
  engine_.set_page("e", page_ranking(1));
  last_row_ = 5;
  w().message_boxes().set_next_answer(Answer::yes);
  w().history().start_up();
  w().history().close_current();

  EXPECT_EQ(messages(), QStringList{QStringLiteral("上次查询未完成（2/5），是否继续？")});
  EXPECT_EQ(searches(), (std::map<std::string, int>{{"b", 1}, {"c", 1}, {"e", 1}}));
  EXPECT_EQ(column(1), (std::vector<Text>{"a", "b", "c", "d", "e"}));
  EXPECT_EQ(column(2), (std::vector<Text>{"2", "4", "-", "-", "1"}));
  EXPECT_EQ(column(3)[0], "http://www.target.example/a");
  EXPECT_EQ(w().domain_box()->text(), QString::fromUtf8(kTarget));

  ASSERT_EQ(store_->run_count(), 1u) << "recorded into the same run";
  const MemoryHistory::Run run = store_->copy_of(1);
  EXPECT_FALSE(run.summary.ended.empty());
  ASSERT_EQ(run.answers.size(), 5u);
  EXPECT_EQ(run.answers.at({1, 0}).rank_cell, "4");
  EXPECT_EQ(run.answers.at({4, 0}).rank_cell, "1");
}

TEST_F(HistoryTest, UnfinishedRunRefusedLeavesTheWindowForAFreshRun) {
  store_->add_run(single_site(), {"a", "b"}, {answer(0, "2")}, "2026-12-01T00:00:00Z", false);
  w().message_boxes().set_next_answer(Answer::no);
  w().history().start_up();
  EXPECT_EQ(messages(), QStringList{QStringLiteral("上次查询未完成（1/2），是否继续？")});
  EXPECT_TRUE(engine_.search_requests().empty());
  EXPECT_EQ(w().single_site_table().row_count(), 0);

  engine_.set_page("a", page_ranking(1));
  run_keywords("a", 1);
  w().history().close_current();
  ASSERT_EQ(store_->run_count(), 2u);
  EXPECT_FALSE(store_->copy_of(2).summary.ended.empty());
  EXPECT_TRUE(store_->copy_of(1).summary.ended.empty());
  EXPECT_EQ(searches(), (std::map<std::string, int>{{"a", 1}}));
}

// An unfinished run another process still asks (its owner living, on a
// real history file) is not offered; once the owner lets it go, it is.
TEST_F(HistoryTest, AnUnfinishedRunAnotherProcessAsksIsNotOffered) {
  QTemporaryDir folder;
  std::string error;
  std::unique_ptr<HistoryStore> file = open_sqlite_history((folder.path() + "/h.db").toStdString(), error);
  ASSERT_TRUE(file) << error;
  const RunOwner other = new_run_owner();  // this process under another token: an owner alive
  const auto run = file->begin_owned_run(single_site(), {"a", "b"}, other, 60, error);
  ASSERT_TRUE(run) << error;
  HistoryStore& store = *file;
  state_.history = std::move(file);
  store_ = nullptr;

  w().history().start_up();
  EXPECT_TRUE(messages().isEmpty()) << messages().join(" | ").toStdString();
  EXPECT_TRUE(w().status_label()->text().contains(QString::number(other.pid)))
      << w().status_label()->text().toStdString();
  EXPECT_EQ(w().single_site_table().row_count(), 0);

  ASSERT_TRUE(store.release_run(*run, other, error)) << error;
  w().message_boxes().set_next_answer(Answer::no);
  w().history().start_up();
  EXPECT_EQ(messages(), QStringList{QStringLiteral("上次查询未完成（0/2），是否继续？")});
  EXPECT_TRUE(engine_.search_requests().empty());
}

TEST_F(HistoryTest, ChangeColumnComparesWithThePreviousRunOfTheSiteAndLeavesTheExportAlone) {
  // keyword, its previous cell ("" none), its rank now (0: not ranked), the change shown
  struct Case {
    const char* keyword;
    Text before;
    int now;
    const char* change;
  } cases[] = {
      {"k1", "5", 2, "↑3"}, {"k2", "2", 4, "↓2"}, {"k3", "-", 7, "新"},   {"k4", "7", 0, "出"},
      {"k5", "3", 3, ""},   {"k6", "", 3, ""},    {"k7", kBlocked, 3, ""}, {"k8", "4", 0, ""},
  };
  std::vector<Text> keywords;
  std::vector<RowAnswer> before;
  std::string typed;
  for (const Case& c : cases) {
    const int row = static_cast<int>(keywords.size());
    keywords.push_back(c.keyword);
    if (!c.before.empty()) before.push_back(answer(row, c.before));
    if (c.now > 0) {
      engine_.set_page(c.keyword, page_ranking(c.now));
    } else if (std::string(c.keyword) == "k8") {
      SearchAnswer failed;
      failed.kind = SearchAnswer::Kind::server_error;  // 失败 now: no change shown
      engine_.set_answer(c.keyword, failed);
    } else {
      engine_.set_page(c.keyword, page_ranking(0));
    }
    typed += std::string(c.keyword) + "\r\n";
  }
  // An older run of the site, and a newer one of another site: neither counts.
  store_->add_run(single_site(), keywords, {answer(4, "9"), answer(0, "1")}, "2026-11-01T00:00:00Z", true);
  store_->add_run(single_site(), keywords, before, "2026-11-02T00:00:00Z", true);
  store_->add_run(single_site("www.other.example"), keywords, {answer(0, "50"), answer(4, "1")},
                  "2026-11-03T00:00:00Z", true);

  run_keywords(typed.c_str(), 8);
  ResultTableModel& table = w().single_site_table();
  table.flush_changes();
  std::vector<Text> expected;
  for (const Case& c : cases) expected.push_back(gb(c.change));
  EXPECT_EQ(column(WindowHistory::kChangeColumn), expected);
  EXPECT_EQ(table.cell(7, 2), kFailed);
  EXPECT_EQ(to_qstring(table.column_spec(WindowHistory::kChangeColumn).title), QStringLiteral("变化"));
  EXPECT_EQ(w().single_site_view()->horizontalHeader()->visualIndex(WindowHistory::kChangeColumn), 3);
  w().grab().save(QStringLiteral("/tmp/korvalo_change_column.png"));

  // The export writes the four columns it always wrote.
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  w().export_dialog().set_next_file_name(dir.filePath(QStringLiteral("ranks.csv")));
  w().export_button()->click();
  Text wanted = Text(csv_banner) + "\r\n\r\n" + gb("序号,关键词,排名,URL");
  for (int r = 0; r < table.row_count(); ++r) {
    wanted += "\r\n" + std::to_string(r + 1) + "," + table.cell(r, 1) + "," + table.cell(r, 2) + "," + table.cell(r, 3);
  }
  EXPECT_EQ(file_bytes(dir.filePath(QStringLiteral("ranks.csv"))), wanted);
}

TEST_F(HistoryTest, HistoryWindowListsTheRunsAndDrawsTheTrend) {
  const char* times[] = {"2026-11-01T08:00:00Z", "2026-11-02T08:00:00Z", "2026-11-03T08:00:00Z",
                         "2026-11-04T08:00:00Z", "2026-11-05T08:00:00Z"};
  const Text cells[] = {"3", "-", kBlocked, "1", kFailed};
  for (int i = 0; i < 5; ++i) {
    store_->add_run(single_site(), {gb("走势"), "other"}, {answer(0, cells[i]), answer(1, "8")}, times[i], true);
  }

  QAction* menu_item = nullptr;
  for (QAction* action : w().help_menu()->actions()) {
    if (action->text() == QStringLiteral("查询历史")) menu_item = action;
  }
  ASSERT_NE(menu_item, nullptr);
  // The runs' times show as the local time of day (here UTC+8).
  const std::string zone = std::getenv("TZ") ? std::getenv("TZ") : "";
  setenv("TZ", "Asia/Shanghai", 1);
  tzset();
  menu_item->trigger();
  if (zone.empty()) {
    unsetenv("TZ");
  } else {
    setenv("TZ", zone.c_str(), 1);
  }
  tzset();
  auto* history = w().findChild<HistoryWindow*>();
  ASSERT_NE(history, nullptr);
  EXPECT_TRUE(history->isVisible());
  ASSERT_EQ(history->runs_table()->rowCount(), 5);
  EXPECT_EQ(history->runs_table()->item(0, 1)->text(), QStringLiteral("2026-11-01 16:00"));
  EXPECT_EQ(history->runs_table()->item(4, 2)->text(), QStringLiteral("2026-11-05 16:00"));
  EXPECT_EQ(history->runs_table()->item(4, 0)->text(), QStringLiteral("5"));
  EXPECT_EQ(history->runs_table()->item(4, 4)->text(), QStringLiteral("百度"));  // the engine
  EXPECT_EQ(history->runs_table()->item(4, 9)->text(), QStringLiteral("1"));  // 失败
  EXPECT_EQ(history->keyword_list()->count(), 2);

  // From the list's menu on a row of the keyword.
  set_box_text(w().keyword_box(), QStringLiteral("走势"));
  w().domain_box()->setText(QString::fromUtf8(kTarget));
  w().import_keywords();
  w().single_site_view()->selectRow(0);
  w().result_list_menu().trend_action()->trigger();

  const auto t = [](const char* iso) { return QDateTime::fromString(QString::fromUtf8(iso), Qt::ISODate).toMSecsSinceEpoch(); };
  EXPECT_EQ(history->bottom_edge(), 11);
  ASSERT_EQ(history->chart()->lines().size(), 1u);
  const ChartLine& line = history->chart()->lines()[0];
  EXPECT_EQ(line.name, QStringLiteral("走势 (www.target.example)"));
  // time, kind, rank: the engine's answers in order, 拦截 and 失败 as marks of their own
  using Kind = ChartPoint::Kind;
  const std::tuple<qint64, Kind, int> drawn[] = {{t(times[0]), Kind::ranked, 3}, {t(times[1]), Kind::not_ranked, 0},
                                                 {t(times[2]), Kind::no_answer, 0}, {t(times[3]), Kind::ranked, 1},
                                                 {t(times[4]), Kind::no_answer, 0}};
  ASSERT_EQ(line.points.size(), std::size(drawn));
  for (std::size_t i = 0; i < line.points.size(); ++i) {
    EXPECT_EQ(std::make_tuple(line.points[i].time_ms, line.points[i].kind, line.points[i].rank), drawn[i]) << i;
  }
  EXPECT_TRUE(line.points[2].tip.endsWith(QStringLiteral("拦截"))) << line.points[2].tip.toStdString();
  EXPECT_TRUE(line.points[4].tip.endsWith(QStringLiteral("失败"))) << line.points[4].tip.toStdString();
  // Kept for a look: the window with its chart, in the build folder.
  history->grab().save(QStringLiteral(KORVALO_SCREENSHOT_DIR "/history_window.png"));

  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  history->export_dialog().set_next_file_name(dir.filePath(QStringLiteral("trend")));
  history->export_button()->click();
  Text wanted = gb("关键词,网站,查询编号,时间,排名,着陆页");
  for (int i = 0; i < 5; ++i) {
    wanted += "\r\n" + gb("走势") + "," + kTarget + "," + std::to_string(i + 1) + "," + times[i] + "," + cells[i] + ", ";
  }
  EXPECT_EQ(file_bytes(dir.filePath(QStringLiteral("trend.csv"))), wanted);
  EXPECT_EQ(messages().back(), QStringLiteral("导出成功"));

  // The choices made come back in a window of the next session.
  history->runs_table()->selectRow(1);
  history->keyword_list()->item(1)->setSelected(true);
  const HistoryWindowChoices choices = w().history_choices();
  EXPECT_EQ(choices.run_id, 2);
  EXPECT_EQ(choices.keywords, QStringList{QStringLiteral("other")});
  HistoryWindow next(*store_, w().message_boxes(), nullptr);
  next.apply(choices);
  EXPECT_EQ(next.runs_table()->currentRow(), 1);
  ASSERT_EQ(next.lines().size(), 1u);
  EXPECT_EQ(next.lines()[0].keyword, "other");
  EXPECT_EQ(next.lines()[0].points.size(), 5u);
}

}  // namespace
}  // namespace korvalo::test

namespace korvalo::test {
namespace {

// KORVALO_HISTORY points the window at another history (a file here; a
// postgresql:// URL goes through the same opener).
TEST(WindowHistoryChoice, TheVariableNamesAnotherHistory) {
  const std::filesystem::path folder =
      std::filesystem::temp_directory_path() / ("korvalo-history-choice-" + std::to_string(::getpid()));
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  const std::string path = (folder / "shared.db").string();
  ::setenv(kHistoryVariable, path.c_str(), 1);
  std::string error;
  const std::unique_ptr<HistoryStore> store = open_default_history(error);
  ::unsetenv(kHistoryVariable);
  ASSERT_TRUE(store) << error;
  EXPECT_TRUE(std::filesystem::exists(path));

  // Without the variable, the window's own file; its data folder is made
  // on a fresh account.
  const char* data_home = std::getenv("XDG_DATA_HOME");
  const std::string saved = data_home ? data_home : "";
  ::setenv("XDG_DATA_HOME", (folder / "fresh").c_str(), 1);
  const std::unique_ptr<HistoryStore> own = open_default_history(error);
  if (data_home) {
    ::setenv("XDG_DATA_HOME", saved.c_str(), 1);
  } else {
    ::unsetenv("XDG_DATA_HOME");
  }
  ASSERT_TRUE(own) << error;
  EXPECT_TRUE(std::filesystem::exists(folder / "fresh" / "korvalo" / "history.db"));
  std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace korvalo::test
