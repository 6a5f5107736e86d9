#include "update/download_folder.h"

#include <windows.h>
#include <knownfolders.h>
#include <objbase.h>
#include <shlobj.h>

#include <filesystem>

namespace korvalo {

std::string download_folder() {
  PWSTR path = nullptr;
  std::string folder;
  if (SUCCEEDED(::SHGetKnownFolderPath(FOLDERID_Downloads, KF_FLAG_CREATE, nullptr, &path)) && path != nullptr) {
    const std::u8string utf8 = std::filesystem::path(path).u8string();
    folder.assign(utf8.begin(), utf8.end());
  }
  ::CoTaskMemFree(path);
  return folder;
}

}  // namespace korvalo
