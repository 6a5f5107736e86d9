// korvalo-cli with a history file, as processes against the test engine:
// runs kept and looked back on, a killed run resumed, resumes refused.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "history/history.h"
#include "tests/support/result_page.h"
#include "tests/cli/cli_process.h"
#include "tests/support/test_engine.h"
#include "text/text.h"

namespace korvalo {
namespace {

using test::SearchAnswer;
using test::TestEngine;
namespace fs = std::filesystem;

using test::CliProcess;
using test::Outcome;
using test::read_all;
using test::write_all;

class CliHistory : public ::testing::Test {
protected:
  void SetUp() override {
    folder_ = fs::temp_directory_path() / ("korvalo-cli-history-" + std::to_string(::getpid()) + "-" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(folder_);
    fs::create_directories(folder_);
    history_ = (folder_ / "h.db").string();
  }
  void TearDown() override { fs::remove_all(folder_); }

  fs::path file(const std::string& name, const std::string& bytes) {
    const fs::path p = folder_ / name;
    write_all(p, bytes);
    return p;
  }

  Outcome run(const std::vector<std::string>& args) { return CliProcess(folder_, args).wait(); }

  std::vector<std::string> run_args(std::vector<std::string> more) {
    std::vector<std::string> args = {"--engine", engine_.host(), "--interval", "0", "--block-wait", "0",
                                     "--retry-wait", "0", "--block-retries", "0", "--no-landing"};
    args.insert(args.end(), more.begin(), more.end());
    return args;
  }

  std::map<std::string, int> searches_per_keyword() const {
    std::map<std::string, int> asked;
    for (const test::RecordedRequest& r : engine_.search_requests()) ++asked[TestEngine::keyword_of(r.target)];
    return asked;
  }

  fs::path folder_;
  std::string history_;
  TestEngine engine_;
};

SearchAnswer of_kind(SearchAnswer::Kind kind) {
  SearchAnswer a;
  a.kind = kind;
  return a;
}

TEST_F(CliHistory, RunsAreKeptAndLookedBackOn) {
  engine_.set_page("甲", test::numbered_results(10));
  engine_.set_page("乙", test::numbered_results(10));
  engine_.set_answer("丙", of_kind(SearchAnswer::Kind::verification));
  const fs::path keywords = file("k.txt", "甲\n乙\n丙\n");
  const fs::path sites = file("s.txt", "www.site2.example\nwww.site30.example\n");

  const Outcome first = run(run_args({"--history", history_, "--site", "www.site3.example", keywords.string()}));
  ASSERT_EQ(first.status, 0) << first.err;
  engine_.set_page("甲", test::todays_results(10, 0));  // the site one place lower
  const fs::path csv = folder_ / "second.csv";
  const Outcome second = run(run_args({"--history", history_, "--site", "www.site3.example", "--output", csv.string(),
                                       "--encoding", "utf-8", keywords.string()}));
  ASSERT_EQ(second.status, 0) << second.err;
  const Outcome multi = run(run_args({"--history", history_, "--sites", sites.string(), keywords.string()}));
  ASSERT_EQ(multi.status, 0) << multi.err;

  // Each run's export is byte for byte what it wrote, in either encoding.
  EXPECT_EQ(run({"history", history_, "export", "1"}).out, first.out);
  EXPECT_EQ(run({"history", history_, "export", "2", "--encoding", "utf-8"}).out, read_all(csv));
  EXPECT_EQ(run({"history", history_, "export", "3"}).out, multi.out);

  Outcome o = run({"history", history_, "runs", "--encoding", "utf-8"});
  ASSERT_EQ(o.status, 0) << o.err;
  std::vector<std::string> lines;
  for (std::size_t at = 0, end; (end = o.out.find("\r\n", at)) != std::string::npos; at = end + 2) {
    lines.push_back(o.out.substr(at, end - at));
  }
  ASSERT_EQ(lines.size(), 4u) << o.out;
  EXPECT_EQ(lines[0], "id,started,ended,mode,sites,keywords,answered,拦截,失败");
  EXPECT_EQ(lines[1].substr(0, 2), "1,");
  EXPECT_NE(lines[1].find(",single-site,www.site3.example,3,2,1,0"), std::string::npos) << lines[1];
  EXPECT_NE(lines[3].find(",multi-site,www.site2.example www.site30.example,3,2,2,0"), std::string::npos) << lines[3];
  EXPECT_EQ(lines[3].find(",,"), std::string::npos) << "every run ended: " << lines[3];

  o = run({"history", history_, "trend", "甲", "--site", "www.site3.example", "--encoding", "utf-8"});
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.out.substr(0, o.out.find("\r\n")), "run,time,site,rank,landing");
  EXPECT_NE(o.out.find("\r\n1,"), std::string::npos);
  EXPECT_NE(o.out.find("Z,www.site3.example,3, \r\n2,"), std::string::npos) << o.out;
  EXPECT_NE(o.out.find("Z,www.site3.example,4, \r\n"), std::string::npos) << o.out;
  EXPECT_EQ(o.out.find("\r\n3,"), std::string::npos) << "the multi-site run asked other sites: " << o.out;

  o = run({"history", history_, "report", "--top", "3", "--encoding", "utf-8"});
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_NE(o.out.find("keyword,site,runs,runs in TOP3,days in TOP3,best rank,last rank\r\n"), std::string::npos);
  EXPECT_NE(o.out.find("甲,www.site3.example,2,1,1,3,4\r\n"), std::string::npos) << o.out;
  EXPECT_NE(o.out.find("丙,www.site3.example,2,0,0,-,拦截\r\n"), std::string::npos) << o.out;
  o = run({"history", history_, "report", "--top", "3", "--from", "2999-01-01"});
  EXPECT_EQ(o.out, "keyword,site,runs,runs in TOP3,days in TOP3,best rank,last rank\r\n");

  struct Refusal {
    std::vector<std::string> args;
    std::string named;
  };
  for (const Refusal& r : std::vector<Refusal>{
           {{"history", history_, "export", "9"}, "no run 9"},
           {{"history", (folder_ / "none.db").string(), "runs"}, "none.db"},
           {{"history", history_, "report"}, "--top"},
           {{"history", history_, "chart"}, "chart"},
       }) {
    o = run(r.args);
    EXPECT_EQ(o.status, 2) << r.named;
    EXPECT_NE(o.err.find(r.named), std::string::npos) << o.err;
    EXPECT_EQ(o.err.find('\n'), o.err.size() - 1) << o.err;
  }
  EXPECT_FALSE(fs::exists(folder_ / "none.db")) << "looking back never creates a history";
}

// The run is killed (kill -9) with rows in flight, then resumed: every row
// ends in the history once, the rows kept before the kill are not asked
// again, 拦截 is, and the file equals an uninterrupted run's.
TEST_F(CliHistory, AKilledRunIsResumed) {
  constexpr int kKeywords = 12;
  std::string list;
  for (int i = 1; i <= kKeywords; ++i) list += "k" + std::to_string(i) + "\n";
  const fs::path keywords = file("k.txt", list);
  SearchAnswer slow;
  slow.page = test::numbered_results(10);
  slow.delay = std::chrono::milliseconds(150);
  engine_.set_default_answer(slow);
  engine_.set_answers_in_turn("k1", {of_kind(SearchAnswer::Kind::verification), slow});
  const std::vector<std::string> args =
      run_args({"--threads", "2", "--site", "www.site4.example", "--history", history_, keywords.string()});

  std::string error;
  std::vector<RowAnswer> kept;
  {
    CliProcess process(folder_, args);
    auto store = open_sqlite_history(history_, error);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while ((!store || (kept = store->answers_of(1, error)).size() < 4) && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      if (!store) store = open_sqlite_history(history_, error);
    }
    process.signal(SIGKILL);
    EXPECT_EQ(process.wait().status, -1);
    kept = store->answers_of(1, error);  // what the kill left
  }
  ASSERT_GE(kept.size(), 4u);
  ASSERT_LT(kept.size(), static_cast<std::size_t>(kKeywords)) << "killed before the end";
  EXPECT_EQ(kept[0].rank_cell, utf8_to_ansi("拦截"));

  const std::map<std::string, int> before = searches_per_keyword();

  std::vector<std::string> resume = args;
  resume.insert(resume.end() - 1, "--resume");
  const Outcome resumed = run(resume);
  ASSERT_EQ(resumed.status, 0) << resumed.err;
  const std::map<std::string, int> after = searches_per_keyword();
  for (const RowAnswer& a : kept) {
    const std::string keyword = "k" + std::to_string(a.row + 1);
    const bool final_answer = a.kind == AnswerRecord::ranked || a.kind == AnswerRecord::not_ranked;
    EXPECT_EQ(after.at(keyword), before.at(keyword) + (final_answer ? 0 : 1)) << keyword;
  }

  auto store = open_sqlite_history(history_, error);
  ASSERT_TRUE(store) << error;
  const std::vector<RunSummary> runs = store->runs(error);
  ASSERT_EQ(runs.size(), 1u) << "the resume went on in the same run";
  EXPECT_FALSE(runs[0].ended.empty());
  EXPECT_EQ(runs[0].answered, kKeywords);
  const std::vector<RowAnswer> all = store->answers_of(1, error);
  ASSERT_EQ(all.size(), static_cast<std::size_t>(kKeywords));
  for (const RowAnswer& a : kept) {
    if (a.kind == AnswerRecord::ranked) {
      EXPECT_EQ(all[a.row].asked_at, a.asked_at) << "kept as it was: row " << a.row;
    }
  }

  const Outcome whole = run(run_args({"--threads", "2", "--site", "www.site4.example", keywords.string()}));
  ASSERT_EQ(whole.status, 0) << whole.err;
  EXPECT_EQ(resumed.out, whole.out);
}

TEST_F(CliHistory, ResumeAndBadHistoriesAreRefusedBeforeAnyQuery) {
  std::string error;
  {
    auto store = open_sqlite_history(history_, error);
    ASSERT_TRUE(store) << error;
    RunSettings settings;
    settings.sites = {"a.example"};
    ASSERT_TRUE(store->begin_run(settings, {"a", "b", "c"}, error));  // left unfinished
  }
  const std::string finished = (folder_ / "finished.db").string();
  {
    auto store = open_sqlite_history(finished, error);
    RunSettings settings;
    settings.sites = {"a.example"};
    const auto run = store->begin_run(settings, {"a"}, error);
    ASSERT_TRUE(run && store->finish_run(*run, error));
  }
  const fs::path damaged = file("damaged.db", "not a database at all\n");
  const fs::path newer = folder_ / "newer.db";
  {
    auto store = open_sqlite_history(newer.string(), error);
  }
  {
    // What a later program would leave: a schema this one does not know.
    std::string bytes = read_all(newer);
    ASSERT_GE(bytes.size(), 100u);
    bytes[63] = 9;  // user_version, a big-endian number at offset 60
    write_all(newer, bytes);
  }
  const std::string abc = file("abc.txt", "a\nb\nc\n").string();
  const std::string sites = file("s.txt", "a.example\n").string();

  struct Case {
    std::vector<std::string> args;
    std::string named;
  };
  const std::vector<Case> cases = {
      {{"--resume", "--history", history_, "--site", "a.example", file("axc.txt", "a\nx\nc\n").string()},
       "keyword list differs from run 1 (row 2)"},
      {{"--resume", "--history", history_, "--site", "a.example", file("ab.txt", "a\nb\n").string()},
       "keyword list differs from run 1 (3 keywords, not 2)"},
      {{"--resume", "--history", history_, "--site", "b.example", abc}, "site differs from run 1 (a.example, not b.example)"},
      {{"--resume", "--history", history_, "--sites", sites, abc}, "mode differs from run 1"},
      {{"--resume", "--history", finished, "--site", "a.example", abc}, "no unfinished run"},
      {{"--history", damaged.string(), "--site", "a.example", abc}, damaged.string()},
      {{"--history", newer.string(), "--site", "a.example", abc}, "newer"},
      {{"--resume", "--site", "a.example", abc}, "--history"},
  };
  const std::string damaged_bytes = read_all(damaged), newer_bytes = read_all(newer);
  for (const Case& c : cases) {
    const Outcome o = run(run_args(c.args));
    EXPECT_EQ(o.status, 2) << c.named;
    EXPECT_NE(o.err.find(c.named), std::string::npos) << o.err;
    EXPECT_EQ(o.err.find('\n'), o.err.size() - 1) << "one line: " << o.err;
  }
  EXPECT_TRUE(engine_.requests().empty());
  EXPECT_EQ(read_all(damaged), damaged_bytes);
  EXPECT_EQ(read_all(newer), newer_bytes);
}

}  // namespace
}  // namespace korvalo
