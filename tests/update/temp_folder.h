#pragma once
// A fresh folder under the system's temporary folder, unique to the call (so
// that test runs side by side never share one), removed with its contents.

#include <filesystem>
#include <string>

namespace korvalo::test {

class TempFolder {
public:
  explicit TempFolder(const std::string& prefix = "korvalo-update");
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::filesystem::path& path() const { return path_; }

private:
  std::filesystem::path path_;
};

}  // namespace korvalo::test
