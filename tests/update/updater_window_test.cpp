#include "ui/updater_window.h"

#include <QLabel>
#include <QProgressBar>
#include <QTimer>

#include "tests/update/update_fixture.h"

namespace korvalo::test {
namespace {

using UpdaterWindowTest = UpdateGuiTest;

TEST_F(UpdaterWindowTest, DownloadsTellsOpensAndCloses) {
  const std::string body = pattern_bytes(2 << 20, 7);
  serve_update("2.1", "新版本.bin", file_route(body));
  Download download;
  UpdaterWindow window(boxes_, download, hooks());
  EXPECT_EQ(window.windowTitle(), QStringLiteral("正在给力更新中..."));
  EXPECT_EQ(window.size(), QSize(370, 99));
  EXPECT_EQ(window.progress_bar()->geometry(), QRect(0, 8, 360, 24));
  EXPECT_EQ(window.percent_label()->geometry(), QRect(168, 8, 40, 24));
  EXPECT_EQ(window.status_label()->geometry(), QRect(112, 40, 160, 24));

  window.show();
  ASSERT_TRUE(pump_until([&] { return !window.isVisible(); }));

  const std::filesystem::path target = folder_ / "新版本.bin";
  EXPECT_EQ(window.result(), QDialog::Accepted);
  EXPECT_EQ(boxes_.answered_texts(), QStringList{QStringLiteral("新版本已经下载完毕，位置在当前目录，请删除旧版！")});
  EXPECT_EQ(opened_, QStringList{QString::fromStdString(target.string())});
  EXPECT_TRUE(read_file(target) == body);
  EXPECT_EQ(window.percent_label()->text(), QStringLiteral("100% "));
  EXPECT_EQ(window.progress_bar()->value(), 100);
  EXPECT_EQ(requests_for("/share?id=1&k=2"), 1);  // "&amp;" became "&"

  const TaskParam& task = window.task();
  EXPECT_EQ(task.task_kind, 4096);
  EXPECT_EQ(task.connection_count, 10);
  EXPECT_EQ(task.connect_timeout_ms, 5000);
  EXPECT_EQ(task.send_timeout_ms, 5000);
  EXPECT_EQ(task.receive_timeout_ms, 10000);
  EXPECT_EQ(task.receive_block_size, 10240);
  EXPECT_EQ(task.stop_wait_ms, 1000);
  EXPECT_EQ(task.local_path, target.string());
}

TEST_F(UpdaterWindowTest, GoesToTheDownloadFolderWhenTheProgramsFolderIsNotWritable) {
  const std::string body = pattern_bytes(100000, 8);
  serve_update("2.1", "new.bin", file_route(body));
  UpdateHooks unwritable = hooks();
  unwritable.program_folder = (folder_ / "no-such-folder").string();
  Download download;
  UpdaterWindow window(boxes_, download, unwritable);
  window.show();
  ASSERT_TRUE(pump_until([&] { return !window.isVisible(); }));

  const std::filesystem::path downloads = folder_ / "Downloads";
  EXPECT_EQ(boxes_.answered_texts(),
            QStringList{downloaded_elsewhere_message(QString::fromStdString(downloads.string()))});
  EXPECT_TRUE(read_file(downloads / "new.bin") == body);
  EXPECT_EQ(opened_, QStringList{QString::fromStdString((downloads / "new.bin").string())});
}

TEST_F(UpdaterWindowTest, AShortTransferIsNeitherKeptNorOpened) {
  Route breaking = file_route(pattern_bytes(1 << 20, 9));
  breaking.ranges = false;
  breaking.drop_after = 1000;
  breaking.drops = 1;
  serve_update("2.1", "new.bin", breaking);
  Download download;
  UpdaterWindow window(boxes_, download, hooks());
  window.show();
  ASSERT_TRUE(pump_until([&] { return !window.isVisible(); }));

  EXPECT_EQ(boxes_.answered_texts(), QStringList{QStringLiteral("新版本下载失败，请稍后再试！")});
  EXPECT_TRUE(opened_.isEmpty());
  EXPECT_FALSE(std::filesystem::exists(folder_ / "new.bin"));
}

TEST_F(UpdaterWindowTest, UnsafeNamesAndLinksDownloadNothing) {
  struct Case {
    const char* file_name;
    const char* link;  // "" for the share page's own
    const char* status;
  };
  const Case cases[] = {
      {"../new.bin", "", "文件名无效，无法下载"},
      {"sub/new.bin", "", "文件名无效，无法下载"},
      {"", "", "文件名无效，无法下载"},
      {"new.bin", R"(file:\\/\\/\\/etc\\/passwd)", "获取下载地址失败"},
      {"new.bin", "", "获取下载地址失败"},  // with the share page missing
  };
  for (const Case& c : cases) {
    serve_update("2.1", c.file_name, file_route("new version"));
    if (std::string(c.link).size() > 0) {
      Route share;
      share.body = std::string(R"({\"dlink\":\")") + c.link + R"(\"})";
      server_.set_route("/share?id=1&k=2", share);
    }
    if (std::string(c.status) == "获取下载地址失败" && std::string(c.link).empty()) {
      server_.set_route("/share?id=1&k=2", status_route(404));
    }
    Download download;
    UpdaterWindow window(boxes_, download, hooks());
    window.created();
    EXPECT_EQ(window.status_label()->text(), QString::fromUtf8(c.status)) << c.file_name << " " << c.link;
    EXPECT_FALSE(window.tick_timer()->isActive());
    EXPECT_FALSE(download.is_running());
  }
  EXPECT_EQ(requests_for("/files/new.bin"), 0);
  EXPECT_TRUE(boxes_.answered_texts().isEmpty());
  EXPECT_TRUE(std::filesystem::is_empty(folder_));
}

TEST_F(UpdaterWindowTest, ShowsZeroUntilTheSizeIsKnownAndStopsWhenClosed) {
  Route held;
  held.hold = true;
  serve_update("2.1", "new.bin", held);
  Download download;
  {
    UpdaterWindow window(boxes_, download, hooks());
    window.created();
    EXPECT_EQ(window.status_label()->text(), QStringLiteral("正在下载..."));
    EXPECT_EQ(window.tick_timer()->interval(), 200);
    EXPECT_TRUE(window.tick_timer()->isActive());
    window.tick();
    EXPECT_EQ(window.percent_label()->text(), QStringLiteral("0% "));
    EXPECT_EQ(window.progress_bar()->value(), 0);
    window.reject();  // the user closes the window mid-transfer
  }
  EXPECT_FALSE(download.is_running());
  EXPECT_TRUE(boxes_.answered_texts().isEmpty());
  EXPECT_TRUE(opened_.isEmpty());
  EXPECT_TRUE(std::filesystem::is_empty(folder_));
}

}  // namespace
}  // namespace korvalo::test
