// korvalo-cli run as a process against the test engine: the bytes it writes,
// its messages and its exit status.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <sstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "text/text.h"
#include "tests/support/result_page.h"
#include "tests/cli/cli_process.h"
#include "tests/support/test_engine.h"
#include "tests/support/test_proxy.h"

namespace korvalo {
namespace {

using test::SearchAnswer;
using test::TestEngine;
namespace fs = std::filesystem;

const std::string kBanner = "--由BrennikKorvalo生成，https://korvalo.example.org/\r\n\r\n";

using test::CliProcess;
using test::Outcome;
using test::read_all;
using test::write_all;

class CliEndToEnd : public ::testing::Test {
protected:
  void SetUp() override {
    folder_ = fs::temp_directory_path() / ("korvalo-cli-" + std::to_string(::getpid()) + "-" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(folder_);
    fs::create_directories(folder_);
  }
  void TearDown() override { fs::remove_all(folder_); }

  fs::path file(const std::string& name, const std::string& bytes) {
    const fs::path p = folder_ / name;
    write_all(p, bytes);
    return p;
  }

  Outcome run(std::vector<std::string> args, const std::string& input = "") {
    CliProcess process(folder_, args, input);
    return process.wait();
  }

  std::vector<std::string> base_args() {
    return {"--engine", engine_.host(), "--interval", "0", "--block-wait", "0", "--retry-wait", "0"};
  }

  fs::path folder_;
  TestEngine engine_;
};

SearchAnswer verification() {
  SearchAnswer a;
  a.kind = SearchAnswer::Kind::verification;
  return a;
}

TEST_F(CliEndToEnd, SingleSiteBytesWithAndWithoutLanding) {
  engine_.set_page("甲", test::numbered_results(10));
  engine_.set_answer(" 乙 ", verification());
  engine_.set_page("丙,丁", test::numbered_results(10));
  // UTF-8 with a byte-order mark and mixed line ends; blank lines go, spaces
  // inside the list stay as the keyword box keeps them.
  const fs::path keywords = file("k.txt", "\xEF\xBB\xBF甲\r\n 乙 \n\n丙,丁\r");

  struct Case {
    const char* switch_;
    std::string landing;
  };
  for (const Case& c : {Case{"--landing", "http://www.site3.example/landing"}, Case{"--no-landing", " "}}) {
    std::vector<std::string> args = base_args();
    for (const char* a : {"--site", "www.site3.example", "--threads", "2", c.switch_}) args.push_back(a);
    args.push_back(keywords.string());
    const Outcome o = run(args);
    EXPECT_EQ(o.status, 0) << o.err;
    const std::string expected = kBanner + "序号,关键词,排名,URL\r\n1,甲,3," + c.landing + "\r\n2, 乙 ,拦截, \r\n3,\"丙,丁\",3," +
                                 c.landing;
    EXPECT_EQ(o.out, utf8_to_ansi(expected)) << c.switch_;
    EXPECT_NE(o.err.find("TOP1 0, TOP3 2"), std::string::npos) << o.err;
    EXPECT_NE(o.err.find("1 of 3 keywords got no result page"), std::string::npos) << o.err;
    EXPECT_NE(o.err.find("ranked 2, not ranked 0, 拦截 1, 失败 0"), std::string::npos) << o.err;
  }
  // Landing off asks the engine for no landing page at all.
  EXPECT_EQ(engine_.landing_requests().size(), 2u);
}

TEST_F(CliEndToEnd, MultiSiteBytesFromGbkFilesInUtf8) {
  engine_.set_page("甲", test::numbered_results(10));
  engine_.set_answer("乙", verification());
  const fs::path keywords = file("k.txt", utf8_to_ansi("甲\r\n乙\r\n"));
  const fs::path sites = file("s.txt", "www.site2.example\n\nwww.site5.example\n \n");
  const fs::path output = folder_ / "out.csv";

  std::vector<std::string> args = base_args();
  args.insert(args.end(), {"--sites", sites.string(), "--encoding", "utf-8", "--output", output.string(),
                           keywords.string()});
  const Outcome o = run(args);
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.out, "");
  EXPECT_EQ(read_all(output), kBanner + "序号,关键词,www.site2.example,www.site5.example,\r\n1,甲,2,5,\r\n2,乙,拦截,拦截,\r\n");
}

// Today's page, with the site on the second page of results: found there
// within the default depth (its landing address from `mu`), not asked with
// a smaller one.
TEST_F(CliEndToEnd, TodaysPagesToTheDepth) {
  engine_.set_page("甲", test::todays_results(50));
  engine_.set_page("甲", test::todays_results(50, 51), 50);
  const fs::path keywords = file("k.txt", "甲\n");
  for (const char* depth : {"100", "50"}) {
    std::vector<std::string> args = base_args();
    for (const char* a : {"--site", "www.site57.example", "--encoding", "utf-8", "--depth", depth}) args.push_back(a);
    args.push_back(keywords.string());
    const Outcome o = run(args);
    EXPECT_EQ(o.status, 0) << o.err;
    const std::string row = depth == std::string("100") ? "1,甲,57,http://www.site57.example/page" : "1,甲,-, ";
    EXPECT_EQ(o.out, kBanner + "序号,关键词,排名,URL\r\n" + row) << depth;
  }
  EXPECT_EQ(engine_.search_requests().size(), 3u);
  EXPECT_TRUE(engine_.landing_requests().empty());
}

TEST_F(CliEndToEnd, KeywordsFromStandardInput) {
  engine_.set_page("甲", test::numbered_results(10));
  std::vector<std::string> args = base_args();
  for (const char* a : {"--site", "www.site1.example", "--no-landing", "--encoding", "utf-8", "-"}) args.push_back(a);
  const Outcome o = run(args, "甲\n");
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.out, kBanner + "序号,关键词,排名,URL\r\n1,甲,1, ");
}

TEST_F(CliEndToEnd, AnEngineThatBlocksEveryKeywordEndsWithStatus3) {
  engine_.set_default_answer(verification());
  const fs::path keywords = file("k.txt", "a\nb\nc\n");
  std::vector<std::string> args = base_args();
  args.insert(args.end(), {"--site", "x.example", keywords.string()});
  Outcome o = run(args);
  EXPECT_EQ(o.status, 3);
  EXPECT_NE(o.err.find("3 of 3 keywords got no result page"), std::string::npos) << o.err;
  EXPECT_EQ(o.out, utf8_to_ansi(kBanner + "序号,关键词,排名,URL\r\n1,a,拦截, \r\n2,b,拦截, \r\n3,c,拦截, "));
  // The first answer and two more per keyword, none of them "not ranked".
  EXPECT_EQ(engine_.search_requests().size(), 9u);
  EXPECT_NE(o.err.find("ranked 0, not ranked 0, 拦截 3, 失败 0"), std::string::npos) << o.err;

  // Nothing listening at all.
  args = {"--engine", "127.0.0.1:1", "--interval", "0", "--retry-wait", "0", "--site", "x.example", keywords.string()};
  o = run(args);
  EXPECT_EQ(o.status, 3) << o.err;
  EXPECT_EQ(o.out, utf8_to_ansi(kBanner + "序号,关键词,排名,URL\r\n1,a,失败, \r\n2,b,失败, \r\n3,c,失败, "));
}

TEST_F(CliEndToEnd, UsageErrorsExitWith2AndNameTheProblem) {
  const fs::path keywords = file("k.txt", "a\n");
  struct Case {
    std::vector<std::string> args;
    std::string named;
  };
  const std::vector<Case> cases = {
      {{"--site", "a.com", (folder_ / "missing.txt").string()}, "missing.txt"},
      {{"--sites", (folder_ / "nosites.txt").string(), keywords.string()}, "nosites.txt"},
      {{"--frobnicate", "--site", "a.com", keywords.string()}, "--frobnicate"},
      {{"--site", "a.com", "--threads", "many", keywords.string()}, "many"},
      {{"--site", "a.com", "--depth", "2000", keywords.string()}, "--depth"},
      {{"--site", "a.com", "--engine", "gopher://x", keywords.string()}, "--engine"},
      {{"--site", "a.com", "--search-engine", "google", keywords.string()}, "--search-engine"},
      {{"--sites", file("empty.txt", "\r\n \r\n").string(), keywords.string()}, "no site"},
      // Checked before the first query, not after the whole batch.
      {{"--site", "a.com", "--output", (folder_ / "no" / "such" / "x.csv").string(), keywords.string()}, "x.csv"},
      {{"--site", "a.com", "--output", folder_.string(), keywords.string()}, folder_.string()},
      // A binary file given by mistake, not its text up to the first NUL.
      {{"--site", "a.com", file("binary.bin", std::string("a\nb\0c\n", 6)).string()}, "binary.bin"},
  };
  for (const Case& c : cases) {
    const Outcome o = run(c.args);
    EXPECT_EQ(o.status, 2) << c.named;
    EXPECT_NE(o.err.find(c.named), std::string::npos) << o.err;
    EXPECT_EQ(o.err.find('\n'), o.err.size() - 1) << "one line: " << o.err;
    EXPECT_EQ(o.out, "");
  }
  EXPECT_TRUE(engine_.requests().empty());
}

TEST_F(CliEndToEnd, OutputReplacesAnOldFileWhole) {
  engine_.set_page("甲", test::numbered_results(10));
  const fs::path keywords = file("k.txt", "甲\n");
  const fs::path output = file("out.csv", std::string(100000, 'x'));
  std::vector<std::string> args = base_args();
  args.insert(args.end(), {"--site", "www.site1.example", "--no-landing", "--encoding", "utf-8", "--output",
                           output.string(), keywords.string()});
  const Outcome o = run(args);
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(read_all(output), kBanner + "序号,关键词,排名,URL\r\n1,甲,1, ");
  // Nothing is left beside it: the temporary file was renamed into place.
  for (const auto& entry : fs::directory_iterator(folder_)) {
    EXPECT_EQ(entry.path().filename().string().find(".out.csv"), std::string::npos) << entry.path();
  }
}

// --output onto what is not a plain file: the bytes go where the name leads,
// and what stands at the name stays what it was.
TEST_F(CliEndToEnd, OutputOntoALinkAPipeOrStandardOutput) {
  engine_.set_page("甲", test::numbered_results(10));
  const fs::path keywords = file("k.txt", "甲\n");
  const std::string csv = kBanner + "序号,关键词,排名,URL\r\n1,甲,1, ";
  const auto run_to = [&](const std::string& output) {
    std::vector<std::string> args = base_args();
    args.insert(args.end(), {"--site", "www.site1.example", "--no-landing", "--encoding", "utf-8", "--output", output,
                             keywords.string()});
    return run(args);
  };

  fs::create_directories(folder_ / "share");
  const fs::path real = file("share/ranks.csv", std::string(5000, 'x'));
  fs::create_symlink("share/ranks.csv", folder_ / "link.csv");
  Outcome o = run_to((folder_ / "link.csv").string());
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_TRUE(fs::is_symlink(folder_ / "link.csv"));
  EXPECT_EQ(read_all(real), csv);

  // A reader on a named pipe gets the whole file; it is opened only once the
  // run is over, so the reader is let go if the program never opens it.
  // (Through a second name: the first may have been replaced.)
  const fs::path pipe = folder_ / "pipe";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  fs::create_hard_link(pipe, folder_ / "share" / "pipe");
  auto reader = std::async(std::launch::async, [&] { return read_all(pipe); });
  o = run_to(pipe.string());
  while (reader.wait_for(std::chrono::milliseconds(200)) != std::future_status::ready) {
    const int writer = ::open((folder_ / "share" / "pipe").c_str(), O_WRONLY | O_NONBLOCK);
    if (writer >= 0) ::close(writer);
  }
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(reader.get(), csv);
  EXPECT_TRUE(fs::is_fifo(pipe));

  o = run_to("-");
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.out, csv);
  EXPECT_FALSE(fs::exists(folder_ / "-"));

  // Nothing was left beside the files written.
  for (const fs::path& folder : {folder_, folder_ / "share"}) {
    for (const auto& entry : fs::directory_iterator(folder)) {
      EXPECT_NE(entry.path().filename().string()[0], '.') << entry.path();
    }
  }
}

// The usual way to keep only the history of a scheduled run: a character
// device (made here in the test's folder, as /dev/null is) stays a device.
TEST_F(CliEndToEnd, OutputOntoADeviceLeavesTheDevice) {
  if (::geteuid() != 0) GTEST_SKIP() << "making a device needs root";
  engine_.set_page("甲", test::numbered_results(10));
  const fs::path keywords = file("k.txt", "甲\n");
  const fs::path device = folder_ / "null";
  ASSERT_EQ(::mknod(device.c_str(), S_IFCHR | 0666, ::makedev(1, 3)), 0);
  std::vector<std::string> args = base_args();
  args.insert(args.end(), {"--site", "www.site1.example", "--output", device.string(), keywords.string()});
  const Outcome o = run(args);
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_TRUE(fs::is_character_file(device));
  EXPECT_EQ(std::distance(fs::directory_iterator(folder_), fs::directory_iterator()), 5)
      << "k.txt, null and the program's standard streams";
  EXPECT_TRUE(fs::is_character_file("/dev/null"));
}

TEST_F(CliEndToEnd, Utf16KeywordFileIsRead) {
  engine_.set_page("甲", test::numbered_results(10));
  // UTF-16 little-endian with its byte-order mark: "甲\r\n".
  const fs::path keywords = file("k16.txt", std::string("\xFF\xFE\x32\x75\r\0\n\0", 8));
  std::vector<std::string> args = base_args();
  for (const char* a : {"--site", "www.site1.example", "--no-landing", "--encoding", "utf-8"}) args.push_back(a);
  args.push_back(keywords.string());
  const Outcome o = run(args);
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.out, kBanner + "序号,关键词,排名,URL\r\n1,甲,1, ");
}

// Every kind of answer is told as it is, never as "not ranked".
TEST_F(CliEndToEnd, EveryAnswerIsToldAsItIs) {
  using Kind = SearchAnswer::Kind;
  engine_.set_page("ok", test::numbered_results(10));
  const std::vector<std::pair<std::string, Kind>> kinds = {
      {"captcha", Kind::captcha}, {"check", Kind::verification}, {"error", Kind::server_error},
      {"empty", Kind::empty},     {"reset", Kind::reset}};
  for (const auto& [keyword, kind] : kinds) {
    SearchAnswer a;
    a.kind = kind;
    engine_.set_answer(keyword, a);
  }
  const fs::path keywords = file("k.txt", "ok\ncaptcha\ncheck\nerror\nempty\nreset\n");
  const fs::path sites = file("s.txt", "www.site1.example\nwww.site9.example\n");
  const std::string rows = "\r\n2,captcha,拦截{}\r\n3,check,拦截{}\r\n4,error,失败{}\r\n5,empty,失败{}\r\n6,reset,失败{}";
  auto expand = [&rows](const std::string& cell) {
    std::string out = rows;
    for (auto at = out.find("{}"); at != std::string::npos; at = out.find("{}")) out.replace(at, 2, cell);
    return out;
  };

  std::vector<std::string> single = base_args();
  single.insert(single.end(), {"--threads", "3", "--no-landing", "--encoding", "utf-8", "--site", "www.site1.example",
                               keywords.string()});
  Outcome o = run(single);
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.out, kBanner + "序号,关键词,排名,URL\r\n1,ok,1, " + expand(", "));
  EXPECT_NE(o.err.find("ranked 1, not ranked 0, 拦截 2, 失败 3"), std::string::npos) << o.err;
  EXPECT_NE(o.err.find("TOP1 1, TOP3 1, TOP5 1, TOP10 1, TOP30 1, TOP50 1, TOP80 1, TOP100 1, total 6"),
            std::string::npos)
      << "blocked and failed rows take no place in the TOP counts: " << o.err;

  std::vector<std::string> multi = base_args();
  multi.insert(multi.end(), {"--threads", "3", "--encoding", "utf-8", "--sites", sites.string(), keywords.string()});
  o = run(multi);
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.out, kBanner + "序号,关键词,www.site1.example,www.site9.example,\r\n1,ok,1,9,\r\n2,captcha,拦截,拦截,\r\n"
                            "3,check,拦截,拦截,\r\n4,error,失败,失败,\r\n5,empty,失败,失败,\r\n6,reset,失败,失败,\r\n");
  // A failed answer is asked again once; a blocked one twice more.
  std::map<std::string, int> asked;
  for (const test::RecordedRequest& r : engine_.search_requests()) ++asked[TestEngine::keyword_of(r.target)];
  EXPECT_EQ(asked["captcha"], 6);
  EXPECT_EQ(asked["error"], 4);
  EXPECT_EQ(asked["ok"], 2);
}

// A block is waited out: no query goes to the engine until the block wait
// is over, and the blocked keyword is then asked again and ranked. One
// thread, so that the next query starts only once the block has been read:
// every later search then comes at least the block wait after the first,
// however slow the machine.
TEST_F(CliEndToEnd, ABlockIsWaitedOutBeforeAnyNewQuery) {
  SearchAnswer captcha;
  captcha.kind = SearchAnswer::Kind::captcha;
  SearchAnswer page;
  page.page = test::numbered_results(10);
  engine_.set_answers_in_turn("a", {captcha, page});
  engine_.set_page("b", test::numbered_results(10));
  engine_.set_page("c", test::numbered_results(10));
  const fs::path keywords = file("k.txt", "a\nb\nc\n");
  const std::vector<std::string> args = {"--engine", engine_.host(), "--interval", "200", "--threads", "1",
                                         "--block-wait", "1", "--no-landing", "--encoding", "utf-8",
                                         "--site", "www.site2.example", keywords.string()};
  const Outcome o = run(args);
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.out, kBanner + "序号,关键词,排名,URL\r\n1,a,2, \r\n2,b,2, \r\n3,c,2, ");
  EXPECT_NE(o.err.find("verification"), std::string::npos) << o.err;
  const std::vector<test::RecordedRequest> searches = engine_.search_requests();
  ASSERT_EQ(searches.size(), 4u);
  EXPECT_EQ(TestEngine::keyword_of(searches[0].target), "a");
  for (std::size_t i = 1; i < searches.size(); ++i) {
    EXPECT_GE(searches[i].arrived - searches[0].arrived, std::chrono::seconds(1)) << i;
  }
}

TEST_F(CliEndToEnd, InterruptKeepsTheRowsAlreadyDone) {
  engine_.set_page("k1", test::numbered_results(10));
  engine_.set_page("k2", test::numbered_results(10));
  SearchAnswer hang;
  hang.kind = SearchAnswer::Kind::hang;
  engine_.set_default_answer(hang);
  const fs::path keywords = file("k.txt", "k1\nk2\nk3\nk4\nk5\n");
  std::vector<std::string> args = base_args();
  args.insert(args.end(), {"--site", "www.site4.example", "--no-landing", keywords.string()});
  CliProcess process(folder_, args);
  // One thread: k3 is asked for only after k1 and k2 are done.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (engine_.search_requests().size() < 3 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_EQ(engine_.search_requests().size(), 3u);
  process.signal(SIGINT);
  const Outcome o = process.wait();
  EXPECT_EQ(o.status, 130) << o.err;
  const std::string head = utf8_to_ansi(kBanner + "序号,关键词,排名,URL\r\n1,k1,4, \r\n2,k2,4, \r\n3,k3,");
  EXPECT_EQ(o.out.substr(0, head.size()), head);
  EXPECT_NE(o.out.find("\r\n5,k5,"), std::string::npos);
}

// Through a list of proxies: the ranks as without them, one proxy set
// aside and named, a summary per proxy, and no password anywhere; a
// malformed list is refused by its line before any query.
TEST_F(CliEndToEnd, ThroughProxies) {
  engine_.set_page("甲", test::numbered_results(10));
  engine_.set_page("乙", test::numbered_results(10));
  engine_.set_page("丙", test::numbered_results(10));
  test::TestProxy good(test::TestProxy::Kind::http, "me", "s3cret");
  test::TestProxy dead;
  dead.set_mode(test::TestProxy::Mode::refuse);
  const fs::path keywords = file("k.txt", "甲\n乙\n丙\n");
  const std::string good_line = "http://me:s3cret@127.0.0.1:" + std::to_string(good.port());
  const std::string dead_line = "http://me:hunter2@127.0.0.1:" + std::to_string(dead.port());
  const fs::path proxies = file("p.txt", "# exits\n" + dead_line + "\n\n" + good_line + "\n");

  std::vector<std::string> args = base_args();
  args.insert(args.end(), {"--site", "www.site2.example", "--no-landing", "--encoding", "utf-8", "--proxies",
                           proxies.string(), keywords.string()});
  const Outcome o = run(args);
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.out, kBanner + "序号,关键词,排名,URL\r\n1,甲,2, \r\n2,乙,2, \r\n3,丙,2, ");
  const std::string dead_name = "http://me:***@127.0.0.1:" + std::to_string(dead.port());
  EXPECT_NE(o.err.find("proxy " + dead_name + " failed 3 times in a row and is set aside"), std::string::npos) << o.err;
  EXPECT_NE(o.err.find("proxy http://me:***@127.0.0.1:" + std::to_string(good.port()) +
                       ": queries 3, results 3, 拦截 0, 失败 0, mean "),
            std::string::npos)
      << o.err;
  EXPECT_NE(o.err.find("proxy " + dead_name + ": queries 3, results 0, 拦截 0, 失败 3"), std::string::npos) << o.err;
  EXPECT_EQ(good.forwarded().size(), engine_.requests().size()) << "nothing went out directly";

  file("bad.txt", good_line + "\nhttp://me:hunter2@127.0.0.1:0\n");
  args = base_args();
  args.insert(args.end(), {"--site", "x.example", "--proxies", (folder_ / "bad.txt").string(), keywords.string()});
  const Outcome bad = run(args);
  EXPECT_EQ(bad.status, 2);
  EXPECT_NE(bad.err.find("bad.txt, line 2: the port must be"), std::string::npos) << bad.err;
  for (const Outcome* out : {&o, &bad}) {
    for (const char* secret : {"s3cret", "hunter2"}) {
      EXPECT_EQ(out->err.find(secret), std::string::npos) << out->err;
      EXPECT_EQ(out->out.find(secret), std::string::npos);
    }
  }
}

}  // namespace
}  // namespace korvalo
