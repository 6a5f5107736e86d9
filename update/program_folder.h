#pragma once
// The running program's own folder, and whether the self-update may put a new
// version beside the program. Paths are UTF-8.

#include <string>

namespace korvalo {

// The folder of the running program's own file, "" when it cannot be told.
std::string program_folder();

// Whether a new version may be downloaded into `folder`, the program's own:
// only when it is a folder of the user's own (a copy the user unpacked or
// built in their home folder, and owns), never when the program is installed
// for the system (from a package or a setup program), whoever runs it, root
// included. False for "".
bool is_users_own_folder(const std::string& folder);

}  // namespace korvalo
