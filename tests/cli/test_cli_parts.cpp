// The command line's own parts: options, keyword files, counters.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/keyword_file.h"
#include "cli/options.h"
#include "cli/progress.h"

namespace korvalo::cli {
namespace {

TEST(CliOptions, AcceptsTheDocumentedLine) {
  const auto r = parse_options({"--site", "example.com", "--threads", "8", "--interval=0", "--smart-wait", "50:3",
                                "--no-landing", "--output", "out.csv", "--encoding", "utf-8", "--engine",
                                "127.0.0.1:8080", "keywords.txt"});
  ASSERT_EQ(r.error, "");
  const Options& o = r.options;
  EXPECT_EQ(o.site, "example.com");
  EXPECT_EQ(o.threads, 8);
  EXPECT_EQ(o.interval_ms, 0);
  EXPECT_TRUE(o.smart_wait);
  EXPECT_EQ(o.smart_block, 50);
  EXPECT_EQ(o.smart_minutes, 3);
  EXPECT_FALSE(o.landing);
  EXPECT_EQ(o.output, "out.csv");
  EXPECT_EQ(o.encoding, OutputEncoding::utf8);
  EXPECT_EQ(o.engine, "127.0.0.1:8080");
  EXPECT_EQ(o.keyword_file, "keywords.txt");
  EXPECT_FALSE(o.multi_site());

  const auto defaults = parse_options({"--sites", "sites.txt", "-"});
  ASSERT_EQ(defaults.error, "");
  EXPECT_TRUE(defaults.options.multi_site());
  EXPECT_EQ(defaults.options.keyword_file, "-");
  EXPECT_EQ(defaults.options.threads, 1);
  EXPECT_EQ(defaults.options.interval_ms, 300);
  EXPECT_FALSE(defaults.options.smart_wait);
  EXPECT_TRUE(defaults.options.landing);
  EXPECT_EQ(defaults.options.encoding, OutputEncoding::gbk);
  EXPECT_EQ(defaults.options.depth, 100);
  EXPECT_FALSE(defaults.options.classic_request);

  const auto request = parse_options({"--site", "a.com", "--depth", "1000", "--classic-request", "--engine",
                                      "https://engine.example:8443/", "k"});
  ASSERT_EQ(request.error, "");
  EXPECT_EQ(request.options.depth, 1000);
  EXPECT_TRUE(request.options.classic_request);
  EXPECT_EQ(request.options.engine, "https://engine.example:8443/");
}

TEST(CliOptions, UsageErrorsNameTheProblem) {
  struct Case {
    std::vector<std::string> args;
    std::string names;  // a piece of the message
  };
  const std::vector<Case> cases = {
      {{"--site", "a.com"}, "KEYWORD_FILE"},
      {{"--bogus", "--site", "a.com", "k"}, "--bogus"},
      {{"k"}, "--site"},
      {{"--site", "a.com", "--sites", "s", "k"}, "--site"},
      {{"--site", "a.com", "--threads", "0", "k"}, "--threads"},
      {{"--site", "a.com", "--threads", "4x", "k"}, "4x"},
      {{"--site", "a.com", "--interval", "-5", "k"}, "--interval"},
      {{"--site", "a.com", "--smart-wait", "50", "k"}, "--smart-wait"},
      {{"--site", "a.com", "--smart-wait", "0:3", "k"}, "--smart-wait"},
      {{"--site", "a.com", "--encoding", "latin1", "k"}, "latin1"},
      {{"--site", "a.com", "--engine", "http://x/a", "k"}, "--engine"},
      {{"--site", "a.com", "--engine", "ftp://x", "k"}, "--engine"},
      {{"--site", "a.com", "--depth", "0", "k"}, "--depth"},
      {{"--site", "a.com", "--depth", "1001", "k"}, "--depth"},
      {{"--classic-request=1", "--site", "a.com", "k"}, "--classic-request"},
      {{"--site", "a.com", "k", "k2"}, "k2"},
      {{"--site"}, "--site"},
      {{"--landing=yes", "--site", "a.com", "k"}, "--landing"},
  };
  for (const auto& c : cases) {
    const auto r = parse_options(c.args);
    EXPECT_NE(r.error.find(c.names), std::string::npos) << "args[0]=" << c.args[0] << " error: " << r.error;
  }
}

TEST(CliKeywordFile, DecodesAndSplitsLikeTheKeywordBox) {
  // 中 in UTF-8 and in GB18030.
  const std::string zhong_utf8 = "\xE4\xB8\xAD";
  const std::string zhong_gb = "\xD6\xD0";
  struct Case {
    std::string file;
    std::vector<Text> rows;
  };
  const std::vector<Case> cases = {
      {"a\nb\n", {"a", "b"}},
      {"a\r\nb\r\n", {"a", "b"}},
      {"a\rb", {"a", "b"}},
      {"\xEF\xBB\xBF" + zhong_utf8 + "\n", {zhong_gb}},
      {zhong_utf8 + " x\n\n   \nb", {zhong_gb + " x", "b"}},
      {zhong_gb + "\r\n" + zhong_gb, {zhong_gb, zhong_gb}},  // not UTF-8: taken as GB18030
      {"", {}},
      {"  a \n b  ", {"a ", " b"}},
  };
  for (const auto& c : cases) EXPECT_EQ(keywords_from_file(c.file), c.rows) << c.file;

  // Sites keep their spaces, but blank lines are no sites.
  EXPECT_EQ(sites_from_file("a.com \n\n\t\n b.com\n\n"), (std::vector<Text>{"a.com ", " b.com"}));
}

TEST(CliKeywordFile, LineEndsBecomeCrLf) {
  EXPECT_EQ(normalise_line_ends("a\nb\rc\r\nd\n\r"), "a\r\nb\r\nc\r\nd\r\n\r\n");
}

TEST(CliProgress, DescribesRateAndTimeLeft) {
  EXPECT_EQ(Progress::describe(50, 100, 10.0), "50/100 keywords, 5.0/s, 00:00:10 left");
  EXPECT_EQ(Progress::describe(0, 100, 0.0), "0/100 keywords, 0.0/s, --:--:-- left");
}

}  // namespace
}  // namespace korvalo::cli
