#include "ui/one_window.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QSysInfo>
#include <QThread>

namespace korvalo {

OneWindow::OneWindow(const QString& folder) : folder_(folder), lock_(folder + QStringLiteral("/window.lock")) {
  // Held for as long as the window runs: only a holder that has gone (its
  // process no longer there) gives the lock up, never its age.
  lock_.setStaleLockTime(0);
  connect(&watcher_, &QFileSystemWatcher::directoryChanged, this, &OneWindow::look_for_call);
  poll_.setInterval(1000);
  connect(&poll_, &QTimer::timeout, this, &OneWindow::look_for_call);
}

OneWindow::~OneWindow() {
  if (held_) lock_.unlock();
}

OneWindow::Claim OneWindow::claim() {
  QDir().mkpath(folder_);
  if (!lock_.tryLock(0)) {
    if (lock_.error() != QLockFile::LockFailedError) return Claim::unlocked;
    // A lock naming this very process was left by an earlier start whose
    // process id the system has given again (Wine does so after a restart,
    // any system may after a crash and reboot): nobody holds it.
    qint64 pid = 0;
    QString host;
    QString program;
    const bool mine = lock_.getLockInfo(&pid, &host, &program) &&
                      pid == QCoreApplication::applicationPid() &&
                      // the machine by its host name, or on Windows by %COMPUTERNAME%
                      (host == QSysInfo::machineHostName() || host == qEnvironmentVariable("COMPUTERNAME"));
    if (!mine || !lock_.removeStaleLockFile() || !lock_.tryLock(0))
      return lock_.error() == QLockFile::LockFailedError ? Claim::second : Claim::unlocked;
  }
  held_ = true;
  // A call left for a start that has gone is not for this one.
  QFile::remove(call_path());
  if (!watcher_.addPath(folder_)) poll_.start();
  return Claim::first;
}

bool OneWindow::call_first(std::chrono::milliseconds patience) {
  // Written beside and renamed into place: the call appears whole and closed.
  QSaveFile call(call_path());
  if (!call.open(QIODevice::WriteOnly)) return false;
  call.write(QByteArray::number(QCoreApplication::applicationPid()) + '\n');
  if (!call.commit()) return false;
  // The first takes the call by removing it.
  const QDeadlineTimer deadline(patience);
  while (QFile::exists(call_path())) {
    if (deadline.hasExpired()) {
      QFile::remove(call_path());
      return false;
    }
    QThread::msleep(20);
  }
  return true;
}

void OneWindow::look_for_call() {
  if (!QFile::exists(call_path())) return;
  if (!QFile::remove(call_path())) {
    // Still open on its writer's side (a system that keeps open files): soon.
    QTimer::singleShot(100, this, &OneWindow::look_for_call);
    return;
  }
  emit called();
}

}  // namespace korvalo
