/*
 * Each accessor takes the one mutex, so the GUI thread's edits and a worker thread's reads never
 * overlap; domain() hands back its own copy of the text.
 */
#include "ui/window_query_inputs.h"

namespace korvalo {

Text WindowQueryInputs::domain() const {
  std::lock_guard lock(mutex_);
  return domain_;
}

bool WindowQueryInputs::landing_wanted() const {
  std::lock_guard lock(mutex_);
  return landing_wanted_;
}

void WindowQueryInputs::set_domain(Text domain) {
  std::lock_guard lock(mutex_);
  domain_ = std::move(domain);
}

void WindowQueryInputs::set_landing_wanted(bool wanted) {
  std::lock_guard lock(mutex_);
  landing_wanted_ = wanted;
}

}  // namespace korvalo
