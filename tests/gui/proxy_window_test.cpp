// The proxy window: its list refused by the line at fault, 检测 trying each
// proxy against the engine, and a run through the confirmed list with the
// counts shown afterwards. No password shows anywhere.

#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableWidget>

#include <cstdlib>

#include "gui_fixture.h"
#include "tests/support/result_page.h"
#include "tests/support/test_engine.h"
#include "tests/support/test_proxy.h"
#include "ui/qt_text.h"
#include "ui/run_control.h"
#include "ui/window_look.h"

namespace korvalo::test {
namespace {

class ProxyWindowTest : public GuiTest {
protected:
  void SetUp() override {
    GuiTest::SetUp();
    setenv("KORVALO_ENGINE_HOST", engine_.host().c_str(), 1);
    w().run_control().set_time_scale(0.001);
    QObject::connect(&w().run_control(), &RunControl::status_changed,
                     [this](const QString& text) { statuses_ << text; });
  }

  QString table_text(int row, int column) const {
    const QTableWidgetItem* item = w_const().proxy_window()->table()->item(row, column);
    return item ? item->text() : QString();
  }
  const MainWindow& w_const() const { return *window_; }

  TestEngine engine_;
  QStringList statuses_;
};

TEST_F(ProxyWindowTest, CheckConfirmAndRunThroughTheList) {
  engine_.set_page("甲", numbered_results(10));
  engine_.set_page("乙", numbered_results(10));
  engine_.set_page("丙", numbered_results(10));
  engine_.set_page("丁", numbered_results(10));
  engine_.set_page("戊", numbered_results(10));
  TestProxy good(TestProxy::Kind::http, "me", "s3cret");
  TestProxy blocked;
  blocked.set_mode(TestProxy::Mode::verification);
  TestProxy dead;
  dead.set_mode(TestProxy::Mode::refuse);
  const QString good_line = QStringLiteral("http://me:s3cret@127.0.0.1:%1").arg(good.port());
  const QString list = good_line + QStringLiteral("\n# resting\n") + QString::fromStdString(blocked.url()) +
                       QStringLiteral("\nhttp://me:hunter2@127.0.0.1:%1\n").arg(dead.port());

  w().proxy_button()->click();
  ProxyWindow* window = w().proxy_window();
  ASSERT_NE(window, nullptr);
  EXPECT_TRUE(window->isVisible());

  // A bad line is named by its number, and the list is not taken.
  set_box_text(window->proxy_box(), good_line + QStringLiteral("\r\nhttp://me:hunter2@host:port"));
  window->ok_button()->click();
  ASSERT_EQ(messages().size(), 1);
  EXPECT_TRUE(messages()[0].startsWith(QStringLiteral("代理列表第 2 行有误："))) << messages()[0].toStdString();
  EXPECT_TRUE(w().proxies().empty());
  EXPECT_TRUE(window->isVisible());

  // 检测: each proxy once, its answer kind and time.
  set_box_text(window->proxy_box(), list);
  window->check_button()->click();
  ASSERT_TRUE(pump_until([&] { return !window->checking() && !table_text(2, ProxyWindow::kCheckTime).isEmpty(); }));
  EXPECT_EQ(table_text(0, ProxyWindow::kName), QStringLiteral("http://me:***@127.0.0.1:%1").arg(good.port()));
  EXPECT_EQ(table_text(0, ProxyWindow::kCheck), QStringLiteral("正常"));
  EXPECT_EQ(table_text(1, ProxyWindow::kCheck), QStringLiteral("拦截"));
  EXPECT_TRUE(table_text(2, ProxyWindow::kCheck).startsWith(QStringLiteral("失败"))) << table_text(2, 1).toStdString();
  bool number = false;
  table_text(0, ProxyWindow::kCheckTime).toInt(&number);
  EXPECT_TRUE(number);
  EXPECT_EQ(good.forwarded().size(), 1u);

  // The run goes through the good and the dead one.
  set_box_text(window->proxy_box(),
               good_line + QStringLiteral("\nhttp://me:hunter2@127.0.0.1:%1").arg(dead.port()));
  window->ok_button()->click();
  EXPECT_EQ(w().proxies().size(), 2u);
  EXPECT_FALSE(window->isVisible());

  // A run through the list: every row right, the dead proxy set aside and
  // named, the counts in the proxy window.
  w().domain_box()->setText(QStringLiteral("www.site2.example"));
  set_box_text(w().keyword_box(), QStringLiteral("甲\r\n乙\r\n丙\r\n丁\r\n戊"));
  w().interval_box()->setText(QStringLiteral("0"));
  w().start_button()->click();
  ASSERT_TRUE(pump_until([&] { return w().start_button()->text() == QStringLiteral("开始查询"); }, 30000));
  ResultTableModel& table = w().single_site_table();
  for (int row = 0; row < 5; ++row) {
    EXPECT_EQ(table.cell(row, 2), "2") << row;
    EXPECT_EQ(table.cell(row, 3), "http://www.site2.example/landing") << row;
  }
  EXPECT_TRUE(statuses_.contains(QStringLiteral("状态：代理 http://me:***@127.0.0.1:%1 连续3次失败，本次查询不再使用")
                                     .arg(dead.port())))
      << statuses_.join(QStringLiteral(" | ")).toStdString();
  EXPECT_EQ(table_text(0, ProxyWindow::kResults), QStringLiteral("5"));
  EXPECT_EQ(table_text(1, ProxyWindow::kCheck), QStringLiteral("已停用"));
  EXPECT_EQ(table_text(1, ProxyWindow::kFailed), QStringLiteral("3"));
  EXPECT_EQ(engine_.requests().size(), good.forwarded().size()) << "nothing went out directly";

  // KORVALO_SHOT_DIR keeps pictures of both windows for a person to look at.
  if (const char* shots = std::getenv("KORVALO_SHOT_DIR")) {
    table.flush_changes();
    w().grab().save(QString::fromUtf8(shots) + QStringLiteral("/proxy-run.png"));
    window->grab().save(QString::fromUtf8(shots) + QStringLiteral("/proxy-window.png"));
  }

  QStringList shown = statuses_ + messages();
  for (int row = 0; row < window->table()->rowCount(); ++row) {
    for (int column = 0; column < ProxyWindow::kColumns; ++column) shown << table_text(row, column);
  }
  for (const QString& text : shown) {
    EXPECT_FALSE(text.contains(QStringLiteral("s3cret")) || text.contains(QStringLiteral("hunter2")))
        << text.toStdString();
  }
}

}  // namespace
}  // namespace korvalo::test
