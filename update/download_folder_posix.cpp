/*
 * Works out the user's download folder on POSIX systems. The home folder comes first, and nothing
 * is returned without one. Then the first XDG_DOWNLOAD_DIR line of user-dirs.dirs is read, from
 * XDG_CONFIG_HOME when that is absolute and from ~/.config otherwise. When no usable line turns
 * up, home + "/Downloads" is the answer.
 */
#include "update/download_folder.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

namespace korvalo {

namespace {

// HOME counts only when it starts with '/'; otherwise the account's home from the password
// database is used.
std::string home_folder() {
  if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/') return home;
  if (const passwd* account = ::getpwuid(::getuid()); account != nullptr && account->pw_dir != nullptr) {
    return account->pw_dir;
  }
  return {};
}

// XDG_DOWNLOAD_DIR="$HOME/…" or "/…" from the user-dirs.dirs file; "" when
// the line is missing or of another form.
std::string configured_folder(const std::string& home) {
  const char* config = std::getenv("XDG_CONFIG_HOME");
  const std::string folder = config != nullptr && config[0] == '/' ? std::string(config) : home + "/.config";
  std::ifstream in(folder + "/user-dirs.dirs");
  std::string line;
  while (std::getline(in, line)) {
    static const std::string key = "XDG_DOWNLOAD_DIR=\"";
    // The value needs its own closing quote, so the line `XDG_DOWNLOAD_DIR="` alone is skipped;
    // `XDG_DOWNLOAD_DIR="$HOME/Dl"` gives the value `$HOME/Dl`.
    if (line.rfind(key, 0) != 0 || line.size() < key.size() + 1 || line.back() != '"') continue;
    std::string value = line.substr(key.size(), line.size() - key.size() - 1);
    // "$HOME" counts only alone or before '/'; "$HOMEX/a" falls to the next test and gives "". The
    // first matching line ends the search either way.
    if (value.rfind("$HOME", 0) == 0 && (value.size() == 5 || value[5] == '/')) {
      value = home + value.substr(5);
    } else if (value.empty() || value[0] != '/') {
      return {};
    }
    // The file is written with shell quoting: \" \$ \` \\ stand for the character.
    std::string plain;
    for (std::size_t i = 0; i < value.size(); ++i) {
      // A backslash that ends the value is kept as it is.
      if (value[i] == '\\' && i + 1 < value.size()) ++i;
      plain.push_back(value[i]);
    }
    return plain;
  }
  return {};
}

}  // namespace

std::string download_folder() {
  const std::string home = home_folder();
  if (home.empty()) return {};
  const std::string configured = configured_folder(home);
  return configured.empty() ? home + "/Downloads" : configured;
}

}  // namespace korvalo
