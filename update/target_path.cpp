/*
 * Checks the names and links the updater accepts, and picks where a new version goes: the
 * program's folder when it is the user's own and writable, else the download folder, created when
 * missing. Writability is tested by creating and removing a probe file.
 */
#include "update/target_path.h"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "text/system_path.h"
#include "update/program_folder.h"

namespace korvalo {

bool is_plain_file_name(std::string_view name) {
  // Any ".." anywhere is refused, so "a..b" fails too.
  if (name.empty() || name == "." || name.find("..") != std::string_view::npos) return false;
  for (const char c : name) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '/' || c == '\\' || byte < 0x20 || byte == 0x7F) return false;
  }
  return true;
}

namespace {

bool has_scheme(std::string_view link, std::string_view scheme) {
  if (link.size() < scheme.size()) return false;
  for (std::size_t i = 0; i < scheme.size(); ++i) {
    char c = link[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != scheme[i]) return false;
  }
  return true;
}

}  // namespace

bool has_download_scheme(std::string_view link) {
  return has_scheme(link, "http://") || has_scheme(link, "https://") || has_scheme(link, "ftp://");
}

bool is_https_link(std::string_view link) { return has_scheme(link, "https://"); }

bool is_writable_folder(const std::string& folder) {
  if (folder.empty()) return false;
  // The steady-clock stamp and this shared atomic counter give each probe a different name, even
  // for calls in the same clock tick.
  static std::atomic<unsigned> counter{0};
  const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
  const std::filesystem::path probe =
      path_of(folder) / (".korvalo-write-test-" + std::to_string(stamp) + "-" + std::to_string(counter++));
  std::error_code error;
  // An existing file of that name is never overwritten or removed; the folder then counts as not
  // writable.
  if (std::filesystem::exists(probe, error)) return false;
  bool made = false;
  {
    std::ofstream out(probe, std::ios::binary);
    made = static_cast<bool>(out);
  }
  std::filesystem::remove(probe, error);
  return made;
}

std::optional<TargetFolder> choose_target_folder(const std::string& program_folder,
                                                 const std::string& download_folder) {
  if (is_users_own_folder(program_folder) && is_writable_folder(program_folder)) {
    return TargetFolder{program_folder, true};
  }
  if (download_folder.empty()) return std::nullopt;
  std::error_code error;
  // The error is ignored here; the writability probe that follows decides.
  std::filesystem::create_directories(path_of(download_folder), error);
  if (is_writable_folder(download_folder)) return TargetFolder{download_folder, false};
  return std::nullopt;
}

std::string join_path(const std::string& folder, std::string_view name) {
  std::string path = folder;
  // An empty folder gives "/name".
  if (path.empty() || path.back() != '/') path.push_back('/');
  path.append(name);
  return path;
}

}  // namespace korvalo
