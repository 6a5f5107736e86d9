#pragma once
// What the pool calls while the GUI thread waits for a task to end.
//
// The pool knows nothing of the window system: the GUI passes a pump that
// runs a nested event loop, so that every handler (pause, stop, closing the
// window, even a new run) can run while add_task waits. Such a handler may
// call back into the pool.

namespace korvalo {

class MessagePump {
public:
  virtual ~MessagePump() = default;

  // GUI thread: dispatches the pending events, sleeping until some arrive or
  // wake() is called. A wake() that comes while pump_once() is not running
  // must make the next pump_once() return without sleeping (keep a flag), or
  // the end of a task could be missed.
  virtual void pump_once() = 0;

  // Any thread: makes a sleeping pump_once() return soon. Must not block and
  // must not call into the pool. The task threads call it when they end.
  virtual void wake() = 0;
};

}  // namespace korvalo
