#pragma once
// The program-wide state: created at start-up, before the main window, and
// released after it.

#include <memory>
#include <string>
#include <vector>

#include "pool/thread_pool.h"
#include "history/history.h"
#include "text/text.h"
#include "skin/skin.h"
#include "ui/event_pumping.h"

namespace korvalo {

struct ProgramState {
  // The rank history the window records into; none when it could not be
  // opened (`history_error` then says why) or was not asked for. First, so
  // that it outlives the pool's tasks that write into it.
  std::unique_ptr<HistoryStore> history;
  std::string history_error;

  // The pool's waits dispatch the GUI thread's events through this pump; it
  // is made before the pool and outlives it.
  QtMessagePump pump;
  ThreadPool worker_pool{&pump};

  // The site list as last confirmed in the site-list window, CR LF between lines.
  Text site_list_text;
  // The sites of the current (or last) multi-site run. Each run makes a new
  // list; the tasks of a run keep the one they started with.
  std::shared_ptr<const std::vector<Text>> site_list = std::make_shared<const std::vector<Text>>();
  int site_count = 0;
  Text current_version;

  // The skin library loaded from memory and the skin attached to it.
  Skin skin;
};

}  // namespace korvalo
