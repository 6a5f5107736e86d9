/*
 * Runs one self-update as a modal dialog. The first show queues created() on the event loop.
 * created() reads the announcement again, checks the link, file name and target folder, fills
 * `task_` and starts `download_`, then refreshes the bar every 200 ms through tick(). The
 * transfer's thread calls on_transfer_event(), which stores the size in an atomic and queues
 * transfer_ended() onto the window's thread. transfer_ended() checks the SHA-256, offers to run
 * the file or shows its folder, and closes the dialog, which returns from exec().
 */
#include "ui/updater_window.h"

#include <QCryptographicHash>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QMetaObject>
#include <QProgressBar>
#include <QTimer>
#include <QUrl>

#include "ui/event_pumping.h"
#include "ui/message_boxes.h"
#include "update/announcement.h"
#include "update/download_folder.h"
#include "update/download_link.h"
#include "update/install_step.h"
#include "update/page_text.h"
#include "update/program_folder.h"
#include "update/progress.h"
#include "update/target_path.h"
#include "update/update_address.h"

namespace korvalo {

QString ready_to_run_message(const QString& path) {
  return QStringLiteral("新版本已经下载完毕并已校验，位置：%1\n现在运行吗？").arg(QDir::toNativeSeparators(path));
}

QString downloaded_package_message(const QString& path, const QString& command) {
  QString text = QStringLiteral("新版本已经下载完毕并已校验，位置：%1").arg(QDir::toNativeSeparators(path));
  if (!command.isEmpty()) text += QStringLiteral("\n安装命令：") + command;
  return text;
}

// An unreadable file gives "", which can never equal `sha256_`, because created() refuses to
// download when the announced value is empty.
std::string file_sha256(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return {};
  QCryptographicHash hash(QCryptographicHash::Sha256);
  if (!hash.addData(&file)) return {};
  return hash.result().toHex().toStdString();
}

UpdaterWindow::UpdaterWindow(MessageBoxes& boxes, Download& download, Text own_version, UpdateHooks hooks,
                             QWidget* owner)
    : QDialog(owner), boxes_(boxes), download_(download), own_version_(std::move(own_version)),
      hooks_(std::move(hooks)) {
  setWindowTitle(QString::fromUtf8(kUpdaterCaption));
  setFixedSize(370, 99);
  move(50, 50);

  progress_bar_ = new QProgressBar(this);
  progress_bar_->setObjectName(QStringLiteral("进度条1"));
  progress_bar_->setGeometry(0, 8, 360, 24);
  progress_bar_->setRange(0, 100);
  progress_bar_->setValue(0);
  progress_bar_->setTextVisible(false);  // the label over it shows the percentage

  percent_label_ = new QLabel(this);
  percent_label_->setObjectName(QStringLiteral("透明标签1"));
  percent_label_->setGeometry(168, 8, 40, 24);
  percent_label_->setAttribute(Qt::WA_TranslucentBackground);
  percent_label_->raise();

  status_label_ = new QLabel(this);
  status_label_->setObjectName(QStringLiteral("标签1"));
  status_label_->setGeometry(112, 40, 160, 24);

  tick_timer_ = new QTimer(this);
  tick_timer_->setObjectName(QStringLiteral("时钟1"));
  connect(tick_timer_, &QTimer::timeout, this, &UpdaterWindow::tick);
}

// The transfer's handler captures `this`, so it is stopped here, before the members it touches are
// destroyed.
UpdaterWindow::~UpdaterWindow() {
  // After this no transfer event reaches the window any more.
  download_.stop();
}

void UpdaterWindow::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // The flag keeps a later show from starting a second download. The zero timer lets the window
  // appear before created() starts its blocking page fetches.
  if (!created_) {
    created_ = true;
    QTimer::singleShot(0, this, &UpdaterWindow::created);
  }
}

void UpdaterWindow::set_status(const char* text) { status_label_->setText(QString::fromUtf8(text)); }

void UpdaterWindow::created() {
  // Set here as well, so a direct call made before the first show keeps showEvent from running
  // created() again.
  created_ = true;
  set_status(kStatusResolving);
  process_pending_messages();  // the status shows while the pages are fetched

  const Text announcement = read_page_text(announcement_address());
  // The announcement is read again here: it must still offer a newer version
  // and say what its file is, or nothing is fetched.
  const UpdateVerdict verdict = read_announcement(announcement, own_version_).verdict;
  if (verdict != UpdateVerdict::available) {
    set_status(verdict == UpdateVerdict::current ? kStatusNotNewer : kStatusNoAnnouncement);
    return;
  }
  // An empty value is refused because file_sha256() also returns "" on a read failure, and that
  // would then pass the check.
  sha256_ = announced_sha256(announcement);
  if (sha256_.empty()) {
    set_status(kStatusNoChecksum);
    return;
  }
  const Text share_page = read_page_text(share_page_address(announcement));
  const Text link = download_link(share_page);
  // The name is converted to UTF-8 before is_plain_file_name() checks it, so a path separator in
  // it is caught before it is joined to the folder.
  const std::string file_name = ansi_to_utf8(announced_file_name(announcement));
  process_pending_messages();

  // Nothing is fetched but over HTTPS, nor written outside the chosen folder.
  if (!is_https_link(link)) {
    set_status(kStatusNoLink);
    return;
  }
  if (!is_plain_file_name(file_name)) {
    set_status(kStatusBadFileName);
    return;
  }
  // A non-empty hook folder replaces the real one, so tests never write into the program's own
  // folder.
  const std::string program = hooks_.program_folder.empty() ? program_folder() : hooks_.program_folder;
  const std::string downloads = hooks_.download_folder.empty() ? download_folder() : hooks_.download_folder;
  const auto folder = choose_target_folder(program, downloads);
  if (!folder) {
    set_status(kStatusNoFolder);
    return;
  }
  // Kept for install_step(), which decides after the transfer whether to offer to run the file.
  next_to_program_ = folder->next_to_program;
  target_path_ = join_path(folder->folder, file_name);

  task_ = TaskParam{};
  task_.task_kind = kTaskKindDownload;
  task_.source_address = link;
  task_.stop_wait_ms = 1000;
  task_.connection_count = 10;
  task_.local_path = target_path_;
  task_.connect_timeout_ms = 5000;
  task_.send_timeout_ms = 5000;
  task_.receive_timeout_ms = 10000;
  task_.receive_block_size = 10240;
  task_.https_only = true;
  task_.ca_file = update_ca_file();
  // The handler runs on the transfer's thread, not the window's.
  task_.event_handler = [this](int kind, std::int64_t arg2, std::int64_t arg3, std::int64_t arg4,
                               std::int64_t arg5) { return on_transfer_event(kind, arg2, arg3, arg4, arg5); };
  // Reset before the start, so tick() works with a size of 0 until the transfer reports the real
  // size.
  total_size_ = 0;
  if (!download_.start_task(task_)) {
    set_status(kStatusNotStarted);
    return;
  }
  tick_timer_->start(200);
  set_status(kStatusDownloading);
}

void UpdaterWindow::tick() {
  const double total = total_size_.load();
  percent_label_->setText(QString::fromStdString(label_text(progress_percent(download_.bytes_done(), total))));
  progress_bar_->setValue(bar_position(progress_percent(download_.bytes_done(), total)));
}

int UpdaterWindow::on_transfer_event(int kind, std::int64_t arg2, std::int64_t arg3, std::int64_t, std::int64_t) {
  // The transfer's thread: only the size is written here; the end is carried
  // over to the window's own thread.
  if (kind == kEventSizeKnown) {
    // An atomic store, because tick() reads this value on the GUI thread at the same time.
    total_size_ = static_cast<double>(arg3);
  } else if (kind == kEventEnded) {
    const bool complete = arg2 == kTransferComplete;
    // With `this` as the context object, Qt drops the queued call if the window has already been
    // destroyed.
    QMetaObject::invokeMethod(this, [this, complete] { transfer_ended(complete); }, Qt::QueuedConnection);
  }
  return 0;
}

void UpdaterWindow::transfer_ended(bool complete) {
  // One last refresh, so the bar shows the final amount before any message box blocks the window.
  tick();
  if (!complete) {
    // A file that did not arrive whole is neither kept nor opened.
    boxes_.show(QString::fromUtf8(kDownloadFailed));
    done(QDialog::Rejected);
    return;
  }
  const QString path = QString::fromStdString(target_path_);
  // Compared as strings, so the announced digits must match the lower-case hex that file_sha256()
  // produces.
  if (file_sha256(path) != sha256_) {
    // Not the file the announcement gives: neither kept nor offered.
    QFile::remove(path);
    boxes_.show(QString::fromUtf8(kChecksumMismatch));
    done(QDialog::Rejected);
    return;
  }
  const InstallStep step = install_step(target_path_, next_to_program_);
  if (step.offer_to_run) {
    if (boxes_.show(ready_to_run_message(path), true) == Answer::yes) {
      if (hooks_.open_file) {
        hooks_.open_file(path);
      } else {
        QDesktopServices::openUrl(QUrl::fromLocalFile(path));
      }
    }
  } else {
    if (hooks_.show_file) {
      hooks_.show_file(path);
    } else {
      QDesktopServices::openUrl(QUrl::fromLocalFile(QFileInfo(path).absolutePath()));
    }
    boxes_.show(downloaded_package_message(path, QString::fromStdString(step.command)));
  }
  // Ends exec() in check_for_update(), which then ends the program.
  done(QDialog::Accepted);
}

}  // namespace korvalo
