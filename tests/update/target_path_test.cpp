/*
 * Tests the checks that decide where an update file may be written and how it is offered. They
 * cover plain file names, accepted link schemes, whether a folder is the user's own, the choice
 * between the program's folder and the download folder, reading the download folder from
 * user-dirs.dirs, and the install step shown for a file. The folder tests run inside a temporary
 * folder, with HOME and XDG_CONFIG_HOME pointed into it and restored afterwards.
 */
#include "update/target_path.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>

#include <filesystem>
#include <fstream>

#include "tests/update/temp_folder.h"
#include "update/download_folder.h"
#include "update/install_step.h"
#include "update/program_folder.h"

namespace korvalo {
namespace {

TEST(PlainFileName, RefusesNamesThatLeaveTheFolder) {
  for (const char* good : {"new.zip", "korvalo 2.1.tar.gz", "新版本.zip", ".hidden"}) {
    EXPECT_TRUE(is_plain_file_name(good)) << good;
  }
  // Separators of either kind, parent-folder parts, names of only dots, a newline and DEL are all
  // refused, and so is "a..zip".
  for (const char* bad : {"", ".", "..", "../new.zip", "a/b.zip", "/etc/passwd", "a\\b.zip", "a..zip",
                          "new\n.zip", "new.zip\x7F"}) {
    EXPECT_FALSE(is_plain_file_name(bad)) << bad;
  }
}

TEST(DownloadScheme, AcceptsHttpHttpsAndFtpOnly) {
  for (const char* good : {"http://h/f", "HTTPS://h/f", "ftp://h/f"}) EXPECT_TRUE(has_download_scheme(good)) << good;
  for (const char* bad : {"", "file:///etc/passwd", "javascript:alert(1)", "httpx://h", "//h/f", "ftps://h/f",
                          " http://h/f"}) {
    EXPECT_FALSE(has_download_scheme(bad)) << bad;
  }
}

TEST(HttpsLink, IsHttpsOnly) {
  for (const char* good : {"https://h/f", "HTTPS://h/f"}) EXPECT_TRUE(is_https_link(good)) << good;
  for (const char* bad : {"", "http://h/f", "ftp://h/f", "https:/h", " https://h/f", "httpsx://h"}) {
    EXPECT_FALSE(is_https_link(bad)) << bad;
  }
}

// HOME is set to a fresh folder for each test: a program inside it is the
// user's own copy, one outside it was installed for the system.
class TargetFolderTest : public ::testing::Test {
protected:
  void SetUp() override {
    // An unset HOME leaves saved_home_ empty, which TearDown takes as the sign to unset HOME
    // again.
    if (const char* home = std::getenv("HOME")) saved_home_ = home;
    std::filesystem::create_directories(home_ / "korvalo");
    std::filesystem::create_directories(root_ / "opt" / "korvalo");
    setenv("HOME", home_.c_str(), 1);
  }
  void TearDown() override {
    if (saved_home_.empty()) {
      unsetenv("HOME");
    } else {
      setenv("HOME", saved_home_.c_str(), 1);
    }
  }
  test::TempFolder temp_{"korvalo-target"};
  // root_ is a reference into temp_, and home_ is built from it, so temp_ must stay declared
  // before both.
  const std::filesystem::path& root_ = temp_.path();
  const std::filesystem::path home_ = root_ / "home";
  std::string saved_home_;
};

TEST_F(TargetFolderTest, BesideTheProgramOnlyInAFolderOfTheUsersOwn) {
  const std::string own = (home_ / "korvalo").string();
  const std::string installed = (root_ / "opt" / "korvalo").string();  // writable here, yet not the user's
  const std::string downloads = (home_ / "Downloads").string();

  const auto beside = choose_target_folder(own, downloads);
  ASSERT_TRUE(beside);
  EXPECT_EQ(beside->folder, own);
  EXPECT_TRUE(beside->next_to_program);
  // The folder must be empty afterwards, so whatever choose_target_folder writes there to test it
  // is removed again.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(own), {}), 0) << "the probe file stays behind";
  // The download folder is not created when the program's folder is chosen.
  EXPECT_FALSE(std::filesystem::exists(downloads));

  const auto elsewhere = choose_target_folder(installed, downloads);
  ASSERT_TRUE(elsewhere);
  EXPECT_EQ(elsewhere->folder, downloads);
  EXPECT_FALSE(elsewhere->next_to_program);
  EXPECT_TRUE(std::filesystem::is_directory(downloads)) << "made when missing";
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(installed), {}), 0);

  // The home folder's parent, a path that leads out of it, one that is no folder.
  EXPECT_FALSE(is_users_own_folder(root_.string()));
  EXPECT_FALSE(is_users_own_folder((home_ / ".." / "opt" / "korvalo").string()));
  std::ofstream(home_ / "a-file") << "x";
  EXPECT_FALSE(is_users_own_folder((home_ / "a-file").string()));
  EXPECT_FALSE(is_users_own_folder(""));

  // A download folder under a regular file cannot be made, so no target is found.
  EXPECT_FALSE(choose_target_folder(installed, (home_ / "a-file" / "d").string()));
  EXPECT_FALSE(choose_target_folder("", ""));
}

// A folder in the home folder that belongs to someone else (a program run by
// root from a user's folder, or the reverse) is not the user's own.
TEST_F(TargetFolderTest, AFolderOfAnotherUserIsNotTheUsersOwn) {
  if (::getuid() != 0) GTEST_SKIP() << "giving a folder away needs root";
  const std::filesystem::path theirs = home_ / "theirs";
  std::filesystem::create_directories(theirs);
  ASSERT_EQ(::chown(theirs.c_str(), 4242, 4242), 0);
  // Root's own folder still counts as the user's own, so only the changed owner makes the
  // difference.
  EXPECT_TRUE(is_users_own_folder((home_ / "korvalo").string()));
  EXPECT_FALSE(is_users_own_folder(theirs.string()));
  const auto target = choose_target_folder(theirs.string(), (home_ / "Downloads").string());
  ASSERT_TRUE(target);
  EXPECT_FALSE(target->next_to_program);
}

TEST_F(TargetFolderTest, TheDownloadFolderIsTheOneTheDesktopNames) {
  const std::filesystem::path config = root_ / "config";
  std::filesystem::create_directories(config);
  const char* old_config = std::getenv("XDG_CONFIG_HOME");
  const std::string saved_config = old_config != nullptr ? old_config : "";
  setenv("XDG_CONFIG_HOME", config.c_str(), 1);
  struct Case {
    const char* file;  // nullptr: no user-dirs.dirs
    std::string folder;
  };
  // A missing file falls back to HOME/Downloads, and $HOME is expanded only when a slash follows
  // it. An absolute path is taken as written and escaped quotes are unescaped, while a relative
  // path falls back to HOME/Downloads.
  const Case cases[] = {
      {nullptr, (home_ / "Downloads").string()},
      {"# comment\nXDG_DOWNLOAD_DIR=\"$HOME/下载\"\n", (home_ / "下载").string()},
      {"XDG_DESKTOP_DIR=\"$HOME/Desktop\"\nXDG_DOWNLOAD_DIR=\"/data/dl\"\n", "/data/dl"},
      {"XDG_DOWNLOAD_DIR=\"$HOME/my \\\"files\\\"\"\n", (home_ / "my \"files\"").string()},
      {"XDG_DOWNLOAD_DIR=\"relative/dl\"\n", (home_ / "Downloads").string()},
      {"XDG_DOWNLOAD_DIR=\"$HOMEdl\"\n", (home_ / "Downloads").string()},
  };
  for (const Case& c : cases) {
    // Removing a missing file is not an error, so each case starts with no file or with only its
    // own.
    std::filesystem::remove(config / "user-dirs.dirs");
    if (c.file != nullptr) std::ofstream(config / "user-dirs.dirs") << c.file;
    EXPECT_EQ(download_folder(), c.folder) << (c.file ? c.file : "(none)");
  }
  if (old_config != nullptr) {
    setenv("XDG_CONFIG_HOME", saved_config.c_str(), 1);
  } else {
    unsetenv("XDG_CONFIG_HOME");
  }
}

TEST(InstallStep, APackageIsShownWithItsCommandAndAnOwnCopyOffersToRun) {
  EXPECT_TRUE(install_step("/home/u/korvalo/new.bin", true).offer_to_run);
  const InstallStep package = install_step("/home/u/Downloads/korvalo_2.1_amd64.deb", false);
  EXPECT_FALSE(package.offer_to_run);
  EXPECT_EQ(package.command, "sudo apt install '/home/u/Downloads/korvalo_2.1_amd64.deb'");
  // A single quote in the path is closed, escaped and reopened, so the command stays one shell
  // word.
  EXPECT_EQ(install_step("/home/u/Downloads/it's.deb", false).command, "sudo apt install '/home/u/Downloads/it'\\''s.deb'");
  const InstallStep other = install_step("/home/u/Downloads/korvalo.tar.gz", false);
  EXPECT_FALSE(other.offer_to_run);
  EXPECT_EQ(other.command, "");
}

TEST(JoinPath, PutsOneSlashBetween) {
  EXPECT_EQ(join_path("/opt/k", "a.zip"), "/opt/k/a.zip");
  EXPECT_EQ(join_path("/opt/k/", "a.zip"), "/opt/k/a.zip");
}

}  // namespace
}  // namespace korvalo
