#include "history/history.h"
#include "text/system_path.h"

namespace korvalo {

std::string default_history_path() {
  std::string folder;
  if (const auto data = environment_value("XDG_DATA_HOME"); data && data->starts_with('/')) {
    folder = *data;
  } else {
    folder = environment_value("HOME").value_or("") + "/.local/share";
  }
  return folder + "/korvalo/history.db";
}

}  // namespace korvalo
