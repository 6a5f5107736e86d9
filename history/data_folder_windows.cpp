#include "history/history.h"
#include "text/system_path.h"

namespace korvalo {

// The user's local (not roaming) application data: a history of a year's
// runs has no place in a profile copied from machine to machine.
std::string default_history_path() {
  std::string folder = environment_value("LOCALAPPDATA").value_or("");
  if (folder.empty()) folder = environment_value("USERPROFILE").value_or("") + "\\AppData\\Local";
  return folder + "\\Korvalo\\history.db";
}

}  // namespace korvalo
