// The queue on a throw-away PostgreSQL server, with real korvalo-cli
// processes against the test engine: workers sharing a queue, a worker
// killed, a worker stopped, the server restarted under a worker, and the
// export of a queued run against a local run's file.
#include <fcntl.h>
#include <libpq-fe.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "history/history.h"
#include "tests/support/postgres_server.h"
#include "tests/support/result_page.h"
#include "tests/cli/cli_process.h"
#include "tests/support/test_engine.h"
#include "tests/support/test_http_server.h"
#include "tests/support/test_proxy.h"
#include "text/text.h"

namespace korvalo {
namespace {

using test::SearchAnswer;
using test::TestEngine;
namespace fs = std::filesystem;
using std::chrono::milliseconds;

using test::CliProcess;
using test::keyword_list;
using test::Outcome;
using test::read_all;
using test::write_all;

class CliQueue : public ::testing::Test {
protected:
  void SetUp() override {
    if (!server_.running()) GTEST_SKIP() << server_.problem();
    folder_ = fs::temp_directory_path() / ("korvalo-cli-queue-" + std::to_string(::getpid()) + "-" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(folder_);
    fs::create_directories(folder_);
    url_ = server_.url();
  }
  void TearDown() override {
    if (!folder_.empty()) fs::remove_all(folder_);
  }

  fs::path file(const std::string& name, const std::string& bytes) {
    const fs::path p = folder_ / name;
    std::ofstream(p, std::ios::binary | std::ios::trunc) << bytes;
    return p;
  }

  Outcome run(const std::vector<std::string>& args) { return CliProcess(folder_, args).wait(); }

  // How every process here asks: at once, no waits.
  std::vector<std::string> asking(std::vector<std::string> more) const {
    std::vector<std::string> args = {"--engine", engine_.host(), "--interval", "0", "--block-wait", "0",
                                     "--retry-wait", "0", "--block-retries", "0"};
    args.insert(args.end(), more.begin(), more.end());
    return args;
  }

  std::vector<std::string> worker(std::vector<std::string> more) const {
    std::vector<std::string> args = asking(std::move(more));
    args.insert(args.begin(), {"worker", url_});
    return args;
  }

  // Queues `keywords` for `site_args` (--site X or --sites FILE); the run id.
  std::string queue(const std::vector<std::string>& site_args, const fs::path& keywords) {
    std::vector<std::string> args = {"queue", url_};
    args.insert(args.end(), site_args.begin(), site_args.end());
    args.insert(args.end(), {"--no-landing", keywords.string()});
    const Outcome o = run(args);
    EXPECT_EQ(o.status, 0) << o.err;
    return o.out.substr(0, o.out.find('\n'));
  }

  std::map<std::string, int> searches_per_keyword() const {
    std::map<std::string, int> asked;
    for (const test::RecordedRequest& r : engine_.search_requests()) ++asked[TestEngine::keyword_of(r.target)];
    return asked;
  }

  std::unique_ptr<HistoryStore> store() {
    std::string error;
    auto s = open_history(url_, error);
    EXPECT_TRUE(s) << error;
    return s;
  }

  // Waits until run `run` has at least `count` answers (or 30 s passed).
  void wait_for_answers(std::int64_t run, std::size_t count) {
    auto s = store();
    std::string error;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (s->answers_of(run, error).size() < count && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(milliseconds(20));
    }
  }

  std::string sql(const std::string& statement) {
    PGconn* conn = PQconnectdb(url_.c_str());
    PGresult* r = PQexec(conn, statement.c_str());
    std::string value = PQresultStatus(r) == PGRES_TUPLES_OK && PQntuples(r) > 0 ? PQgetvalue(r, 0, 0) : "";
    PQclear(r);
    PQfinish(conn);
    return value;
  }

  void slow_default_answer(milliseconds delay) {
    SearchAnswer slow;
    slow.page = test::numbered_results(10);
    slow.delay = delay;
    engine_.set_default_answer(slow);
  }

  test::PostgresServer server_;
  TestEngine engine_;
  fs::path folder_;
  std::string url_;
};

SearchAnswer of_kind(SearchAnswer::Kind kind) {
  SearchAnswer a;
  a.kind = kind;
  return a;
}

// Two workers on one queue ask every keyword once; the run ends with its
// last job, and its export is byte for byte a local run's file, single- and
// multi-site.
TEST_F(CliQueue, TwoWorkersShareOneQueueAndTheExportIsALocalRunsFile) {
  constexpr int kKeywords = 40;
  slow_default_answer(milliseconds(10));
  engine_.set_page("k3", test::todays_results(10, 0));  // ranked one place lower
  engine_.set_answer("k5", of_kind(SearchAnswer::Kind::verification));
  const fs::path keywords = file("k.txt", keyword_list(kKeywords) + "甲\n");
  const fs::path sites = file("s.txt", "www.site2.example\nwww.site30.example\n");

  const std::string single = queue({"--site", "www.site3.example"}, keywords);
  const std::string multi = queue({"--sites", sites.string()}, keywords);
  ASSERT_EQ(single, "1");
  ASSERT_EQ(multi, "2");

  CliProcess a(folder_, worker({"--threads", "2", "--until-empty"}));
  CliProcess b(folder_, worker({"--threads", "3", "--until-empty"}));
  const Outcome done_a = a.wait(), done_b = b.wait();
  ASSERT_EQ(done_a.status, 0) << done_a.err;
  ASSERT_EQ(done_b.status, 0) << done_b.err;
  EXPECT_EQ(done_a.err.find(" 0 jobs done"), std::string::npos) << "both workers took jobs: " << done_a.err;
  EXPECT_EQ(done_b.err.find(" 0 jobs done"), std::string::npos) << "both workers took jobs: " << done_b.err;

  const std::map<std::string, int> queued = searches_per_keyword();
  ASSERT_EQ(queued.size(), static_cast<std::size_t>(kKeywords + 1));

  auto s = store();
  std::string error;
  const std::vector<RunSummary> runs = s->runs(error);
  ASSERT_EQ(runs.size(), 2u) << error;
  for (const RunSummary& r : runs) {
    EXPECT_FALSE(r.ended.empty()) << "run " << r.id << " ends with its last job";
    EXPECT_EQ(r.blocked, r.settings.mode == RunMode::multi_site ? 2 : 1);
  }
  EXPECT_EQ(s->answers_of(1, error).size(), static_cast<std::size_t>(kKeywords + 1));
  EXPECT_EQ(s->answers_of(2, error).size(), static_cast<std::size_t>(2 * (kKeywords + 1)));
  EXPECT_EQ(sql("SELECT count(*) FROM jobs WHERE NOT done OR worker IS NOT NULL"), "0");

  const Outcome local = run(asking({"--no-landing", "--site", "www.site3.example", keywords.string()}));
  const Outcome local_multi = run(asking({"--no-landing", "--sites", sites.string(), keywords.string()}));
  ASSERT_EQ(local.status, 0) << local.err;
  // The two local runs asked each keyword as often as the two queued runs did.
  const std::map<std::string, int> all = searches_per_keyword();
  for (const auto& [keyword, times] : queued) EXPECT_EQ(all.at(keyword), 2 * times) << keyword;
  EXPECT_EQ(queued.at("k1"), 2) << "once per run";
  EXPECT_EQ(run({"history", url_, "export", single}).out, local.out);
  EXPECT_EQ(run({"history", url_, "export", multi}).out, local_multi.out);
  EXPECT_EQ(run({"history", url_, "export", multi, "--encoding", "utf-8"}).out,
            run(asking({"--no-landing", "--encoding", "utf-8", "--sites", sites.string(), keywords.string()})).out);
}

// A worker asks each run the way that run's engine is asked, whichever
// engine the worker itself was started for.
TEST_F(CliQueue, AWorkerAsksEachRunsOwnEngine) {
  const fs::path keywords = file("k.txt", "alpha\nbeta\n");
  ASSERT_EQ(queue({"--site", "www.site4.example"}, keywords), "1");
  ASSERT_EQ(queue({"--site", "www.site4.example", "--search-engine", "sogou"}, keywords), "2");
  const Outcome o = run(worker({"--until-empty"}));
  ASSERT_EQ(o.status, 0) << o.err;
  int baidu = 0;
  int sogou = 0;
  for (const test::RecordedRequest& r : engine_.requests()) {
    if (r.target.rfind("/s?", 0) == 0) ++baidu;
    if (r.target.rfind("/web?query=", 0) == 0) ++sogou;
  }
  EXPECT_GE(baidu, 2);  // a second page too where the site is not on the first
  EXPECT_GE(sogou, 2);
  std::string error;
  auto s = store();
  EXPECT_EQ(s->run(1, error)->settings.search_engine, "baidu");
  EXPECT_EQ(s->run(2, error)->settings.search_engine, "sogou");
}

// A worker asks through proxies as a local run does: every query goes out
// through one, and no password shows.
TEST_F(CliQueue, AWorkerAsksThroughItsProxies) {
  engine_.set_default_answer(SearchAnswer{SearchAnswer::Kind::page, test::numbered_results(10)});
  test::TestProxy exit_a(test::TestProxy::Kind::http, "me", "s3cret");
  test::TestProxy exit_b(test::TestProxy::Kind::http);
  const fs::path keywords = file("k.txt", keyword_list(6));
  const fs::path proxies = file("p.txt", "http://me:s3cret@127.0.0.1:" + std::to_string(exit_a.port()) +
                                             "\nhttp://127.0.0.1:" + std::to_string(exit_b.port()) + "\n");
  ASSERT_EQ(queue({"--site", "www.site3.example"}, keywords), "1");
  const Outcome done = run(worker({"--threads", "2", "--until-empty", "--proxies", proxies.string()}));
  ASSERT_EQ(done.status, 0) << done.err;
  EXPECT_EQ(done.err.find("s3cret"), std::string::npos) << done.err;
  EXPECT_EQ(searches_per_keyword().size(), 6u);
  EXPECT_EQ(exit_a.forwarded().size() + exit_b.forwarded().size(), engine_.requests().size())
      << "nothing went out directly";
  EXPECT_GT(exit_a.forwarded().size(), 0u);
  EXPECT_GT(exit_b.forwarded().size(), 0u);
}

// A worker killed with -9 leaves its jobs leased; another worker takes them
// once the lease has run out and finishes the run, nothing answered twice.
TEST_F(CliQueue, AKilledWorkersJobsAreFinishedByAnotherAfterTheLease) {
  constexpr int kKeywords = 12;
  slow_default_answer(milliseconds(250));
  const fs::path keywords = file("k.txt", keyword_list(kKeywords));
  ASSERT_EQ(queue({"--site", "www.site4.example"}, keywords), "1");
  {
    CliProcess first(folder_, worker({"--threads", "2", "--lease", "5"}));
    wait_for_answers(1, 2);
    first.signal(SIGKILL);
    EXPECT_EQ(first.wait().status, -1);
  }
  std::string error;
  const std::size_t kept = store()->answers_of(1, error).size();
  ASSERT_GE(kept, 2u);
  ASSERT_LT(kept, static_cast<std::size_t>(kKeywords));
  EXPECT_NE(sql("SELECT count(*) FROM jobs WHERE worker IS NOT NULL AND NOT done"), "0") << "leases left behind";
  // The leases left run out within the five seconds asked for, not the
  // default two minutes: the server's own clock says so.
  EXPECT_EQ(sql("SELECT bool_and(lease_until <= now() + interval '5 seconds') FROM jobs "
                "WHERE worker IS NOT NULL AND NOT done"),
            "t");

  const Outcome second =
      CliProcess(folder_, worker({"--threads", "2", "--lease", "5", "--until-empty"})).wait(std::chrono::seconds(120));
  ASSERT_EQ(second.status, 0) << second.err;

  auto s = store();
  const std::vector<RowAnswer> answers = s->answers_of(1, error);
  ASSERT_EQ(answers.size(), static_cast<std::size_t>(kKeywords)) << error;
  EXPECT_FALSE(s->run(1, error)->ended.empty());
  for (const auto& [keyword, times] : searches_per_keyword()) {
    EXPECT_LE(times, 2) << keyword << ": asked again only when the kill caught it in flight";
  }
  const Outcome local = run(asking({"--no-landing", "--site", "www.site4.example", keywords.string()}));
  EXPECT_EQ(run({"history", url_, "export", "1"}).out, local.out);
}

// SIGTERM stops a worker at once and gives its jobs back without waiting for
// the lease: the next worker starts on them straight away.
TEST_F(CliQueue, AStoppedWorkerGivesItsJobsBackAtOnce) {
  slow_default_answer(milliseconds(300));
  const fs::path keywords = file("k.txt", keyword_list(10));
  ASSERT_EQ(queue({"--site", "www.site4.example"}, keywords), "1");
  CliProcess first(folder_, worker({"--threads", "2"}));  // the default lease: two minutes
  wait_for_answers(1, 2);
  first.signal(SIGTERM);
  const Outcome o = first.wait(std::chrono::seconds(60));
  EXPECT_EQ(o.status, 130) << o.err;
  EXPECT_EQ(sql("SELECT count(*) FROM jobs WHERE (worker IS NOT NULL OR lease_until IS NOT NULL) AND NOT done"), "0");
  const std::string left = sql("SELECT count(*) FROM jobs WHERE NOT done");
  EXPECT_NE(left, "0");
  // Nothing new was asked after the signal: the searches are the answers
  // written and at most the two under way when it came.
  const std::size_t done = std::stoul(sql("SELECT count(*) FROM jobs WHERE done"));
  EXPECT_LE(engine_.search_requests().size(), done + 2);

  const Outcome second = run(worker({"--threads", "3", "--until-empty"}));
  ASSERT_EQ(second.status, 0) << second.err;
  EXPECT_NE(second.err.find(" " + left + " jobs done"), std::string::npos) << second.err;
  std::string error;
  EXPECT_FALSE(store()->run(1, error)->ended.empty());
}

// The server restarts under a running worker: the worker waits for it, and
// every answer it had is written; no keyword is asked twice.
TEST_F(CliQueue, TheServerRestartedUnderAWorkerLosesNothing) {
  constexpr int kKeywords = 20;
  slow_default_answer(milliseconds(120));
  const fs::path keywords = file("k.txt", keyword_list(kKeywords));
  ASSERT_EQ(queue({"--site", "www.site4.example"}, keywords), "1");
  CliProcess w(folder_, worker({"--threads", "2", "--until-empty"}));
  wait_for_answers(1, 3);
  ASSERT_TRUE(server_.stop());
  std::this_thread::sleep_for(milliseconds(1500));  // answers come in while the server is away
  ASSERT_TRUE(server_.start());
  const Outcome o = w.wait();
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_NE(o.err.find("connection back"), std::string::npos) << o.err;

  std::string error;
  auto s = store();
  EXPECT_EQ(s->answers_of(1, error).size(), static_cast<std::size_t>(kKeywords)) << error;
  EXPECT_FALSE(s->run(1, error)->ended.empty());
  const std::map<std::string, int> asked = searches_per_keyword();
  EXPECT_EQ(asked.size(), static_cast<std::size_t>(kKeywords));
  for (const auto& [keyword, times] : asked) EXPECT_EQ(times, 1) << keyword;
}

// The server restarts under a local run that keeps its history there: the
// answers refused meanwhile are written once it is back, the run ends
// finished, and its export is the run's own file.
TEST_F(CliQueue, ALocalRunsHistoryOutlivesARestartOfTheServer) {
  constexpr int kKeywords = 60;
  slow_default_answer(milliseconds(40));
  const fs::path keywords = file("k.txt", keyword_list(kKeywords));
  const std::string csv = (folder_ / "run.csv").string();
  CliProcess local(folder_, asking({"--threads", "2", "--no-landing", "--site", "www.site4.example", "--history",
                                    url_, "--output", csv, keywords.string()}));
  wait_for_answers(1, 5);
  ASSERT_TRUE(server_.restart());
  const Outcome o = local.wait();
  ASSERT_EQ(o.status, 0) << o.err;

  std::string error;
  auto s = store();
  EXPECT_EQ(s->answers_of(1, error).size(), static_cast<std::size_t>(kKeywords)) << error;
  EXPECT_FALSE(s->run(1, error)->ended.empty()) << "finished once every answer is in";
  const Outcome exported = run({"history", url_, "export", "1"});
  ASSERT_EQ(exported.status, 0) << exported.err;
  EXPECT_EQ(exported.out, read_all(csv));
}

// Wrong command lines and servers out of reach are refused in one line,
// passwords not shown, before anything is queued or asked.
TEST_F(CliQueue, BadCommandLinesAndServersAreRefused) {
  const std::string keywords = file("k.txt", "a\n").string();
  const std::string away = "postgresql://agent:s3cret@/none?host=/nonexistent-folder";
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string named;
  };
  const std::vector<Case> cases = {
      {{"queue", "/tmp/file.db", "--site", "a.example", keywords}, 2, "postgresql://"},
      {{"queue", url_, keywords}, 2, "--site"},
      {{"queue", url_, "--threads", "3", "--site", "a.example", keywords}, 2, "--threads"},
      {{"queue", away, "--site", "a.example", keywords}, 1, "agent:***@"},
      {{"worker", url_, "--lease", "0"}, 2, "--lease"},
      {{"worker", url_, "--lease", "1"}, 2, "from 5"},
      {{"worker", url_, "--lease=4"}, 2, "from 5"},
      {{"worker", url_, "--site", "a.example"}, 2, "--site"},
      {{"worker", away, "--until-empty"}, 1, "agent:***@"},
      {{"history", away, "runs"}, 2, "agent:***@"},
  };
  for (const Case& c : cases) {
    const Outcome o = run(c.args);
    EXPECT_EQ(o.status, c.status) << c.named << ": " << o.err;
    EXPECT_NE(o.err.find(c.named), std::string::npos) << o.err;
    EXPECT_EQ(o.err.find("s3cret"), std::string::npos) << o.err;
    EXPECT_EQ(o.err.find('\n'), o.err.size() - 1) << "one line: " << o.err;
  }
  EXPECT_EQ(sql("SELECT count(*) FROM jobs"), "");  // nothing was queued: no schema even
  EXPECT_TRUE(engine_.requests().empty());
}

// The worker whose answers end a run sends the alert about it: one message
// per run, however many workers shared it.
TEST_F(CliQueue, TheWorkerThatEndsARunSendsItsAlert) {
  test::TestHttpServer hook([](test::Exchange& ex) { ex.respond(200, "{}"); });
  const std::string url = hook.url("/send?access_token=SECRET-TOKEN");
  slow_default_answer(milliseconds(5));
  const fs::path keywords = file("k.txt", keyword_list(12));
  // Each worker's streams in a folder of its own.
  fs::create_directories(folder_ / "a");
  fs::create_directories(folder_ / "b");
  // One worker is given the address on its command line, the other in a file.
  const fs::path hook_file = file("webhook.txt", url + "\n");
  const auto both_workers = [&] {
    CliProcess a(folder_ / "a", worker({"--threads", "2", "--until-empty", "--alert-webhook", url, "--alert-pause", "10"}));
    CliProcess b(folder_ / "b", worker({"--threads", "2", "--until-empty", "--alert-webhook-file", hook_file.string(),
                                        "--alert-pause", "10"}));
    const Outcome done_a = a.wait(), done_b = b.wait();
    EXPECT_EQ(done_a.status, 0) << done_a.err;
    EXPECT_EQ(done_b.status, 0) << done_b.err;
    return done_a.err + done_b.err;
  };
  ASSERT_EQ(queue({"--site", "www.site3.example"}, keywords), "1");
  const std::string first = both_workers();
  EXPECT_EQ(hook.request_count(), 0u) << first;

  engine_.set_page("k4", test::numbered_results(2));  // www.site3.example no longer ranked
  ASSERT_EQ(queue({"--site", "www.site3.example"}, keywords), "2");
  const std::string second = both_workers();
  ASSERT_EQ(hook.request_count(), 1u) << second;
  EXPECT_NE(hook.requests()[0].body.find("k4 www.site3.example 3 → -"), std::string::npos) << hook.requests()[0].body;
  EXPECT_NE(second.find("run 2 against run 1: ↑0 ↓0 新0 出1"), std::string::npos) << second;
  EXPECT_EQ((first + second).find("SECRET"), std::string::npos) << first << second;
}

}  // namespace
}  // namespace korvalo
