#include "update/target_path.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace korvalo {

bool is_plain_file_name(std::string_view name) {
  if (name.empty() || name == "." || name.find("..") != std::string_view::npos) return false;
  for (const char c : name) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '/' || c == '\\' || byte < 0x20 || byte == 0x7F) return false;
  }
  return true;
}

bool has_download_scheme(std::string_view link) {
  for (const std::string_view scheme : {"http://", "https://", "ftp://"}) {
    if (link.size() < scheme.size()) continue;
    bool same = true;
    for (std::size_t i = 0; i < scheme.size() && same; ++i) {
      char c = link[i];
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      same = c == scheme[i];
    }
    if (same) return true;
  }
  return false;
}

bool is_writable_folder(const std::string& folder) {
  if (folder.empty()) return false;
  std::string probe = join_path(folder, ".korvalo-write-test-XXXXXX");
  const int fd = ::mkstemp(probe.data());
  if (fd < 0) return false;
  ::close(fd);
  ::unlink(probe.c_str());
  return true;
}

std::string program_folder() {
  std::error_code error;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return {};
  return self.parent_path().string();
}

std::optional<TargetFolder> choose_target_folder(const std::string& program_folder,
                                                 const std::string& download_folder) {
  if (is_writable_folder(program_folder)) return TargetFolder{program_folder, true};
  if (download_folder.empty()) return std::nullopt;
  std::error_code error;
  std::filesystem::create_directories(download_folder, error);
  if (is_writable_folder(download_folder)) return TargetFolder{download_folder, false};
  return std::nullopt;
}

std::string join_path(const std::string& folder, std::string_view name) {
  std::string path = folder;
  if (path.empty() || path.back() != '/') path.push_back('/');
  path.append(name);
  return path;
}

}  // namespace korvalo
