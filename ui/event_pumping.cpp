#include "ui/event_pumping.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <climits>
#include <cmath>

namespace korvalo {

void process_pending_messages() {
  QCoreApplication::sendPostedEvents();
  QCoreApplication::processEvents(QEventLoop::AllEvents);
}

bool PumpingWaits::delay(std::int64_t ms) {
  if (cancelled_) return false;
  const double scaled = std::max(0.0, std::round(static_cast<double>(ms) * scale_));
  QDeadlineTimer deadline(static_cast<qint64>(std::min(scaled, 9.0e15)), Qt::PreciseTimer);
  // A zero wait still dispatches what is pending, as the timer that fires at
  // once would.
  do {
    const qint64 left = std::clamp<qint64>(deadline.remainingTime(), 0, INT_MAX);
    QEventLoop loop;
    QTimer timer;
    timer.setSingleShot(true);
    timer.setTimerType(Qt::PreciseTimer);
    bool fired = false;
    QObject::connect(&timer, &QTimer::timeout, &loop, [&] {
      fired = true;
      loop.quit();
    });
    timer.start(static_cast<int>(left));
    loops_.push_back(&loop);
    loop.exec();
    loops_.erase(std::find(loops_.begin(), loops_.end(), &loop));
    // Ended by neither its timer nor cancel_all(): the application is
    // quitting, and every later event loop would return at once.
    if (!fired) cancelled_ = true;
    if (cancelled_) return false;
  } while (!deadline.hasExpired());
  return true;
}

void PumpingWaits::cancel_all() {
  cancelled_ = true;
  for (QEventLoop* loop : loops_) loop->quit();
}

QtMessagePump::QtMessagePump() : dispatcher_(QAbstractEventDispatcher::instance(QThread::currentThread())) {}

void QtMessagePump::pump_once() {
  if (woken_.exchange(false)) {
    process_pending_messages();
    return;
  }
  QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
  woken_.store(false);
}

void QtMessagePump::wake() {
  woken_.store(true);
  if (dispatcher_) dispatcher_->wakeUp();
}

}  // namespace korvalo
