/*
 * Tests that pull update details out of a GB18030 share page: the share address after its marker
 * with each "&amp;" turned back into "&", the "dlink" value cut from the page's escaped JSON and
 * unescaped, and the announced file name. As in the other tests, texts are written as UTF-8 and
 * turned into GB18030 by gb.
 */
#include "update/download_link.h"

#include <gtest/gtest.h>

namespace korvalo {
namespace {

Text gb(std::string_view utf8) { return utf8_to_ansi(utf8); }

TEST(SharePageAddress, ReplacesEveryEscapedAmpersand) {
  EXPECT_EQ(share_page_address(gb("下载地址：http://pan.example/s?a=1&amp;b=2&amp;c=3-文件名：x.zip-")),
            "http://pan.example/s?a=1&b=2&c=3");
  // "&AMP;" stays as it is, so the replacement is case sensitive, and "&amp;amp;" becomes "&amp;",
  // so text already replaced is not scanned again; the address still ends at the first "-".
  EXPECT_EQ(share_page_address(gb("下载地址：http://h/?a&AMP;b&amp;amp;c-")), "http://h/?a&AMP;b&amp;c");
  // Without the download-address marker the result is empty, even when other markers are present.
  EXPECT_EQ(share_page_address(gb("文件名：x.zip-")), "");
}

TEST(UnescapeDownloadLink, TurnsEscapedSlashesBackIntoSlashes) {
  struct Case {
    const char* link;
    const char* plain;
  };
  // The links are raw strings, so every backslash stands literally: "\\/" (two backslashes and a
  // slash) turns into "/", while the single-backslash forms in the fifth row stay unchanged.
  const Case cases[] = {
      {R"(http:\\/\\/d.example\\/f\\/new.zip?x=1)", "http://d.example/f/new.zip?x=1"},
      {R"(d.example\\/f\\/new.zip)", "d.example/f/new.zip"},  // no \\/\\/: stage two still runs
      {R"(a\\/\\/b\\/\\/c)", "a//b//c"},
      {R"(a\\\\/b)", "a/b"},  // each replacement can complete another \\/ before it
      {R"(a\/b\\b/)", R"(a\/b\\b/)"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(unescape_download_link(c.link), c.plain) << c.link;
}

TEST(DownloadLink, IsCutFromTheSharePagesEscapedJson) {
  // The JSON sits inside a JavaScript string, so its quotes appear as \" and its slashes as \\/;
  // the value after \"dlink\":\" is taken and then unescaped.
  const Text page =
      R"(<script>var yunData = JSON.parse("{\"size\":\"123\",\"dlink\":\"https:\\/\\/d.example\\/file\\/new.zip?sign=ab&t=1\",\"md5\":\"0\"}");</script>)";
  EXPECT_EQ(download_link(page), "https://d.example/file/new.zip?sign=ab&t=1");
  EXPECT_EQ(download_link(R"({"dlink":"http://plain"})"), "");  // not the escaped form
  // A value with no closing \" yields nothing rather than the rest of the page.
  EXPECT_EQ(download_link(R"(\"dlink\":\"http:\\/\\/unterminated)"), "");
}

TEST(AnnouncedFileName, IsTheValueAfterItsMarker) {
  EXPECT_EQ(announced_file_name(gb("最新版本：2.1-文件名：新版本.zip-")), gb("新版本.zip"));
  EXPECT_EQ(announced_file_name(gb("最新版本：2.1-")), "");
}

}  // namespace
}  // namespace korvalo
