#pragma once
// Where a downloaded new version may go, and which names and links the
// updater accepts. Paths here are file-system paths (UTF-8 bytes).

#include <optional>
#include <string>
#include <string_view>

namespace korvalo {

// A name that stays inside the folder it is put in: not empty, neither "." nor
// "..", no "..", no "/" or "\", no control characters.
bool is_plain_file_name(std::string_view name);

// True for links that begin with "http://", "https://" or "ftp://" (letter
// case ignored): the schemes the downloader fetches.
bool has_download_scheme(std::string_view link);

// True for links that begin with "https://" (letter case ignored): the only
// scheme the self-update fetches.
bool is_https_link(std::string_view link);

// True when a file can be created in `folder` (tried with a probe file that is
// removed again).
bool is_writable_folder(const std::string& folder);

struct TargetFolder {
  std::string folder;
  bool next_to_program = false;
};

// The program's folder when it is the user's own (is_users_own_folder) and
// writable, so that a program installed for the system never writes beside
// itself, even run by root; else `download_folder`, made when missing, when
// that is writable; else nothing.
std::optional<TargetFolder> choose_target_folder(const std::string& program_folder,
                                                 const std::string& download_folder);

// `folder` and `name` joined with one "/".
std::string join_path(const std::string& folder, std::string_view name);

}  // namespace korvalo
