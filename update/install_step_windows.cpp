#include "update/install_step.h"

namespace korvalo {

// The new version is a setup program: it installs itself once the user runs it.
InstallStep install_step(const std::string&, bool) {
  InstallStep step;
  step.offer_to_run = true;
  return step;
}

}  // namespace korvalo
