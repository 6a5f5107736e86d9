// korvalo-cli.exe, the Windows build, run under Wine against the test engine
// on 127.0.0.1 beside the Linux program: the same keywords give the same CSV,
// byte for byte, and the same summary. make test-windows names the Windows
// program and its runner (KORVALO_WINDOWS_CLI, KORVALO_WINE_RUN); without
// them the test says it was not asked.
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/cli/cli_process.h"
#include "tests/support/result_page.h"
#include "tests/support/test_engine.h"
#include "text/text.h"

namespace korvalo {
namespace {

using test::CliProcess;
using test::Outcome;
using test::read_all;
using test::SearchAnswer;
using test::write_all;
namespace fs = std::filesystem;

// The messages without the clock times they name, and without the CR that
// Windows' C library puts before each LF.
std::string summary(const std::string& messages) {
  std::string out;
  std::size_t start = 0;
  while (start < messages.size()) {
    std::size_t end = messages.find('\n', start);
    end = end == std::string::npos ? messages.size() : end + 1;
    std::string line = messages.substr(start, end - start);
    std::erase(line, '\r');
    if (line.find(" wait until ") == std::string::npos) out += line;
    start = end;
  }
  return out;
}

class WindowsCli : public ::testing::Test {
protected:
  void SetUp() override {
    const char* program = std::getenv("KORVALO_WINDOWS_CLI");
    const char* runner = std::getenv("KORVALO_WINE_RUN");
    if (program == nullptr || runner == nullptr) {
      GTEST_SKIP() << "make test-windows runs this test (KORVALO_WINDOWS_CLI and KORVALO_WINE_RUN are not set)";
    }
    windows_ = {runner, program};
    // A user folder named in Chinese, as the files' paths reach Windows.
    folder_ = fs::temp_directory_path() / ("korvalo-cli-windows-" + std::to_string(::getpid()));
    fs::remove_all(folder_);
    fs::create_directories(folder_ / "张三");
  }
  void TearDown() override {
    if (!folder_.empty()) fs::remove_all(folder_);
  }

  // The same path as a Windows program under Wine names it.
  static std::string on_windows(const fs::path& path) { return "Z:" + path.string(); }

  Outcome run(const std::string& name, const std::vector<std::string>& args, const std::vector<std::string>& program) {
    const fs::path place = folder_ / name;
    fs::create_directories(place);
    CliProcess process(place, args, "", program);
    return process.wait();
  }

  std::vector<std::string> windows_;
  fs::path folder_;
  test::TestEngine engine_;
};

TEST_F(WindowsCli, SameCsvAndSummaryAsOnLinux) {
  engine_.set_page("甲", test::numbered_results(10));
  SearchAnswer verification;
  verification.kind = SearchAnswer::Kind::verification;
  engine_.set_answer(" 乙 ", verification);
  SearchAnswer reset;
  reset.kind = SearchAnswer::Kind::reset;
  engine_.set_answer("丙", reset);
  engine_.set_page("丁,戊", test::numbered_results(10));
  engine_.set_page("𠀀字", test::todays_results(50));
  engine_.set_page("𠀀字", test::todays_results(50, 51), 50);
  // UTF-8 with a byte-order mark and mixed line ends; a character beyond GBK.
  const fs::path keywords = folder_ / "张三" / "关键词.txt";
  write_all(keywords, "\xEF\xBB\xBF甲\r\n 乙 \n\n丙\r丁,戊\n𠀀字\n无结果\n");
  const fs::path sites = folder_ / "张三" / "网站.txt";
  write_all(sites, "www.site3.example\nwww.site57.example\n");

  const std::vector<std::string> common = {"--engine", engine_.host(), "--interval", "0", "--block-wait", "0",
                                           "--retry-wait", "0", "--threads", "2"};
  struct Case {
    const char* name;
    std::vector<std::string> args;  // before the keyword file
    bool to_file;                   // --output into the Chinese-named folder, else standard output
  };
  const std::vector<Case> cases = {
      {"single", {"--site", "www.site3.example", "--landing"}, false},
      {"multi", {"--sites", "SITES", "--encoding", "utf-8"}, true},
  };
  for (const Case& c : cases) {
    std::vector<Outcome> outcomes;
    std::vector<std::string> outputs;
    for (const bool windows : {false, true}) {
      const auto path = [&](const fs::path& p) { return windows ? on_windows(p) : p.string(); };
      const fs::path output = folder_ / "张三" / (std::string(c.name) + (windows ? "-windows.csv" : "-linux.csv"));
      std::vector<std::string> args = common;
      for (const std::string& a : c.args) args.push_back(a == "SITES" ? path(sites) : a);
      if (c.to_file) args.insert(args.end(), {"--output", path(output)});
      args.push_back(path(keywords));
      outcomes.push_back(run(std::string(c.name) + (windows ? "-windows" : "-linux"), args,
                             windows ? windows_ : std::vector<std::string>{KORVALO_CLI_PATH}));
      outputs.push_back(c.to_file ? read_all(output) : outcomes.back().out);
    }
    const Outcome& linux = outcomes[0];
    const Outcome& windows = outcomes[1];
    EXPECT_EQ(linux.status, 0) << c.name << ": " << linux.err;
    EXPECT_EQ(windows.status, linux.status) << c.name << ": " << windows.err;
    ASSERT_FALSE(outputs[0].empty()) << c.name;
    EXPECT_EQ(outputs[1], outputs[0]) << c.name;
    // The summary in UTF-8.
    EXPECT_NE(linux.err.find("拦截 "), std::string::npos) << c.name << ": " << linux.err;
    EXPECT_EQ(summary(windows.err), summary(linux.err)) << c.name;
  }
}

TEST_F(WindowsCli, TellsItsVersion) {
  const Outcome linux = run("version-linux", {"--version"}, {KORVALO_CLI_PATH});
  const Outcome windows = run("version-windows", {"--version"}, windows_);
  EXPECT_EQ(windows.status, 0);
  EXPECT_EQ(windows.out, linux.out);
}

}  // namespace
}  // namespace korvalo
