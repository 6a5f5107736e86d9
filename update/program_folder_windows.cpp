#include "update/program_folder.h"

#include <windows.h>

#include <filesystem>
#include <string>

namespace korvalo {

std::string program_folder() {
  std::wstring path(MAX_PATH, L'\0');
  while (true) {
    const DWORD length = ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (length == 0) return {};
    if (length < path.size()) {
      path.resize(length);
      break;
    }
    if (path.size() >= 32768) return {};
    path.resize(path.size() * 2);
  }
  const std::u8string folder = std::filesystem::path(path).parent_path().u8string();
  return std::string(folder.begin(), folder.end());
}

// The new version is a setup program, which installs into the programs
// folder by itself: it always goes to the user's Downloads folder.
bool is_users_own_folder(const std::string&) { return false; }

}  // namespace korvalo
