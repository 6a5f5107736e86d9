#include "update/program_folder.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace korvalo {

namespace {

// $HOME when it is an absolute path, else the account's home folder.
std::filesystem::path home_folder() {
  if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/') return home;
  if (const passwd* account = ::getpwuid(::getuid()); account != nullptr && account->pw_dir != nullptr) {
    return account->pw_dir;
  }
  return {};
}

}  // namespace

std::string program_folder() {
  std::error_code error;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return {};
  return self.parent_path().string();
}

bool is_users_own_folder(const std::string& folder) {
  if (folder.empty()) return false;
  std::error_code error;
  const std::filesystem::path place = std::filesystem::canonical(folder, error);
  if (error) return false;
  const std::filesystem::path home_path = home_folder();
  if (home_path.empty()) return false;
  const std::filesystem::path home = std::filesystem::canonical(home_path, error);
  if (error || home == "/") return false;
  // Inside the home folder (or the home folder itself)…
  const std::filesystem::path inside = place.lexically_relative(home);
  if (inside.empty() || *inside.begin() == "..") return false;
  // …and the real user's: a program run by root from another user's folder
  // does not write there either.
  struct stat status {};
  return ::stat(place.c_str(), &status) == 0 && S_ISDIR(status.st_mode) && status.st_uid == ::getuid();
}

}  // namespace korvalo
