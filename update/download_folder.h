#pragma once
// The user's download folder, where the self-update puts a new version that
// does not go beside the program.

#include <string>

namespace korvalo {

// The folder as the desktop names it (UTF-8); "" when it cannot be told.
std::string download_folder();

}  // namespace korvalo
