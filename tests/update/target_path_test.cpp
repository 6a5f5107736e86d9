#include "update/target_path.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "tests/update/temp_folder.h"

namespace korvalo {
namespace {

TEST(PlainFileName, RefusesNamesThatLeaveTheFolder) {
  for (const char* good : {"new.zip", "korvalo 2.1.tar.gz", "新版本.zip", ".hidden"}) {
    EXPECT_TRUE(is_plain_file_name(good)) << good;
  }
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

class TargetFolderTest : public ::testing::Test {
protected:
  void SetUp() override { std::filesystem::create_directories(root_ / "program"); }
  test::TempFolder temp_{"korvalo-target"};
  const std::filesystem::path& root_ = temp_.path();
};

TEST_F(TargetFolderTest, ProgramFolderFirstThenTheDownloadFolder) {
  const std::string program = (root_ / "program").string();
  const std::string downloads = (root_ / "home" / "Downloads").string();

  const auto next_to_program = choose_target_folder(program, downloads);
  ASSERT_TRUE(next_to_program);
  EXPECT_EQ(next_to_program->folder, program);
  EXPECT_TRUE(next_to_program->next_to_program);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(program), {}), 0) << "the probe file stays behind";

  // A program folder that cannot take a file (here: it is a file) sends the
  // download to the download folder, made when missing.
  std::ofstream(root_ / "not-a-folder") << "x";
  const auto elsewhere = choose_target_folder((root_ / "not-a-folder").string(), downloads);
  ASSERT_TRUE(elsewhere);
  EXPECT_EQ(elsewhere->folder, downloads);
  EXPECT_FALSE(elsewhere->next_to_program);
  EXPECT_TRUE(std::filesystem::is_directory(downloads));

  EXPECT_FALSE(choose_target_folder((root_ / "not-a-folder").string(), (root_ / "not-a-folder" / "d").string()));
  EXPECT_FALSE(choose_target_folder("", ""));
}

TEST(JoinPath, PutsOneSlashBetween) {
  EXPECT_EQ(join_path("/opt/k", "a.zip"), "/opt/k/a.zip");
  EXPECT_EQ(join_path("/opt/k/", "a.zip"), "/opt/k/a.zip");
}

}  // namespace
}  // namespace korvalo
