#pragma once
// What the window tests of the self-update share: an HTTPS file server that
// plays the announcement page, the share page and the new version (its
// certificate trusted through KORVALO_UPDATE_CA_FILE); a fresh folder for the
// program, outside the home folder unless a test makes it the user's own;
// message boxes answered by the seam; recorded hooks.

#include <gtest/gtest.h>

#include <QStringList>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "tests/update/file_server.h"
#include "tests/update/temp_folder.h"
#include "ui/message_boxes.h"
#include "ui/updater_window.h"

namespace korvalo::test {

class UpdateGuiTest : public ::testing::Test {
protected:
  void SetUp() override;
  void TearDown() override;

  // Serves an announcement page (UTF-8) at /announce and points the program
  // at it. The page names /share?id=1&amp;k=2, `file_name` and `sha256`
  // (nothing: the SHA-256 of `file`'s body; "": none); the share page names
  // /files/new.bin, which holds `file`.
  void serve_update(const std::string& version, const std::string& file_name, test::Route file,
                    std::optional<std::string> sha256 = std::nullopt);
  void serve_announcement(const std::string& page_utf8);

  // Dispatches events until `done` holds or `limit_ms` has passed.
  static bool pump_until(const std::function<bool()>& done, int limit_ms = 30000);
  int requests_for(const std::string& path) const;

  UpdateHooks hooks();  // program folder = folder_, download folder = folder_/Downloads
  static std::string read_file(const std::filesystem::path& path);
  static std::string sha256_of(const std::string& bytes);
  // Makes folder_ the home folder, so that the program's folder is the user's own.
  void make_program_folder_own();

  FileServer server_{true};
  MessageBoxes boxes_;
  TempFolder temp_{"korvalo-update-gui"};
  const std::filesystem::path& folder_ = temp_.path();
  QStringList opened_;
  QStringList shown_;
  int ended_ = 0;
  std::optional<std::string> saved_home_;
};

}  // namespace korvalo::test
