#include "update/announcement.h"

#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

namespace korvalo {
namespace {

Text gb(std::string_view utf8) { return utf8_to_ansi(utf8); }

TEST(ValueAfterMarker, TakesTheTextUpToTheFirstTerminatorAfterTheFirstMarker) {
  struct Case {
    const char* page;  // UTF-8, turned into GB18030
    const char* value;
  };
  const Case cases[] = {
      {"<p>最新版本： 2.0 -</p>", " 2.0 "},
      {"最新版本：2.0.1-", "2.0.1"},
      {"最新版本：2.1-beta-", "2.1"},
      {"最新版本：2.5- … 最新版本：3.0-", "2.5"},
      {"最新版本：-2.5-", ""},
      {"最新版本：2.2\r\n-", "2.2\r\n"},
      {"最新版本：2.2", ""},          // no terminator
      {"2.2- 版本：2.3-", ""},        // no marker
      {"-x- 最新版本：2.4", ""},      // the only "-" stands before the marker
      {"", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(value_after_marker(gb(c.page), kLatestVersionMarker, "-"), gb(c.value)) << c.page;
  }
}

TEST(ValueAfterMarker, MatchesOnlyWhereACharacterBegins) {
  // 0x81 takes the marker's first byte as its second: the marker is not there.
  const Text shifted = "\x81" + gb("最新版本：2.2-");
  EXPECT_EQ(value_after_marker(shifted, kLatestVersionMarker, "-"), "");
  // A "-" right after a lead byte belongs to that character and ends nothing.
  const Text lead_dash = gb("最新版本：") + "\x81-2.3-";
  EXPECT_EQ(value_after_marker(lead_dash, kLatestVersionMarker, "-"), "\x81-2.3");
}

TEST(TrimSpaces, RemovesAsciiAndIdeographicSpacesAtTheEndsOnly) {
  EXPECT_EQ(trim_spaces(gb(" 　2.0 　 ")), "2.0");
  EXPECT_EQ(trim_spaces(gb("2 .0")), "2 .0");
  EXPECT_EQ(trim_spaces("\t2.0\r\n"), "\t2.0\r\n");
  EXPECT_EQ(trim_spaces(gb(" 　 ")), "");
  // A1 A1 straddling a character (B0 A1 is one) is no space.
  EXPECT_EQ(trim_spaces("2\xB0\xA1\xA1"), "2\xB0\xA1\xA1");
}

// Only a newer version is an update: an announcement never leads back to an
// older one, and a text that is no version is no update either.
TEST(ReadAnnouncement, OnlyANewerVersionIsAnUpdate) {
  struct Case {
    const char* page;
    UpdateVerdict verdict;
    const char* latest;
  };
  const Case cases[] = {
      {"最新版本： 2.0 -", UpdateVerdict::current, "2.0"},
      {"最新版本：　2.0　-", UpdateVerdict::current, "2.0"},
      {"最新版本：2.00-", UpdateVerdict::current, "2.00"},
      {"最新版本：1.9-", UpdateVerdict::current, "1.9"},
      {"最新版本：1.99.7-", UpdateVerdict::current, "1.99.7"},
      {"最新版本：2.0.1-", UpdateVerdict::available, "2.0.1"},
      {"最新版本：2.1-beta-", UpdateVerdict::available, "2.1"},
      {"最新版本：10.0-", UpdateVerdict::available, "10.0"},
      {"最新版本：v2.1-", UpdateVerdict::unknown, "v2.1"},
      {"最新版本：2..1-", UpdateVerdict::unknown, "2..1"},
      {"最新版本：2.0\n-", UpdateVerdict::unknown, "2.0\n"},
      {"最新版本：-", UpdateVerdict::unknown, ""},
      {"最新版本：   -", UpdateVerdict::unknown, ""},
      {"最新版本：2.1", UpdateVerdict::unknown, ""},
      {"<html>maintenance</html>", UpdateVerdict::unknown, ""},
      {"", UpdateVerdict::unknown, ""},
  };
  for (const Case& c : cases) {
    const AnnouncementReading reading = read_announcement(gb(c.page), "2.0");
    EXPECT_EQ(reading.verdict, c.verdict) << c.page;
    EXPECT_EQ(reading.latest_version, gb(c.latest)) << c.page;
  }
  EXPECT_EQ(read_announcement(gb("最新版本：2.0-"), " 2.0 ").verdict, UpdateVerdict::current);
  EXPECT_EQ(read_announcement(gb("最新版本：2.10-"), "2.9").verdict, UpdateVerdict::available) << "not compared as text";
  EXPECT_EQ(read_announcement(gb("最新版本：2.9-"), "2.10").verdict, UpdateVerdict::current);
}

TEST(AnnouncedSha256, TakesSixtyFourHexDigitsOnly) {
  const std::string digest = "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08";
  std::string upper = digest;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_EQ(announced_sha256(gb("文件名：a.exe- SHA-256： " + digest + " -")), digest);
  EXPECT_EQ(announced_sha256(gb("SHA-256：" + upper + "-")), digest);
  for (const std::string& page : std::vector<std::string>{"文件名：a.exe-", "SHA-256：-", "SHA-256：" + digest.substr(1) + "-",
                                 "SHA-256：" + digest + "0-", "SHA-256：" + digest.substr(1) + "g-",
                                 "SHA-256：" + digest}) {
    EXPECT_EQ(announced_sha256(gb(page)), "") << page;
  }
}

}  // namespace
}  // namespace korvalo
