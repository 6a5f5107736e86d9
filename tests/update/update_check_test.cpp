/*
 * Drives check_for_update against the fixture's HTTPS server, with scripted message boxes and
 * recording hooks. It checks which messages are shown, whether the file is fetched and saved, and
 * whether the program is ended, for current, unreadable, declined, accepted and abandoned updates.
 */
#include "ui/update_check.h"

#include <QApplication>
#include <QTimer>
#include <QWidget>

#include "tests/update/update_fixture.h"

namespace korvalo::test {
namespace {

using UpdateCheckTest = UpdateGuiTest;

const QString kQuestion = QStringLiteral("软件有更新了,开始下载最新版本?");

TEST_F(UpdateCheckTest, CurrentOrUnreadableVersionsAreReportedOnlyFromTheMenu) {
  struct Case {
    const char* page;  // "" serves nothing: the request fails
    const char* menu_message;
  };
  // Full-width and ASCII spaces around the version are both accepted. A missing version or a
  // missing closing dash makes the page unreadable.
  const Case cases[] = {
      {"<p>最新版本： 2.0 -</p>", "软件已是最新的了，无需更新"},
      {"<p>最新版本：　2.0　-</p>", "软件已是最新的了，无需更新"},
      {"<p>最新版本：1.9-</p>", "软件已是最新的了，无需更新"},  // never back to an older one
      {"<p>最新版本：-</p>", "检查更新失败，无法读取最新版本信息"},
      {"<p>最新版本：2.1</p>", "检查更新失败，无法读取最新版本信息"},
      {"", "检查更新失败，无法读取最新版本信息"},
  };
  QWidget main_window;
  for (const Case& c : cases) {
    if (*c.page != '\0') {
      serve_announcement(c.page);
    } else {
      server_.set_route("/announce", status_route(500));
    }
    boxes_.clear_answered_texts();
    // The start-up check (false) stays silent, while the same case from the menu (true) shows
    // exactly one message.
    check_for_update(&main_window, boxes_, "2.0", false, hooks());
    EXPECT_TRUE(boxes_.answered_texts().isEmpty()) << c.page;
    check_for_update(&main_window, boxes_, "2.0", true, hooks());
    EXPECT_EQ(boxes_.answered_texts(), QStringList{QString::fromUtf8(c.menu_message)}) << c.page;
  }
  EXPECT_EQ(ended_, 0);
}

TEST_F(UpdateCheckTest, OfflineTheStartUpCheckReturnsSilently) {
  const std::string address = server_.url("/announce");
  server_.stop();  // nothing answers any more
  setenv("KORVALO_UPDATE_URL", address.c_str(), 1);
  QWidget main_window;
  check_for_update(&main_window, boxes_, "2.0", false, hooks());
  EXPECT_TRUE(boxes_.answered_texts().isEmpty());
  EXPECT_EQ(ended_, 0);
}

TEST_F(UpdateCheckTest, NoLeavesTheProgramAsItWas) {
  serve_update("2.0.1", "new.bin", file_route("new version"));
  boxes_.set_next_answer(Answer::no);
  QWidget main_window;
  main_window.show();
  check_for_update(&main_window, boxes_, "2.0", false, hooks());
  EXPECT_EQ(boxes_.answered_texts(), QStringList{kQuestion});
  // Answering no means that not even the share page is requested.
  EXPECT_EQ(requests_for("/share?id=1&k=2"), 0);
  EXPECT_EQ(ended_, 0);
  EXPECT_TRUE(main_window.isVisible());
}

TEST_F(UpdateCheckTest, YesDownloadsThenEndsTheProgram) {
  const std::string body = pattern_bytes(300000, 11);
  serve_update("2.1", "new.bin", file_route(body));
  boxes_.set_next_answer(Answer::yes);
  QWidget main_window;
  check_for_update(&main_window, boxes_, "2.0", false, hooks());
  // The program folder is not inside HOME here, so the file goes to the hooks' download folder and
  // is shown there rather than run.
  const QString target = QString::fromStdString((folder_ / "Downloads" / "new.bin").string());
  EXPECT_EQ(boxes_.answered_texts(), (QStringList{kQuestion, downloaded_package_message(target, QString())}));
  EXPECT_TRUE(read_file(folder_ / "Downloads" / "new.bin") == body);
  EXPECT_EQ(shown_, QStringList{target});
  EXPECT_EQ(ended_, 1);
}

TEST_F(UpdateCheckTest, ClosingTheUpdaterBeforeAnyDownloadAlsoEndsTheProgram) {
  // A name with a parent-folder part is refused, so the updater has nothing to fetch.
  serve_update("2.1", "../new.bin", file_route("new version"));  // nothing will be downloaded
  boxes_.set_next_answer(Answer::yes);
  QWidget main_window;
  int closed = 0;
  // The user closes the updater window once it is up.
  QTimer closer;
  // check_for_update runs its window modally, so this timer fires inside that loop. It closes the
  // first modal widget it finds and then stops.
  QObject::connect(&closer, &QTimer::timeout, [&] {
    if (QWidget* modal = QApplication::activeModalWidget()) {
      modal->close();
      ++closed;
      closer.stop();
    }
  });
  closer.start(50);
  check_for_update(&main_window, boxes_, "2.0", false, hooks());
  EXPECT_EQ(closed, 1);
  EXPECT_EQ(ended_, 1);
  EXPECT_EQ(boxes_.answered_texts(), QStringList{kQuestion});
  EXPECT_EQ(requests_for("/files/new.bin"), 0);
}

}  // namespace
}  // namespace korvalo::test
