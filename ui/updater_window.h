#pragma once
// The updater window: reads the announcement page again, follows it to the
// share page and the download link, downloads the new version over HTTPS
// only, shows the progress every 200 ms and, when the transfer ends, checks
// the file against the SHA-256 the announcement gives, says so and closes
// itself. Nothing is fetched for an announcement that gives no newer version
// or no SHA-256.
//
// The file goes beside the program only when the program's folder is the
// user's own; else into the user's download folder. A file that matches is
// run only when the user presses the button for it, or, for a program
// installed from a package, shown in the file manager with the command that
// installs it. A file that does not match is removed.

#include <QDialog>
#include <QString>

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include "update/download.h"
#include "text/text.h"
#include "update/task_param.h"

class QLabel;
class QProgressBar;
class QTimer;

namespace korvalo {

class MessageBoxes;

// What the self-update does to the world outside its windows; tests replace
// these. Empty members take the program's own behaviour.
struct UpdateHooks {
  // Opens a downloaded file with the desktop's default program for its type
  // (runs a setup program).
  std::function<void(const QString& path)> open_file;
  // Shows a downloaded file in the file manager without opening it.
  std::function<void(const QString& path)> show_file;
  // Ends the program once the updater window has closed.
  std::function<void(QWidget* main_window)> end_program;
  // The program's folder ("" = the folder of the running program) and the
  // user's download folder ("" = the desktop's).
  std::string program_folder;
  std::string download_folder;
};

// The window's texts.
inline constexpr const char* kUpdaterCaption = "正在给力更新中...";
inline constexpr const char* kStatusResolving = "正在获取下载地址";
inline constexpr const char* kStatusDownloading = "正在下载...";
inline constexpr const char* kStatusNoAnnouncement = "无法读取更新公告";
inline constexpr const char* kStatusNotNewer = "没有更新的版本";
inline constexpr const char* kStatusNoChecksum = "公告没有SHA-256，不下载";
inline constexpr const char* kStatusNoLink = "获取下载地址失败";
inline constexpr const char* kStatusBadFileName = "文件名无效，无法下载";
inline constexpr const char* kStatusNoFolder = "没有可写入的目录，无法下载";
inline constexpr const char* kStatusNotStarted = "下载失败";
inline constexpr const char* kDownloadFailed = "新版本下载失败，请稍后再试！";
inline constexpr const char* kChecksumMismatch = "新版本文件与公布的SHA-256不符，已删除，请稍后再试！";

// "新版本已经下载完毕并已校验，位置：<path>\n现在运行吗？" (Yes runs it)
QString ready_to_run_message(const QString& path);
// "新版本已经下载完毕并已校验，位置：<path>" and, with a command,
// "\n安装命令：<command>"
QString downloaded_package_message(const QString& path, const QString& command);

// The SHA-256 of the file at `path` as 64 lower-case hexadecimal digits; ""
// when it cannot be read.
std::string file_sha256(const QString& path);

class UpdaterWindow : public QDialog {
  Q_OBJECT

public:
  // `download` runs the transfer and must outlive the window; the window
  // stops it when it goes (waiting up to a second for its thread). Only a
  // version newer than `own_version` is fetched.
  UpdaterWindow(MessageBoxes& boxes, Download& download, Text own_version, UpdateHooks hooks,
                QWidget* owner = nullptr);
  ~UpdaterWindow() override;

  QProgressBar* progress_bar() const { return progress_bar_; }    // 进度条1
  QLabel* percent_label() const { return percent_label_; }        // 透明标签1
  QLabel* status_label() const { return status_label_; }          // 标签1
  QTimer* tick_timer() const { return tick_timer_; }              // 时钟1
  const std::string& target_path() const { return target_path_; } // "" until the download starts
  const TaskParam& task() const { return task_; }

  // The created handler: link resolution, then the transfer. Runs by itself
  // once the window is first shown.
  void created();
  // The tick of 时钟1.
  void tick();

protected:
  void showEvent(QShowEvent* event) override;

private:
  int on_transfer_event(int kind, std::int64_t arg2, std::int64_t arg3, std::int64_t arg4, std::int64_t arg5);
  void transfer_ended(bool complete);
  void set_status(const char* text);

  MessageBoxes& boxes_;
  Download& download_;
  Text own_version_;
  UpdateHooks hooks_;
  std::string sha256_;  // what the announcement gives for the file
  TaskParam task_;
  std::string target_path_;
  bool next_to_program_ = true;
  bool created_ = false;
  std::atomic<double> total_size_{0};  // written by the transfer's thread

  QProgressBar* progress_bar_ = nullptr;
  QLabel* percent_label_ = nullptr;
  QLabel* status_label_ = nullptr;
  QTimer* tick_timer_ = nullptr;
};

}  // namespace korvalo
