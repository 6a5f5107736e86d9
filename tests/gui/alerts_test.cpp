// What moved, in the window: after a run against the test engine, with an
// earlier run in a history kept in memory, the status line's counts, the
// 查看变化 list (from 帮助 and from the list's menu), the alert to a
// recording webhook server, a failing webhook said in the status line beside
// the run's outcome with its token masked, and the 提醒 dialog showing the
// address masked.

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QFocusEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTableWidget>

#include <nlohmann/json.hpp>

#include <cstdlib>

#include "gui_fixture.h"
#include "memory_history.h"
#include "tests/support/test_engine.h"
#include "tests/support/test_http_server.h"
#include "ui/alert_dialog.h"
#include "ui/moves_window.h"
#include "ui/qt_text.h"
#include "ui/result_list_menu.h"
#include "ui/run_control.h"
#include "ui/window_alerts.h"
#include "ui/window_history.h"
#include "ui/window_look.h"
#include "ui/window_watch.h"

namespace korvalo::test {
namespace {

// The site every run asks about; page_ranking puts a page of it among the results, and every row
// of the moves list names it.
constexpr const char* kTarget = "www.target.example";
constexpr const char* kToken = "access_token=SECRET-TOKEN-42";
constexpr const char* kPathToken = "/open-apis/bot/v2/hook/SECRET-0a1b2c3d";

// Ten numbered results, with the target placed at the given rank by replacing the shown address of
// result rank-1; for example, page_ranking(5) changes index 4, and rank 0 leaves the target off
// the page, so the keyword counts as unranked.
ResultPageSpec page_ranking(int rank) {
  ResultPageSpec page = numbered_results(10);
  if (rank > 0) page.results[static_cast<std::size_t>(rank - 1)].shown = std::string(kTarget) + "/page.html";
  return page;
}

// One stored row answer as an earlier run keeps it; the kind is derived from the same rank cell by
// answer_record_of, so cell and kind agree, and the landing is a single space.
RowAnswer answer(int row, const char* cell) {
  RowAnswer a;
  a.row = row;
  a.rank_cell = cell;
  a.kind = *answer_record_of(a.rank_cell);
  a.landing = " ";
  return a;
}

// Looks up a 帮助 menu action by its exact text and returns null when no action has it.
QAction* help_action(MainWindow& window, const QString& text) {
  for (QAction* action : window.help_menu()->actions()) {
    if (action->text() == text) return action;
  }
  return nullptr;
}

// Webhook timing with a 10 ms first pause, so that the retries of the failing hook (three requests
// in all) end within the test's pumping; the other fields keep their defaults.
WebhookTiming quick() {
  WebhookTiming t;
  t.first_pause = std::chrono::milliseconds(10);
  return t;
}

class AlertsTest : public GuiTest {
protected:
  // The memory store is put into state_.history before GuiTest::SetUp runs, and store_ keeps a
  // non-owning pointer to it, because the unique_ptr itself moves into state_.
  void SetUp() override {
    auto store = std::make_unique<MemoryHistory>();
    store_ = store.get();
    state_.history = std::move(store);
    GuiTest::SetUp();
    // Points the window's queries at the local test engine, and the time scale of 0.001 shortens
    // the run's waits.
    setenv("KORVALO_ENGINE_HOST", engine_.host().c_str(), 1);
    w().run_control().set_time_scale(0.001);
    wait_for_ranks_at_last_row(w());
    // The run before: 甲 20, 乙 3, 丙 not ranked.
    RunSettings earlier;
    // Stored as run 1, so the run a test starts is run 2, which the summary "查询 2 对比查询 1" and the
    // alert's "run" field both expect.
    earlier.sites = {kTarget};
    store_->add_run(earlier, {to_text(QStringLiteral("甲")), to_text(QStringLiteral("乙")), to_text(QStringLiteral("丙"))},
                    {answer(0, "20"), answer(1, "3"), answer(2, "-")}, "2026-12-01T00:00:00Z", true);
    // This run: 甲 up to 2, 乙 gone, 丙 new at 5.
    engine_.set_page("甲", page_ranking(2));
    engine_.set_page("乙", page_ranking(0));
    engine_.set_page("丙", page_ranking(5));
  }

  void run_window() {
    w().domain_box()->setText(QString::fromUtf8(kTarget));
    // The keywords go in separated by CR LF, one per line, the way the keyword box holds them.
    set_box_text(w().keyword_box(), QStringLiteral("甲\r\n乙\r\n丙"));
    w().start_button()->click();
  }

  // Replaces the whole AlertSettings, so the thresholds go back to their defaults; an empty url
  // leaves no hook at all.
  void set_hook(const std::string& url, AlertFormat format = AlertFormat::text) {
    AlertSettings settings;
    settings.webhook_url = url;
    settings.format = format;
    settings.timing = quick();
    w().alerts().set_settings(settings);
  }

  TestEngine engine_;
  MemoryHistory* store_ = nullptr;
};

TEST_F(AlertsTest, StatusLineCountsAndTheMovesList) {
  run_window();
  // 乙 leaving the list counts under 出 and not as a drop, so ↓ stays at 0.
  EXPECT_EQ(w().status_label()->text(), QStringLiteral("查询已完成！ ↑1 ↓0 新1 出1"));

  help_action(w(), QStringLiteral("查看变化"))->trigger();
  MovesWindow* moves = w().alerts().moves_window();
  ASSERT_NE(moves, nullptr);
  EXPECT_TRUE(moves->isVisible());
  EXPECT_EQ(moves->summary_label()->text(), QStringLiteral("查询 2 对比查询 1：↑1 ↓0 新1 出1"));
  QTableWidget* table = moves->table();
  ASSERT_EQ(table->rowCount(), 3);
  QStringList headers;
  for (int c = 0; c < table->columnCount(); ++c) headers << table->horizontalHeaderItem(c)->text();
  EXPECT_EQ(headers, (QStringList{"关键词", "网址", "之前", "现在", "变化"}));
  const auto row = [table](int r) {
    QStringList cells;
    for (int c = 0; c < table->columnCount(); ++c) cells << table->item(r, c)->text();
    return cells.join(QStringLiteral("|"));
  };
  // Biggest first; entering or leaving counts from beyond the depth.
  EXPECT_EQ(row(0), QStringLiteral("乙|www.target.example|3|-|出 跌出TOP10"));
  EXPECT_EQ(row(1), QStringLiteral("丙|www.target.example|-|5|新 进入TOP10"));
  // The +18 is 20 minus 2, and it sorts last because entering or leaving counts as a bigger move.
  EXPECT_EQ(row(2), QStringLiteral("甲|www.target.example|20|2|+18 进入TOP10"));

  moves->hide();
  // The result list's menu opens the same window the 帮助 action made, not a second one.
  w().result_list_menu().moves_action()->trigger();
  EXPECT_TRUE(moves->isVisible());
  EXPECT_EQ(w().alerts().moves_window(), moves) << "one window, shown again";
}

TEST_F(AlertsTest, TheAlertGoesOutAfterTheRun) {
  TestHttpServer hook([](Exchange& ex) { ex.respond(200, "{}"); });
  // JSON format, so that the request body can be parsed; the token is appended to the hook's query
  // string.
  set_hook(hook.url("/send?") + kToken, AlertFormat::json);
  run_window();
  // deliveries() falling to 0 means no alert is still being sent.
  ASSERT_TRUE(pump_until([this] { return w().alerts().deliveries() == 0; }));
  ASSERT_EQ(hook.request_count(), 1u);
  const nlohmann::json message = nlohmann::json::parse(hook.requests()[0].body);
  EXPECT_EQ(message.at("run"), 2);
  EXPECT_EQ(message.at("moves").size(), 3u);
  // The alert lists the moves in the same biggest-first order as the window, so 乙 comes first.
  EXPECT_EQ(message.at("moves")[0].at("keyword"), "乙");
  EXPECT_EQ(w().status_label()->text(), QStringLiteral("查询已完成！ ↑1 ↓0 新1 出1"));
}

// The failure is told after the run's outcome, not instead of it; the watch
// and the tray have the outcome from the run itself, the alert's beside it.
TEST_F(AlertsTest, AFailingWebhookIsSaidBesideTheRunsOutcomeMasked) {
  TestHttpServer hook([](Exchange& ex) { ex.respond(500, "{}"); });
  set_hook(hook.url(kPathToken));
  run_window();
  // Waits both for every delivery attempt and for the run to end, so the status line holds its
  // final text.
  ASSERT_TRUE(pump_until([this] { return w().alerts().deliveries() == 0 && !w().run_control().running(); }));
  // The server answers 500 every time, so three requests are expected: the first try plus two
  // retries, matching "已试3次".
  EXPECT_EQ(hook.request_count(), 3u);
  const QString status = w().status_label()->text();
  EXPECT_EQ(status, QStringLiteral("查询已完成！ ↑1 ↓0 新1 出1 提醒发送失败（%1，已试3次）：HTTP 500")
                        .arg(QString::fromStdString(hook.url("/***"))));
  EXPECT_FALSE(status.contains(QStringLiteral("SECRET")));
  EXPECT_EQ(w().start_button()->text(), QStringLiteral("开始查询")) << "the run had ended";
  const QString summary = w().watch().last_summary();
  EXPECT_TRUE(summary.contains(QStringLiteral(" 已完成，关键词 3 个")) && summary.endsWith(QStringLiteral("，提醒发送失败")))
      << summary.toStdString();
  std::string error;
  const std::optional<RunSummary> kept = store_->run(2, error);
  ASSERT_TRUE(kept) << error;
  // The history keeps the alert's outcome in English, with the same masked address and attempt
  // count.
  EXPECT_EQ(kept->alert, "alert not delivered to " + hook.url("/***") + ": HTTP 500 (3 attempts)");
}

TEST_F(AlertsTest, TheAlertDialogKeepsItsSettingsInMemory) {
  help_action(w(), QStringLiteral("提醒"))->trigger();
  AlertDialog* dialog = w().alerts().settings_dialog();
  ASSERT_NE(dialog, nullptr);
  // The defaults the dialog shows before any setting is made.
  EXPECT_EQ(dialog->min_move_box()->value(), 5);
  EXPECT_EQ(dialog->top_box()->value(), 10);
  EXPECT_EQ(dialog->format_box()->currentText(), QStringLiteral("text"));

  dialog->url_box()->setText(QStringLiteral("ftp://hook.example/x"));
  dialog->ok_button()->click();
  EXPECT_TRUE(w().alerts().settings().webhook_url.empty());
  ASSERT_EQ(messages().size(), 1);
  EXPECT_TRUE(messages()[0].contains(QStringLiteral("http://")));

  // Surrounding spaces are trimmed before the address is kept, and index 1 of the format box is
  // json.
  dialog->url_box()->setText(QStringLiteral(" https://hook.example/send?k=1 "));
  dialog->min_move_box()->setValue(3);
  dialog->top_box()->setValue(20);
  dialog->format_box()->setCurrentIndex(1);
  dialog->ok_button()->click();
  const AlertSettings& kept = w().alerts().settings();
  EXPECT_EQ(kept.webhook_url, "https://hook.example/send?k=1");
  EXPECT_EQ(kept.thresholds.min_move, 3);
  EXPECT_EQ(kept.thresholds.top, 20);
  EXPECT_EQ(kept.format, AlertFormat::json);
  EXPECT_FALSE(dialog->isVisible());
}

// The address shows masked, read-only, until 显示 is ticked; one typed in is
// masked once the box loses the focus; what is kept is the address itself.
TEST_F(AlertsTest, TheAlertDialogMasksTheAddressUnlessShown) {
  const QString address = QStringLiteral("https://open.feishu.cn/open-apis/bot/v2/hook/SECRET-0a1b2c3d");
  set_hook(address.toStdString());
  AlertDialog* dialog = w().alerts().edit_settings();
  QLineEdit* box = dialog->url_box();
  EXPECT_EQ(box->text(), QStringLiteral("https://open.feishu.cn/***"));
  EXPECT_TRUE(box->isReadOnly());
  EXPECT_FALSE(dialog->show_url_box()->isChecked());

  dialog->show_url_box()->click();
  EXPECT_EQ(box->text(), address);
  EXPECT_FALSE(box->isReadOnly());
  const QString edited = QStringLiteral("https://open.feishu.cn/open-apis/bot/v2/hook/SECRET-new");
  box->setText(edited);
  // Unticking 显示 masks the box again, yet the edited address is what OK keeps.
  dialog->show_url_box()->click();
  EXPECT_EQ(box->text(), QStringLiteral("https://open.feishu.cn/***"));
  dialog->ok_button()->click();
  EXPECT_EQ(w().alerts().settings().webhook_url, edited.toStdString());

  // Typed into an empty box: masked when the focus leaves it.
  set_hook("");
  dialog = w().alerts().edit_settings();
  box = dialog->url_box();
  EXPECT_FALSE(box->isReadOnly());
  box->setText(address);
  // A synthetic focus loss, the same as the user leaving the box.
  QFocusEvent focus_out(QEvent::FocusOut);
  QCoreApplication::sendEvent(box, &focus_out);
  EXPECT_EQ(box->text(), QStringLiteral("https://open.feishu.cn/***"));
  EXPECT_TRUE(box->isReadOnly());
  dialog->ok_button()->click();
  EXPECT_EQ(w().alerts().settings().webhook_url, address.toStdString());
}

}  // namespace
}  // namespace korvalo::test
