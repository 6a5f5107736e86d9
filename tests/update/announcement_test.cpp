#include "update/announcement.h"

#include <gtest/gtest.h>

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

TEST(ReadAnnouncement, ComparesTheTrimmedTextsExactly) {
  struct Case {
    const char* page;
    UpdateVerdict verdict;
    const char* latest;
  };
  const Case cases[] = {
      {"最新版本： 2.0 -", UpdateVerdict::current, "2.0"},
      {"最新版本：　2.0　-", UpdateVerdict::current, "2.0"},
      {"最新版本：2.0.1-", UpdateVerdict::available, "2.0.1"},
      {"最新版本：2.00-", UpdateVerdict::available, "2.00"},
      {"最新版本：1.9-", UpdateVerdict::available, "1.9"},
      {"最新版本：2.1-beta-", UpdateVerdict::available, "2.1"},
      {"最新版本：2.0\n-", UpdateVerdict::available, "2.0\n"},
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
}

}  // namespace
}  // namespace korvalo
