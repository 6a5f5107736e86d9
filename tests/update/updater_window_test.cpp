/*
 * Exercises UpdaterWindow end to end against the fixture's HTTPS server, with the running version
 * always "2.0". Each test serves an announcement through serve_update, builds a window on the
 * fixture's message boxes, a fresh Download and the recorded hooks, then either shows it and pumps
 * events until it hides, or calls created() directly to inspect the state straight after. Results
 * are read from shared fixture state: the texts boxes_ answered, the paths the hooks opened
 * (opened_) or showed (shown_), the files left under folder_, and the server's request counts per
 * path.
 */
#include "ui/updater_window.h"

#include <QLabel>
#include <QProgressBar>
#include <QTimer>

#include "tests/update/update_fixture.h"

namespace korvalo::test {
namespace {

using UpdaterWindowTest = UpdateGuiTest;

// Gives paths in the same QString form the message texts and the recorded hooks use, so the
// comparisons below match them exactly.
QString path_text(const std::filesystem::path& path) { return QString::fromStdString(path.string()); }

// A copy in a folder of the user's own takes the new version beside itself,
// and runs it only when the user says so.
TEST_F(UpdaterWindowTest, AnOwnCopyDownloadsBesideItselfAndRunsTheFileOnlyWhenAsked) {
  // This must run before hooks() is taken, so that folder_ is the home folder and the download
  // lands beside the program rather than in Downloads.
  make_program_folder_own();
  // 2 << 20 is 2,097,152 bytes, a 2 MiB body.
  const std::string body = pattern_bytes(2 << 20, 7);
  serve_update("2.1", "新版本.bin", file_route(body));
  const std::filesystem::path target = folder_ / "新版本.bin";
  // The same update is run twice, answering yes and then no. The boxes and opened_ are cleared on
  // each pass so that every pass checks only its own effects, and the second pass writes over the
  // same target.
  for (const Answer answer : {Answer::yes, Answer::no}) {
    boxes_.clear_answered_texts();
    opened_.clear();
    boxes_.set_next_answer(answer);
    Download download;
    UpdaterWindow window(boxes_, download, "2.0", hooks());
    EXPECT_EQ(window.windowTitle(), QStringLiteral("正在给力更新中..."));
    EXPECT_EQ(window.size(), QSize(370, 99));
    EXPECT_EQ(window.progress_bar()->geometry(), QRect(0, 8, 360, 24));
    EXPECT_EQ(window.percent_label()->geometry(), QRect(168, 8, 40, 24));
    EXPECT_EQ(window.status_label()->geometry(), QRect(112, 40, 160, 24));

    window.show();
    // With the default limit this fails if the window is still visible after 30,000 ms.
    ASSERT_TRUE(pump_until([&] { return !window.isVisible(); }));

    EXPECT_EQ(window.result(), QDialog::Accepted);
    // Whatever the answer, exactly one box is asked, naming the target path; only the answer
    // decides whether the file is opened.
    EXPECT_EQ(boxes_.answered_texts(), QStringList{ready_to_run_message(path_text(target))});
    EXPECT_EQ(opened_, answer == Answer::yes ? QStringList{path_text(target)} : QStringList{});
    EXPECT_TRUE(shown_.isEmpty());
    EXPECT_TRUE(read_file(target) == body);
    EXPECT_EQ(window.percent_label()->text(), QStringLiteral("100% "));
    EXPECT_EQ(window.progress_bar()->value(), 100);

    const TaskParam& task = window.task();
    EXPECT_EQ(task.task_kind, 4096);
    EXPECT_EQ(task.connection_count, 10);
    EXPECT_EQ(task.connect_timeout_ms, 5000);
    EXPECT_EQ(task.send_timeout_ms, 5000);
    EXPECT_EQ(task.receive_timeout_ms, 10000);
    EXPECT_EQ(task.receive_block_size, 10240);
    EXPECT_EQ(task.stop_wait_ms, 1000);
    EXPECT_TRUE(task.https_only);
    EXPECT_EQ(task.local_path, target.string());
  }
  // Each of the two passes fetches the share page once. The announcement spells its link with
  // "&amp;", so a hit on this decoded path shows the entity was turned into "&".
  EXPECT_EQ(requests_for("/share?id=1&k=2"), 2);  // "&amp;" became "&"
}

// A program outside the user's own folders (installed from the package) never
// writes beside itself, even where it could: the package goes to Downloads
// and is shown, not opened, with the command that installs it.
TEST_F(UpdaterWindowTest, AnInstalledProgramShowsThePackageInDownloadsWithItsCommand) {
  const std::string body = pattern_bytes(100000, 8);
  serve_update("2.1", "korvalo_2.1_amd64.deb", file_route(body));
  Download download;
  UpdaterWindow window(boxes_, download, "2.0", hooks());
  window.show();
  ASSERT_TRUE(pump_until([&] { return !window.isVisible(); }));

  // Without make_program_folder_own the program's folder is not the user's own, so the package
  // goes under Downloads.
  const std::filesystem::path target = folder_ / "Downloads" / "korvalo_2.1_amd64.deb";
  EXPECT_EQ(window.result(), QDialog::Accepted);
  EXPECT_TRUE(read_file(target) == body);
  EXPECT_EQ(boxes_.answered_texts(),
            QStringList{downloaded_package_message(path_text(target),
                                                   QStringLiteral("sudo apt install '%1'").arg(path_text(target)))});
  EXPECT_FALSE(boxes_.answered_texts()[0].contains(QStringLiteral("删除"))) << "no word of deleting the old one";
  EXPECT_EQ(shown_, QStringList{path_text(target)});
  EXPECT_TRUE(opened_.isEmpty());
  // Counting the entries of folder_ proves nothing was written beside the program.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder_), {}), 1) << "only Downloads was made";
}

TEST_F(UpdaterWindowTest, AFileThatDoesNotMatchItsSha256IsRemovedAndNotOffered) {
  // The announced hash is that of a different text, so the downloaded body cannot match it.
  serve_update("2.1", "new.bin", file_route(pattern_bytes(100000, 3)), sha256_of("another file"));
  Download download;
  UpdaterWindow window(boxes_, download, "2.0", hooks());
  window.show();
  ASSERT_TRUE(pump_until([&] { return !window.isVisible(); }));

  EXPECT_EQ(window.result(), QDialog::Rejected);
  // The file is fetched exactly once before the mismatch is found, and the Downloads check below
  // shows it was then removed.
  EXPECT_EQ(requests_for("/files/new.bin"), 1);
  EXPECT_EQ(boxes_.answered_texts(), QStringList{QString::fromUtf8(kChecksumMismatch)});
  EXPECT_TRUE(opened_.isEmpty());
  EXPECT_TRUE(shown_.isEmpty());
  EXPECT_TRUE(std::filesystem::is_empty(folder_ / "Downloads"));
}

TEST_F(UpdaterWindowTest, AShortTransferIsNeitherKeptNorOpened) {
  // With no range support and the connection dropped once after 1000 of 1,048,576 bytes, the
  // transfer cannot be resumed and ends short.
  Route breaking = file_route(pattern_bytes(1 << 20, 9));
  breaking.ranges = false;
  breaking.drop_after = 1000;
  breaking.drops = 1;
  serve_update("2.1", "new.bin", breaking);
  Download download;
  UpdaterWindow window(boxes_, download, "2.0", hooks());
  window.show();
  ASSERT_TRUE(pump_until([&] { return !window.isVisible(); }));

  EXPECT_EQ(boxes_.answered_texts(), QStringList{QStringLiteral("新版本下载失败，请稍后再试！")});
  EXPECT_TRUE(opened_.isEmpty());
  EXPECT_TRUE(std::filesystem::is_empty(folder_ / "Downloads"));
}

// The file's own server sends the download to plain HTTP: refused, and the
// plain server is never asked.
TEST_F(UpdaterWindowTest, ARedirectAwayFromHttpsIsRefused) {
  // This server is built without the flag server_ gets, and serves the same body at the same path.
  FileServer plain;
  const std::string body = pattern_bytes(100000, 4);
  plain.set_route("/files/new.bin", file_route(body));
  Route moved = status_route(302);
  moved.location = plain.url("/files/new.bin");
  moved.body = body;  // so that the announcement gives the right SHA-256
  serve_update("2.1", "new.bin", moved);
  Download download;
  UpdaterWindow window(boxes_, download, "2.0", hooks());
  window.show();
  ASSERT_TRUE(pump_until([&] { return !window.isVisible(); }));

  // Any number of requests to the HTTPS path is accepted, as long as there was at least one.
  EXPECT_GE(requests_for("/files/new.bin"), 1);
  EXPECT_TRUE(plain.requests().empty());
  EXPECT_EQ(boxes_.answered_texts(), QStringList{QStringLiteral("新版本下载失败，请稍后再试！")});
  EXPECT_TRUE(std::filesystem::is_empty(folder_ / "Downloads"));
}

TEST_F(UpdaterWindowTest, NothingIsFetchedWithoutANewerVersionItsSha256AnHttpsLinkOrAPlainName) {
  const std::string host = server_.url("/").substr(std::string("https://").size());
  // The link points at the same server's file over http, written with the escaped slashes the
  // share page's body uses.
  const std::string http_link = "http:\\\\/\\\\/" + host.substr(0, host.size() - 1) + "\\\\/files\\\\/new.bin";
  struct Case {
    const char* version;
    const char* file_name;
    std::optional<std::string> sha256;  // nothing: the file's
    std::string link;                   // "" for the share page's own
    const char* status;
  };
  // Each row is one reason to refuse. An empty version stands for a missing announcement page
  // (replaced by a 404 below), and "404" in the link column makes the share page missing.
  const Case cases[] = {
      {"2.0", "new.bin", {}, "", "没有更新的版本"},
      {"", "new.bin", {}, "", "无法读取更新公告"},  // the announcement page missing
      {"1.9", "new.bin", {}, "", "没有更新的版本"},
      {"2.1", "new.bin", "", "", "公告没有SHA-256，不下载"},
      {"2.1", "new.bin", "12345", "", "公告没有SHA-256，不下载"},
      {"2.1", "../new.bin", {}, "", "文件名无效，无法下载"},
      {"2.1", "sub/new.bin", {}, "", "文件名无效，无法下载"},
      {"2.1", "", {}, "", "文件名无效，无法下载"},
      {"2.1", "new.bin", {}, R"(file:\\/\\/\\/etc\\/passwd)", "获取下载地址失败"},
      {"2.1", "new.bin", {}, http_link, "获取下载地址失败"},
      {"2.1", "new.bin", {}, "404", "获取下载地址失败"},  // the share page missing
  };
  // serve_update sets the routes again on each pass, and the overrides that follow replace them.
  // Request counts add up over all passes, so the checks after the loop cover all eleven cases.
  for (const Case& c : cases) {
    serve_update(c.version, c.file_name, file_route("new version"), c.sha256);
    if (*c.version == '\0') server_.set_route("/announce", status_route(404));
    if (c.link == "404") {
      server_.set_route("/share?id=1&k=2", status_route(404));
    } else if (!c.link.empty()) {
      Route share;
      share.body = R"({\"dlink\":\")" + c.link + R"(\"})";
      server_.set_route("/share?id=1&k=2", share);
    }
    Download download;
    UpdaterWindow window(boxes_, download, "2.0", hooks());
    // The window is never shown; the status is checked right after created(), without pumping
    // events.
    window.created();
    EXPECT_EQ(window.status_label()->text(), QString::fromUtf8(c.status)) << c.version << " " << c.file_name << " " << c.link;
    EXPECT_FALSE(window.tick_timer()->isActive());
    EXPECT_FALSE(download.is_running());
  }
  EXPECT_EQ(requests_for("/files/new.bin"), 0);
  EXPECT_TRUE(boxes_.answered_texts().isEmpty());
  // Not even Downloads is created when the update is refused.
  EXPECT_TRUE(std::filesystem::is_empty(folder_));
}

TEST_F(UpdaterWindowTest, ShowsZeroUntilTheSizeIsKnownAndStopsWhenClosed) {
  // A held route never answers, so the file's size stays unknown.
  Route held;
  held.hold = true;
  serve_update("2.1", "new.bin", held);
  Download download;
  {
    UpdaterWindow window(boxes_, download, "2.0", hooks());
    window.created();
    EXPECT_EQ(window.status_label()->text(), QStringLiteral("正在下载..."));
    EXPECT_EQ(window.tick_timer()->interval(), 200);
    EXPECT_TRUE(window.tick_timer()->isActive());
    // Calling tick() directly while the size is unknown must give 0% rather than divide by an
    // unknown total.
    window.tick();
    EXPECT_EQ(window.percent_label()->text(), QStringLiteral("0% "));
    EXPECT_EQ(window.progress_bar()->value(), 0);
    // The inner scope destroys the window before the checks below, which then see the download
    // stopped.
    window.reject();  // the user closes the window mid-transfer
  }
  EXPECT_FALSE(download.is_running());
  EXPECT_TRUE(boxes_.answered_texts().isEmpty());
  EXPECT_TRUE(opened_.isEmpty());
  EXPECT_TRUE(std::filesystem::is_empty(folder_ / "Downloads"));
}

}  // namespace
}  // namespace korvalo::test
