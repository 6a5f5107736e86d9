#pragma once
// The updater window: follows the announcement page to the share page and
// the download link, downloads the new version next to the program (or into
// the user's download folder when the program's folder is not writable),
// shows the progress every 200 ms and, when the transfer ends, says so,
// opens the new file with the desktop's default program and closes itself.

#include <QDialog>
#include <QString>

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include "update/download.h"
#include "update/task_param.h"

class QLabel;
class QProgressBar;
class QTimer;

namespace korvalo {

class MessageBoxes;

// What the self-update does to the world outside its windows; tests replace
// these. Empty members take the program's own behaviour.
struct UpdateHooks {
  // Opens a downloaded file with the desktop's default program for its type.
  std::function<void(const QString& path)> open_file;
  // Ends the program once the updater window has closed.
  std::function<void(QWidget* main_window)> end_program;
  // The program's folder ("" = the folder of the running program) and the
  // user's download folder ("" = the desktop's download location).
  std::string program_folder;
  std::string download_folder;
};

// The window's texts.
inline constexpr const char* kUpdaterCaption = "正在给力更新中...";
inline constexpr const char* kStatusResolving = "正在获取下载地址";
inline constexpr const char* kStatusDownloading = "正在下载...";
inline constexpr const char* kStatusNoLink = "获取下载地址失败";
inline constexpr const char* kStatusBadFileName = "文件名无效，无法下载";
inline constexpr const char* kStatusNoFolder = "没有可写入的目录，无法下载";
inline constexpr const char* kStatusNotStarted = "下载失败";
inline constexpr const char* kDownloadedHere = "新版本已经下载完毕，位置在当前目录，请删除旧版！";
inline constexpr const char* kDownloadFailed = "新版本下载失败，请稍后再试！";

// "新版本已经下载完毕，位置在下载目录 <folder>，请删除旧版！"
QString downloaded_elsewhere_message(const QString& folder);

class UpdaterWindow : public QDialog {
  Q_OBJECT

public:
  // `download` runs the transfer and must outlive the window; the window
  // stops it when it goes (waiting up to a second for its thread).
  UpdaterWindow(MessageBoxes& boxes, Download& download, UpdateHooks hooks, QWidget* owner = nullptr);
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
  UpdateHooks hooks_;
  TaskParam task_;
  std::string target_folder_;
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
