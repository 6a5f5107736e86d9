// korvalo-cli after a kept run, as processes against the test engine and a
// webhook server that records what it receives: the move counts, the alert
// (sent, not sent, tried again, never answered, refused by the robot), the
// address from the command line, a file or the environment, its token never
// shown nor kept; and --resume-or-start going on with a killed run.

#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "history/history.h"
#include "tests/cli/cli_process.h"
#include "tests/support/result_page.h"
#include "tests/support/test_engine.h"
#include "tests/support/test_http_server.h"

namespace korvalo {
namespace {

using test::CliProcess;
using test::keyword_list;
using test::Outcome;
using test::read_all;
using test::ResultPageSpec;
using test::TestEngine;
using test::write_all;
namespace fs = std::filesystem;
using nlohmann::json;

constexpr const char* kSite = "www.site20.example";
constexpr const char* kToken = "access_token=SECRET-TOKEN-42";
constexpr const char* kPathToken = "/open-apis/bot/v2/hook/SECRET-0a1b2c3d";

// A page on which kSite ranks `rank` (1 to 20), or is absent (0).
ResultPageSpec ranking(int rank) { return rank > 0 ? test::todays_results(30, 21 - rank) : test::numbered_results(10); }

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  for (std::size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos; at = end + 1) {
    lines.push_back(text.substr(at, end - at));
  }
  return lines;
}

class CliAlerts : public ::testing::Test {
protected:
  void SetUp() override {
    folder_ = fs::temp_directory_path() / ("korvalo-cli-alerts-" + std::to_string(::getpid()) + "-" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(folder_);
    fs::create_directories(folder_);
    history_ = (folder_ / "h.db").string();
    keywords_ = (folder_ / "k.txt").string();
    write_all(keywords_, "甲\n乙\n丙\n丁\n");
  }
  void TearDown() override { fs::remove_all(folder_); }

  void set_ranks(std::vector<int> ranks) {
    const char* keywords[] = {"甲", "乙", "丙", "丁"};
    for (std::size_t i = 0; i < ranks.size(); ++i) engine_.set_page(keywords[i], ranking(ranks[i]));
  }

  Outcome run(std::vector<std::string> more) {
    std::vector<std::string> args = {"--engine", engine_.host(), "--interval", "0", "--block-wait", "0",
                                     "--retry-wait", "0", "--block-retries", "0", "--no-landing",
                                     "--site", kSite, "--history", history_};
    args.insert(args.end(), more.begin(), more.end());
    if (std::find(more.begin(), more.end(), "--alert-webhook") != more.end()) args.insert(args.end(), {"--alert-pause", "10"});
    args.push_back(keywords_);
    return CliProcess(folder_, args).wait();
  }

  std::string hook_url(const test::TestHttpServer& server) const { return server.url("/robot/send?") + kToken; }

  fs::path folder_;
  std::string history_, keywords_;
  TestEngine engine_;
};

TEST_F(CliAlerts, TwoRunsWithDifferentRanksSendOneMessage) {
  test::TestHttpServer hook([](test::Exchange& ex) { ex.respond(200, "{\"errcode\":0}"); });
  set_ranks({20, 10, 0, 20});
  const Outcome first = run({"--alert-webhook", hook_url(hook)});
  ASSERT_EQ(first.status, 0) << first.err;
  EXPECT_NE(first.err.find("run 1: no earlier run of the same input"), std::string::npos) << first.err;
  EXPECT_EQ(hook.request_count(), 0u) << "nothing to compare with";

  // 甲 up 17, 乙 out of the top 10, 丙 newly ranked: told; 丁 up 1: not.
  set_ranks({3, 11, 20, 19});
  const Outcome second = run({"--alert-webhook", hook_url(hook)});
  ASSERT_EQ(second.status, 0) << second.err;
  EXPECT_NE(second.err.find("run 2 against run 1: ↑2 ↓1 新1 出0\n"), std::string::npos) << second.err;
  ASSERT_EQ(hook.request_count(), 1u);
  const test::RecordedRequest sent = hook.requests().front();
  EXPECT_EQ(sent.target, std::string("/robot/send?") + kToken);
  EXPECT_EQ(sent.header("Content-Type"), "application/json");
  const json message = json::parse(sent.body);
  EXPECT_EQ(message.at("msgtype"), "text");
  const std::vector<std::string> content = lines_of(message.at("text").at("content").get<std::string>() + "\n");
  ASSERT_EQ(content.size(), 5u) << sent.body;
  EXPECT_NE(content[0].find("运行 2"), std::string::npos) << content[0];
  EXPECT_NE(content[0].find("对比运行 1"), std::string::npos) << content[0];
  EXPECT_EQ(content[1], "↑2 ↓1 新1 出0");
  EXPECT_EQ(content[2], "丙 www.site20.example - → 20（新）");  // from beyond the depth
  EXPECT_EQ(content[3], "甲 www.site20.example 20 → 3（+17，进TOP10）");
  EXPECT_EQ(content[4], "乙 www.site20.example 10 → 11（-1，出TOP10）");

  // Only 丁 moves, by one place: counted, not told. The thresholds loosened,
  // the same move is told, as data.
  set_ranks({3, 11, 20, 18});
  const Outcome third = run({"--alert-webhook", hook_url(hook), "--alert-format", "json"});
  EXPECT_NE(third.err.find("run 3 against run 2: ↑1 ↓0 新0 出0\n"), std::string::npos) << third.err;
  EXPECT_EQ(hook.request_count(), 1u);
  set_ranks({3, 11, 20, 17});
  const Outcome fourth = run({"--alert-webhook", hook_url(hook), "--alert-format", "json", "--alert-min-move", "1"});
  ASSERT_EQ(hook.request_count(), 2u) << fourth.err;
  EXPECT_EQ(json::parse(hook.requests()[1].body),
            json::parse(R"({"run":4,"engine":"baidu","moves":[{"keyword":"丁","site":"www.site20.example","before":18,"after":17}]})"));

  for (const Outcome* o : {&first, &second, &third, &fourth}) {
    EXPECT_EQ(o->err.find("SECRET"), std::string::npos) << o->err;
  }
}

// The run's CSV and exit status stand whatever the webhook does; a failure is
// one line naming the masked address.
TEST_F(CliAlerts, DeliveryNeverChangesTheRunsResult) {
  std::atomic<int> turn{0};
  test::TestHttpServer flaky([&](test::Exchange& ex) { ex.respond(turn++ == 0 ? 500 : 200, "{}"); });
  test::TestHttpServer silent([](test::Exchange& ex) { ex.hang(); });
  set_ranks({20, 10, 0, 20});
  ASSERT_EQ(run({}).status, 0);
  set_ranks({3, 10, 0, 20});

  const Outcome retried = run({"--alert-webhook", hook_url(flaky)});
  EXPECT_EQ(retried.status, 0) << retried.err;
  EXPECT_EQ(flaky.request_count(), 2u) << "delivered on the second try";
  EXPECT_NE(retried.err.find("alert delivered to " + flaky.url("/***") + " (HTTP 200, 2 attempts)"),
            std::string::npos)
      << retried.err;

  set_ranks({20, 10, 0, 20});
  const fs::path csv = folder_ / "out.csv";
  const Outcome unanswered =
      run({"--alert-webhook", hook_url(silent), "--alert-timeout", "200", "--output", csv.string()});
  EXPECT_EQ(unanswered.status, 0) << unanswered.err;
  EXPECT_EQ(silent.request_count(), 3u);
  EXPECT_FALSE(read_all(csv).empty()) << "the CSV is written first";
  int failures = 0;
  for (const std::string& line : lines_of(unanswered.err)) {
    if (line.find("alert") == std::string::npos) continue;
    ++failures;
    EXPECT_EQ(line.rfind("korvalo-cli: alert not delivered to " + silent.url("/***") + ": ", 0), 0u) << line;
  }
  EXPECT_EQ(failures, 1) << unanswered.err;
  for (const Outcome* o : {&retried, &unanswered}) EXPECT_EQ(o->err.find("SECRET"), std::string::npos) << o->err;
}

TEST_F(CliAlerts, AlertOptionsAreCheckedBeforeAnyQuery) {
  struct Case {
    std::vector<std::string> args;
    std::string named;
  };
  const std::string engine = engine_.host();
  const std::string empty_file = (folder_ / "empty.txt").string();
  const std::string ftp_file = (folder_ / "ftp.txt").string();
  write_all(empty_file, "\n  \r\n");
  write_all(ftp_file, "ftp://h/x?" + std::string(kToken) + "\n");
  for (const Case& c : std::vector<Case>{
           {{"--site", kSite, "--alert-webhook", "http://127.0.0.1:9/x?" + std::string(kToken), keywords_},
            "--alert-webhook needs --history"},
           {{"--site", kSite, "--history", history_, "--alert-top", "3", keywords_}, "--alert-top needs --alert-webhook"},
           {{"--site", kSite, "--history", history_, "--alert-webhook", "ftp://h/x?" + std::string(kToken), keywords_},
            "not \"ftp://h/***\""},
           {{"--site", kSite, "--history", history_, "--alert-webhook", "http://h/", "--alert-format", "xml", keywords_},
            "--alert-format must be text or json"},
           {{"--site", kSite, "--history", history_, "--alert-webhook-file", (folder_ / "none.txt").string(), keywords_},
            "--alert-webhook-file: cannot read " + (folder_ / "none.txt").string()},
           {{"--site", kSite, "--history", history_, "--alert-webhook-file", empty_file, keywords_}, "holds no address"},
           {{"--site", kSite, "--history", history_, "--alert-webhook-file", ftp_file, keywords_},
            "--alert-webhook-file: " + ftp_file + " needs an http:// or https:// address, not \"ftp://h/***\""},
           {{"--site", kSite, "--history", history_, "--alert-webhook-file", ftp_file, "--alert-webhook", "http://h/",
             keywords_},
            "give one of --alert-webhook and --alert-webhook-file"},
           {{"--site", kSite, "--alert-webhook-file", ftp_file, keywords_}, "--alert-webhook-file needs --history"},
           {{"--site", kSite, "--history", history_, "--resume", "--resume-or-start", keywords_},
            "give one of --resume and --resume-or-start"},
           {{"--site", kSite, "--resume-or-start", keywords_}, "--resume-or-start needs --history"},
       }) {
    std::vector<std::string> args = {"--engine", engine};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const Outcome o = CliProcess(folder_, args).wait();
    EXPECT_EQ(o.status, 2) << c.named;
    EXPECT_NE(o.err.find(c.named), std::string::npos) << o.err;
    EXPECT_EQ(o.err.find("SECRET"), std::string::npos) << o.err;
  }
  EXPECT_TRUE(engine_.requests().empty());
}

// Robots with the token in the address's path: whether the address comes
// from the command line, a file or the environment, standard error and the
// history name it masked, and the token is nowhere in the history's file.
TEST_F(CliAlerts, ATokenInThePathIsNeitherShownNorKept) {
  test::TestHttpServer hook([](test::Exchange& ex) { ex.respond(200, "{\"code\":0,\"msg\":\"success\"}"); });
  const std::string url = hook.url(kPathToken);
  const std::string file = (folder_ / "webhook.txt").string();
  write_all(file, "\xEF\xBB\xBF\r\n  " + url + "  \r\n");
  set_ranks({20, 10, 0, 20});
  ASSERT_EQ(run({}).status, 0);

  std::vector<Outcome> outcomes;
  set_ranks({3, 10, 0, 20});
  outcomes.push_back(run({"--alert-webhook", url}));
  set_ranks({20, 10, 0, 20});
  outcomes.push_back(run({"--alert-webhook-file", file}));
  set_ranks({3, 10, 0, 20});
  ::setenv("KORVALO_ALERT_WEBHOOK", url.c_str(), 1);
  outcomes.push_back(run({}));
  // Without a history the environment's address is left alone.
  const Outcome plain = CliProcess(folder_, {"--engine", engine_.host(), "--interval", "0", "--no-landing", "--site",
                                             kSite, keywords_})
                            .wait();
  const std::string wrong_url = "ftp://h/x?" + std::string(kToken);
  ::setenv("KORVALO_ALERT_WEBHOOK", wrong_url.c_str(), 1);
  const Outcome wrong = run({});
  ::unsetenv("KORVALO_ALERT_WEBHOOK");

  ASSERT_EQ(hook.request_count(), 3u);
  for (const test::RecordedRequest& request : hook.requests()) EXPECT_EQ(request.target, kPathToken);
  for (const Outcome& o : outcomes) {
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_NE(o.err.find("korvalo-cli: alert delivered to " + hook.url("/***") + " (HTTP 200, 1 attempt)"),
              std::string::npos)
        << o.err;
  }
  EXPECT_EQ(plain.status, 0) << plain.err;
  EXPECT_EQ(wrong.status, 2);
  EXPECT_NE(wrong.err.find("KORVALO_ALERT_WEBHOOK needs an http:// or https:// address, not \"ftp://h/***\""),
            std::string::npos)
      << wrong.err;
  for (const Outcome* o : std::vector<const Outcome*>{&outcomes[0], &outcomes[1], &outcomes[2], &plain, &wrong}) {
    EXPECT_EQ(o->err.find("SECRET"), std::string::npos) << o->err;
  }

  std::string error;
  {
    auto store = open_sqlite_history(history_, error);
    ASSERT_TRUE(store) << error;
    const std::vector<RunSummary> runs = store->runs(error);
    ASSERT_EQ(runs.size(), 4u) << error;
    for (std::size_t i = 1; i < runs.size(); ++i) {
      EXPECT_EQ(runs[i].alert, "alert delivered to " + hook.url("/***") + " (HTTP 200, 1 attempt)");
    }
  }
  const std::string kept = read_all(history_) + read_all(history_ + "-wal");
  EXPECT_EQ(kept.find("SECRET"), std::string::npos) << "the token is in the history's file";
}

// A robot that answers 200 with an error code has not taken the message: the
// run's result stands, the refusal is said and kept with the robot's words.
TEST_F(CliAlerts, ARobotsRefusalIsToldAndKept) {
  test::TestHttpServer hook(
      [](test::Exchange& ex) { ex.respond(200, R"({"errcode":310000,"errmsg":"keywords not in content"})"); });
  set_ranks({20, 10, 0, 20});
  ASSERT_EQ(run({}).status, 0);
  set_ranks({3, 10, 0, 20});
  const Outcome refused = run({"--alert-webhook", hook_url(hook)});
  EXPECT_EQ(refused.status, 0) << refused.err;
  EXPECT_EQ(hook.request_count(), 1u) << "a refusal is final";
  const std::string told = "alert not delivered to " + hook.url("/***") +
                           ": refused by the robot (errcode 310000: keywords not in content) (1 attempt)";
  EXPECT_NE(refused.err.find("korvalo-cli: " + told + "\n"), std::string::npos) << refused.err;
  EXPECT_EQ(refused.err.find("alert delivered"), std::string::npos) << refused.err;

  std::string error;
  auto store = open_sqlite_history(history_, error);
  ASSERT_TRUE(store) << error;
  const std::vector<RunSummary> runs = store->runs(error);
  ASSERT_EQ(runs.size(), 2u) << error;
  EXPECT_EQ(runs[1].alert, told);
}

// A scheduled run killed mid-way goes on the next time, into the same run;
// once it has ended, the next time starts a new run.
TEST_F(CliAlerts, ResumeOrStartGoesOnWithAKilledRun) {
  write_all(keywords_, keyword_list(12));
  test::SearchAnswer slow;
  slow.page = test::numbered_results(10);
  slow.delay = std::chrono::milliseconds(150);
  engine_.set_default_answer(slow);
  const std::vector<std::string> args = {"--engine", engine_.host(), "--interval", "0", "--no-landing", "--threads", "2",
                                         "--site", "www.site4.example", "--history", history_, "--resume-or-start",
                                         keywords_};
  std::string error;
  {
    CliProcess process(folder_, args);
    std::unique_ptr<HistoryStore> store;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
      if (!store) store = open_sqlite_history(history_, error);
      if (store && store->answers_of(1, error).size() >= 3) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    process.signal(SIGKILL);
    EXPECT_EQ(process.wait().status, -1);
  }
  const std::size_t searches_before = engine_.search_requests().size();

  // Another input's run in between leaves the killed run to its own input.
  const std::string other = (folder_ / "other.txt").string();
  write_all(other, "k1\n");
  std::vector<std::string> other_args = args;
  other_args.back() = other;
  ASSERT_EQ(CliProcess(folder_, other_args).wait().status, 0);

  const Outcome resumed = CliProcess(folder_, args).wait();
  ASSERT_EQ(resumed.status, 0) << resumed.err;
  EXPECT_NE(resumed.err.find("continuing run 1 ("), std::string::npos) << resumed.err;
  EXPECT_LT(engine_.search_requests().size() - searches_before, 1u + 12u) << "only the rest was asked";

  auto store = open_sqlite_history(history_, error);
  ASSERT_TRUE(store) << error;
  std::vector<RunSummary> runs = store->runs(error);
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_FALSE(runs[0].ended.empty());
  EXPECT_EQ(runs[0].answered, 12);

  const Outcome next = CliProcess(folder_, args).wait();
  ASSERT_EQ(next.status, 0) << next.err;
  EXPECT_EQ(next.err.find("continuing"), std::string::npos) << next.err;
  runs = store->runs(error);
  ASSERT_EQ(runs.size(), 3u) << "a new run once the last one ended";
  EXPECT_EQ(runs[2].keywords, 12);
  EXPECT_NE(next.err.find("run 3 against run 2: ↑0 ↓0 新0 出0"), std::string::npos) << next.err;
}

}  // namespace
}  // namespace korvalo
