#pragma once
// One window per user: the first start of the window program holds a lock in
// the settings folder for as long as it runs; a later start leaves a call
// beside the lock and ends, and the first brings its window forward when it
// sees the call. Two windows would both keep the schedule and write over each
// other's settings.
//
// Only files: a lock file (whose holder, once gone, no longer holds it) and a
// call file the first watches for, on every system alike.

#include <QFileSystemWatcher>
#include <QLockFile>
#include <QObject>
#include <QString>
#include <QTimer>

#include <chrono>

namespace korvalo {

class OneWindow : public QObject {
  Q_OBJECT

public:
  // `folder`: the user's settings folder (made when missing).
  explicit OneWindow(const QString& folder);
  ~OneWindow() override;

  enum class Claim {
    first,     // this start keeps the window, and listens for calls
    second,    // another start of this user holds the window
    unlocked,  // the lock could not be taken (the folder cannot be written):
               // the window opens without it
  };
  Claim claim();

  // (second) Asks the first start to bring its window forward; false when it
  // has not taken the call within `patience`.
  bool call_first(std::chrono::milliseconds patience);

  QString lock_path() const { return folder_ + QStringLiteral("/window.lock"); }
  QString call_path() const { return folder_ + QStringLiteral("/window.call"); }

signals:
  // (first) A later start asked for the window.
  void called();

private:
  void look_for_call();

  QString folder_;
  QLockFile lock_;
  bool held_ = false;
  QFileSystemWatcher watcher_;
  QTimer poll_;  // where the folder cannot be watched
};

}  // namespace korvalo
