#pragma once
// Waiting on the GUI thread without blocking it: every wait here is a nested
// event loop that sleeps until an event or its timer arrives, so the window
// repaints and answers clicks (pause, stop, closing the window, a new start)
// while a run waits.

#include <QAbstractEventDispatcher>
#include <QEventLoop>

#include <atomic>
#include <cstdint>
#include <vector>

#include "pool/message_pump.h"

namespace korvalo {

// Dispatches every event queued for the GUI thread, handlers included, then
// returns.
void process_pending_messages();

// The timed waits of one window. cancel_all() ends every wait in progress
// (they may be nested) and makes later ones return at once: the window is
// closing and the run that waits must not go on. A wait ended by the
// application quitting counts as cancelled too.
class PumpingWaits {
public:
  // Waits `ms` milliseconds (none when 0 or less) while dispatching events.
  // Returns false when the waits have been cancelled.
  bool delay(std::int64_t ms);

  void cancel_all();
  bool cancelled() const { return cancelled_; }

  // Test seam: every delay lasts `scale` times as long (1 in the program).
  void set_time_scale(double scale) { scale_ = scale; }
  double time_scale() const { return scale_; }

private:
  std::vector<QEventLoop*> loops_;
  bool cancelled_ = false;
  double scale_ = 1.0;
};

// The pool's pump: dispatches the GUI thread's events, sleeping in the event
// dispatcher until one arrives or a task thread calls wake().
class QtMessagePump : public MessagePump {
public:
  QtMessagePump();  // on the GUI thread, once the application object exists
  void pump_once() override;
  void wake() override;

private:
  QAbstractEventDispatcher* dispatcher_;
  std::atomic<bool> woken_{false};
};

}  // namespace korvalo
