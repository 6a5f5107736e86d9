#include "ui/update_check.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QWidget>

#include "ui/program_state.h"
#include "ui/main_window.h"
#include "ui/message_boxes.h"
#include "update/announcement.h"
#include "update/download.h"
#include "update/page_text.h"
#include "update/update_address.h"

namespace korvalo {

namespace {

void end_program(QWidget* main_window) {
  if (main_window != nullptr) main_window->hide();
  // Queued, so that it also ends a program whose event loop has not started
  // yet (the start-up check runs before it does).
  QMetaObject::invokeMethod(QCoreApplication::instance(), [] { QCoreApplication::exit(0); }, Qt::QueuedConnection);
}

}  // namespace

void check_for_update(QWidget* main_window, MessageBoxes& boxes, const Text& own_version, bool report_up_to_date,
                      const UpdateHooks& hooks) {
  PageFetchLimits limits;
  limits.connect_timeout_ms = 5000;  // offline, the window is not held for long
  limits.total_timeout_ms = 15000;
  const AnnouncementReading reading = read_announcement(read_page_text(announcement_address(), limits), own_version);

  switch (reading.verdict) {
    case UpdateVerdict::unknown:
      // No version to compare: never offer an update for it.
      if (report_up_to_date) boxes.show(QString::fromUtf8(kCheckFailed));
      return;
    case UpdateVerdict::current:
      if (report_up_to_date) boxes.show(QString::fromUtf8(kUpToDate));
      return;
    case UpdateVerdict::available:
      break;
  }
  if (boxes.show(QString::fromUtf8(kUpdateQuestion), true) != Answer::yes) return;
  {
    Download download;  // outlives the window, which stops it when it goes
    UpdaterWindow window(boxes, download, own_version, hooks, main_window);
    window.exec();
  }
  if (hooks.end_program) {
    hooks.end_program(main_window);
  } else {
    end_program(main_window);
  }
}

void check_for_update(MainWindow& main_window, bool report_up_to_date) {
  check_for_update(&main_window, main_window.message_boxes(), main_window.state().current_version,
                   report_up_to_date);
}

}  // namespace korvalo
