#pragma once
// What the rank queries read from the main window while they run: the domain
// box and the landing-page switch. The window updates these copies when the
// user edits the controls, so a read from a worker thread gives the current
// value without touching a widget.

#include <mutex>

#include "query/query_context.h"
#include "text/text.h"

namespace korvalo {

class WindowQueryInputs : public QueryInputs {
public:
  Text domain() const override;
  bool landing_wanted() const override;

  // GUI thread, on every edit of the controls.
  void set_domain(Text domain);
  void set_landing_wanted(bool wanted);

private:
  mutable std::mutex mutex_;
  Text domain_;
  bool landing_wanted_ = true;
};

}  // namespace korvalo
