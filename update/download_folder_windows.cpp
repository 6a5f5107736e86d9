#include "update/download_folder.h"

#include <windows.h>
#include <objbase.h>
#include <shlobj.h>

#include <filesystem>

namespace korvalo {

namespace {

// FOLDERID_Downloads, written out so that no import library of GUIDs is needed.
constexpr GUID kDownloadsFolder = {0x374DE290, 0x123F, 0x4565, {0x91, 0x64, 0x39, 0xC4, 0x92, 0x5E, 0x46, 0x7B}};

}  // namespace

// Needs shell32 (SHGetKnownFolderPath) and ole32 (CoTaskMemFree).
std::string download_folder() {
  PWSTR path = nullptr;
  std::string folder;
  if (SUCCEEDED(::SHGetKnownFolderPath(kDownloadsFolder, KF_FLAG_CREATE, nullptr, &path)) && path != nullptr) {
    const std::u8string utf8 = std::filesystem::path(path).u8string();
    folder.assign(utf8.begin(), utf8.end());
  }
  ::CoTaskMemFree(path);
  return folder;
}

}  // namespace korvalo
