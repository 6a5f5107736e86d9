// korvalo-cli with a history file, as processes against the test engine:
// runs kept and looked back on, a killed run resumed, resumes refused, a file
// of the first schema upgraded, the moves between runs, the engine filter.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <sqlite3.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "history/history.h"
#include "tests/support/postgres_server.h"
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
using test::keyword_list;
using test::Outcome;
using test::read_all;
using test::write_all;

class CliHistory : public ::testing::Test {
protected:
  void SetUp() override {
    // The pid and the test name give each test its own folder and history file, even when tests
    // run in parallel processes.
    folder_ = fs::temp_directory_path() / ("korvalo-cli-history-" + std::to_string(::getpid()) + "-" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(folder_);
    fs::create_directories(folder_);
    history_ = (folder_ / "h.db").string();
  }
  void TearDown() override { fs::remove_all(folder_); }

  // Writes bytes under folder_ and returns the path, so it can be passed straight into argument
  // lists.
  fs::path file(const std::string& name, const std::string& bytes) {
    const fs::path p = folder_ / name;
    write_all(p, bytes);
    return p;
  }

  // Runs the command in folder_ and blocks until it exits.
  Outcome run(const std::vector<std::string>& args) { return CliProcess(folder_, args).wait(); }

  // The history at `history` answers the first schema's commands as that
  // program did (tests/history/data).
  void expect_old_answers(const std::string& history);

  // Shared flags point at engine_ with every wait at zero, zero block retries and no landing
  // checks. The extra flags follow, so callers put the keyword file last.
  std::vector<std::string> run_args(std::vector<std::string> more) {
    std::vector<std::string> args = {"--engine", engine_.host(), "--interval", "0", "--block-wait", "0",
                                     "--retry-wait", "0", "--block-retries", "0", "--no-landing"};
    args.insert(args.end(), more.begin(), more.end());
    return args;
  }

  // Counts search requests per keyword over engine_'s whole log, which spans every run in the
  // test, so callers compare snapshots taken before and after.
  std::map<std::string, int> searches_per_keyword() const {
    std::map<std::string, int> asked;
    for (const test::RecordedRequest& r : engine_.search_requests()) ++asked[TestEngine::keyword_of(r.target)];
    return asked;
  }

  // Two starts of one scheduled run on `history` (a file or a server).
  void check_one_owner_per_run(const std::string& history);

  fs::path folder_;
  std::string history_;
  TestEngine engine_;
};

// An answer of the given kind with every other field left at its default.
SearchAnswer of_kind(SearchAnswer::Kind kind) {
  SearchAnswer a;
  a.kind = kind;
  return a;
}

TEST_F(CliHistory, RunsAreKeptAndLookedBackOn) {
  engine_.set_page("甲", test::numbered_results(10));
  engine_.set_page("乙", test::numbered_results(10));
  // 丙 is answered with verification, which the runs record as 拦截, since --block-retries is 0.
  engine_.set_answer("丙", of_kind(SearchAnswer::Kind::verification));
  const fs::path keywords = file("k.txt", "甲\n乙\n丙\n");
  const fs::path sites = file("s.txt", "www.site2.example\nwww.site30.example\n");

  // Run 1 is single-site and writes its CSV to stdout in the default encoding.
  const Outcome first = run(run_args({"--history", history_, "--site", "www.site3.example", keywords.string()}));
  ASSERT_EQ(first.status, 0) << first.err;
  engine_.set_page("甲", test::todays_results(10, 0));  // the site one place lower
  const fs::path csv = folder_ / "second.csv";
  const Outcome second = run(run_args({"--history", history_, "--site", "www.site3.example", "--output", csv.string(),
                                       "--encoding", "utf-8", keywords.string()}));
  ASSERT_EQ(second.status, 0) << second.err;
  // Run 3 asks two sites, and its runs line lists them joined by a space.
  const Outcome multi = run(run_args({"--history", history_, "--sites", sites.string(), keywords.string()}));
  ASSERT_EQ(multi.status, 0) << multi.err;

  // Each run's export is byte for byte what it wrote, in either encoding.
  EXPECT_EQ(run({"history", history_, "export", "1"}).out, first.out);
  EXPECT_EQ(run({"history", history_, "export", "2", "--encoding", "utf-8"}).out, read_all(csv));
  EXPECT_EQ(run({"history", history_, "export", "3"}).out, multi.out);

  Outcome o = run({"history", history_, "runs", "--encoding", "utf-8"});
  ASSERT_EQ(o.status, 0) << o.err;
  std::vector<std::string> lines;
  // Splits on CRLF; any text after the last CRLF is dropped.
  for (std::size_t at = 0, end; (end = o.out.find("\r\n", at)) != std::string::npos; at = end + 2) {
    lines.push_back(o.out.substr(at, end - at));
  }
  // The header plus one line per run, with no blank line.
  ASSERT_EQ(lines.size(), 4u) << o.out;
  EXPECT_EQ(lines[0], "id,started,ended,mode,engine,sites,keywords,answered,拦截,失败");
  EXPECT_EQ(lines[1].substr(0, 2), "1,");
  // For run 1: 3 keywords, 2 answered (甲 and 乙), 1 拦截 (丙), and 0 in the last column.
  EXPECT_NE(lines[1].find(",single-site,baidu,www.site3.example,3,2,1,0"), std::string::npos) << lines[1];
  EXPECT_NE(lines[3].find(",multi-site,baidu,www.site2.example www.site30.example,3,2,2,0"), std::string::npos)
      << lines[3];
  // An empty field would show as ",,", so its absence means the ended time of run 3 is filled.
  EXPECT_EQ(lines[3].find(",,"), std::string::npos) << "every run ended: " << lines[3];

  o = run({"history", history_, "trend", "甲", "--site", "www.site3.example", "--encoding", "utf-8"});
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.out.substr(0, o.out.find("\r\n")), "run,time,site,rank,landing");
  EXPECT_NE(o.out.find("\r\n1,"), std::string::npos);
  // Run 1 has site3 at rank 3 with a single-space landing, and the time ends in Z. The next line
  // starts with run 2.
  EXPECT_NE(o.out.find("Z,www.site3.example,3, \r\n2,"), std::string::npos) << o.out;
  EXPECT_NE(o.out.find("Z,www.site3.example,4, \r\n"), std::string::npos) << o.out;
  EXPECT_EQ(o.out.find("\r\n3,"), std::string::npos) << "the multi-site run asked other sites: " << o.out;

  // 甲: 2 runs, ranks 3 then 4, so 1 run in TOP3, best 3, last 4. 丙 never ranked, so best is "-"
  // and last is 拦截.
  o = run({"history", history_, "report", "--top", "3", "--encoding", "utf-8"});
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_NE(o.out.find("keyword,site,runs,runs in TOP3,days in TOP3,best rank,last rank\r\n"), std::string::npos);
  EXPECT_NE(o.out.find("甲,www.site3.example,2,1,1,3,4\r\n"), std::string::npos) << o.out;
  EXPECT_NE(o.out.find("丙,www.site3.example,2,0,0,-,拦截\r\n"), std::string::npos) << o.out;
  // A --from later than every run leaves only the header.
  o = run({"history", history_, "report", "--top", "3", "--from", "2999-01-01"});
  EXPECT_EQ(o.out, "keyword,site,runs,runs in TOP3,days in TOP3,best rank,last rank\r\n");

  struct Refusal {
    std::vector<std::string> args;
    std::string named;
  };
  // Each refusal exits 2, names what is wrong, and writes exactly one line to stderr: its first
  // newline is its last character.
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
  // none.db was only read, so it must still not exist after "runs" refused it.
  EXPECT_FALSE(fs::exists(folder_ / "none.db")) << "looking back never creates a history";
}

// The run is killed (kill -9) with rows in flight, then resumed: every row
// ends in the history once, the rows kept before the kill are not asked
// again, 拦截 is, and the file equals an uninterrupted run's.
TEST_F(CliHistory, AKilledRunIsResumed) {
  // Twelve keywords at 150 ms each over 2 threads leave time to kill the run with rows unwritten.
  constexpr int kKeywords = 12;
  const fs::path keywords = file("k.txt", keyword_list(kKeywords));
  SearchAnswer slow;
  slow.page = test::numbered_results(10);
  slow.delay = std::chrono::milliseconds(150);
  engine_.set_default_answer(slow);
  // k1 is blocked on its first ask and ranked on its second, so the kill keeps it as 拦截 and the
  // resume must ask it again.
  engine_.set_answers_in_turn("k1", {of_kind(SearchAnswer::Kind::verification), slow});
  const std::vector<std::string> args =
      run_args({"--threads", "2", "--site", "www.site4.example", "--history", history_, keywords.string()});

  std::string error;
  std::vector<RowAnswer> kept;
  {
    CliProcess process(folder_, args);
    auto store = open_sqlite_history(history_, error);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // The store is opened lazily because the CLI may not have created the file yet. The loop waits
    // for at least 4 kept rows or 30 s.
    while ((!store || (kept = store->answers_of(1, error)).size() < 4) && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      if (!store) store = open_sqlite_history(history_, error);
    }
    process.signal(SIGKILL);
    // CliProcess reports a process ended by a signal as status -1.
    EXPECT_EQ(process.wait().status, -1);
    // Re-read after the kill, since more rows may have landed between the last poll and the
    // signal.
    kept = store->answers_of(1, error);  // what the kill left
  }
  ASSERT_GE(kept.size(), 4u);
  ASSERT_LT(kept.size(), static_cast<std::size_t>(kKeywords)) << "killed before the end";
  // The store holds cells in ANSI form, so the expected 拦截 goes through utf8_to_ansi.
  EXPECT_EQ(kept[0].rank_cell, utf8_to_ansi("拦截"));

  const std::map<std::string, int> before = searches_per_keyword();

  std::vector<std::string> resume = args;
  // --resume goes before the last argument so the keyword file stays last.
  resume.insert(resume.end() - 1, "--resume");
  const Outcome resumed = run(resume);
  ASSERT_EQ(resumed.status, 0) << resumed.err;
  const std::map<std::string, int> after = searches_per_keyword();
  for (const RowAnswer& a : kept) {
    // Rows are 0-based and keywords are 1-based: row 0 is k1.
    const std::string keyword = "k" + std::to_string(a.row + 1);
    const bool final_answer = a.kind == AnswerRecord::ranked || a.kind == AnswerRecord::not_ranked;
    // Rows kept as ranked or not_ranked are not asked again; any other kept row, such as 拦截, is
    // asked exactly once more.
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
      // A ranked row's asked_at is unchanged, so the resume did not rewrite it.
      EXPECT_EQ(all[a.row].asked_at, a.asked_at) << "kept as it was: row " << a.row;
    }
  }

  // The same input run without a history must print the same stdout as the resumed run.
  const Outcome whole = run(run_args({"--threads", "2", "--site", "www.site4.example", keywords.string()}));
  ASSERT_EQ(whole.status, 0) << whole.err;
  EXPECT_EQ(resumed.out, whole.out);
}

// The first start asks the run (and waits on one keyword's answer); a
// second start of the same input, and a --resume, name the process that
// asks it, start nothing and exit 5. Once that process is killed, the next
// start continues the run to its end.
void CliHistory::check_one_owner_per_run(const std::string& history) {
  const fs::path keywords = file("k.txt", keyword_list(6));
  SearchAnswer quick;
  quick.page = test::numbered_results(10);
  engine_.set_default_answer(quick);
  SearchAnswer stuck = quick;
  stuck.delay = std::chrono::seconds(60);
  // k3's first ask hangs for 60 s, which keeps the first process owning the run with k1 and k2
  // answered. Its next ask is quick, for the third start.
  engine_.set_answers_in_turn("k3", {stuck, quick});
  const std::vector<std::string> args =
      run_args({"--site", "www.site4.example", "--history", history, "--resume-or-start", keywords.string()});
  const std::vector<std::string> resume = run_args({"--site", "www.site4.example", "--history", history, "--resume",
                                              keywords.string()});
  // Each start runs in its own subfolder of folder_, created on demand.
  const auto in = [&](const std::string& name) {
    fs::create_directories(folder_ / name);
    return folder_ / name;
  };

  std::string error;
  CliProcess first(in("first"), args);
  {
    auto store = open_history(history, error);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while ((!store || store->answers_of(1, error).size() < 2) && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      if (!store) store = open_history(history, error);
    }
    // Exactly 2 answers are required: k3 must be in flight while the second starts try to take the
    // run.
    ASSERT_TRUE(store && store->answers_of(1, error).size() == 2) << "the first start asks k3: " << error;
  }
  // The refusal names the first process's pid.
  const std::string holder = "run 1 is being asked by process " + std::to_string(first.pid()) + " on ";
  // Both --resume-or-start and --resume must exit 5 with nothing on stdout.
  for (const std::vector<std::string>* again : {&args, &resume}) {
    const Outcome second = CliProcess(in("second"), *again).wait();
    EXPECT_EQ(second.status, 5) << second.err;
    EXPECT_NE(second.err.find(holder), std::string::npos) << second.err;
    EXPECT_EQ(second.out, "") << "nothing started";
  }
  first.signal(SIGKILL);
  // wait() reaps the killed process before the third start.
  first.wait();

  const Outcome third = CliProcess(in("third"), args).wait();
  EXPECT_EQ(third.status, 0) << third.err;
  // The two rows kept before the kill are reported, and only the remaining four are asked.
  EXPECT_NE(third.err.find("continuing run 1 (2 of 6 keywords done before)"), std::string::npos) << third.err;
  auto store = open_history(history, error);
  ASSERT_TRUE(store) << error;
  const std::vector<RunSummary> runs = store->runs(error);
  ASSERT_EQ(runs.size(), 1u) << error;
  EXPECT_FALSE(runs[0].ended.empty());
  EXPECT_EQ(runs[0].answered, 6);
  // After a finished run no holder is left for run 1.
  EXPECT_FALSE(store->run_holder(1, error)) << "let go at the end";
}

TEST_F(CliHistory, ARunBeingAskedIsNotTakenBySecondStart) { check_one_owner_per_run(history_); }

TEST_F(CliHistory, ARunBeingAskedOnAServerIsNotTakenBySecondStart) {
  test::PostgresServer server;
  if (!server.running()) GTEST_SKIP() << server.problem();
  // The same checks against a PostgreSQL server, skipped when none can be started.
  check_one_owner_per_run(server.url());
}

// Another program takes the file's write lock once the run has begun and
// holds it past the busy time-out. Released later: every answer is written
// and the run finished. Held for good: the command says how many answers
// are not in the history and exits 4, the run stays unfinished, the file is
// whole, and --resume completes the run.
TEST_F(CliHistory, AnswersRefusedByALockedFileAreWrittenLaterOrLeftToResume) {
  constexpr int kKeywords = 8;
  const fs::path keywords = file("k.txt", keyword_list(kKeywords));
  SearchAnswer slow;
  slow.page = test::numbered_results(10);
  slow.delay = std::chrono::milliseconds(100);
  engine_.set_default_answer(slow);

  // Runs with the lock taken once the run is in the file; the lock is let go
  // after `hold` (or, with zero, only once the command has ended).
  const auto run_locked = [&](const std::string& history, std::chrono::seconds hold, const std::string& csv) {
    CliProcess process(folder_, run_args({"--site", "www.site4.example", "--history", history, "--output", csv,
                                          keywords.string()}));
    // This process opens the same SQLite file with a 5 s busy timeout, so its own lock attempt
    // waits instead of failing at once.
    sqlite3* db = nullptr;
    EXPECT_EQ(sqlite3_open(history.c_str(), &db), SQLITE_OK);
    sqlite3_busy_timeout(db, 5000);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // True once any row exists in runs; the callback only sets the flag.
    const auto run_begun = [db] {
      bool found = false;
      sqlite3_exec(db, "SELECT id FROM runs", [](void* f, int, char**, char**) { *static_cast<bool*>(f) = true; return 0; },
                   &found, nullptr);
      return found;
    };
    // Retries until a run row exists and BEGIN IMMEDIATE succeeds, which takes the file's write
    // lock. It gives up after 20 s.
    while (!run_begun() || sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK) {
      if (std::chrono::steady_clock::now() > deadline) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // With a hold, the lock is released while the command still runs; with zero, it is released
    // only after the command has exited.
    if (hold.count() > 0) std::this_thread::sleep_for(hold);
    const auto release = [&] {
      // ROLLBACK ends the open transaction and frees the lock before the handle is closed.
      sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
      sqlite3_close(db);
    };
    if (hold.count() > 0) release();
    const Outcome o = process.wait();
    if (hold.count() == 0) release();
    return o;
  };

  std::string error;
  {
    ::setenv("KORVALO_HISTORY_RETRY_SECONDS", "30", 1);
    const std::string csv = (folder_ / "released.csv").string();
    // A 30 s retry window outlasts the 12 s hold, so every write goes through late and the run
    // finishes with status 0.
    const Outcome o = run_locked(history_, std::chrono::seconds(12), csv);
    ::unsetenv("KORVALO_HISTORY_RETRY_SECONDS");
    ASSERT_EQ(o.status, 0) << o.err;
    auto store = open_sqlite_history(history_, error);
    ASSERT_TRUE(store) << error;
    EXPECT_EQ(store->answers_of(1, error).size(), static_cast<std::size_t>(kKeywords));
    EXPECT_FALSE(store->run(1, error)->ended.empty());
    EXPECT_EQ(run({"history", history_, "export", "1"}).out, read_all(csv));
  }
  {
    const std::string held = (folder_ / "held.db").string();
    const std::string csv = (folder_ / "held.csv").string();
    ::setenv("KORVALO_HISTORY_RETRY_SECONDS", "3", 1);
    // A 3 s retry window against a lock held until exit: none of the 8 answers is written and the
    // command exits 4.
    const Outcome o = run_locked(held, std::chrono::seconds(0), csv);
    ::unsetenv("KORVALO_HISTORY_RETRY_SECONDS");
    EXPECT_EQ(o.status, 4) << o.err;
    EXPECT_NE(o.err.find(std::to_string(kKeywords) + " answers are not in the history"), std::string::npos) << o.err;
    // The CSV output is still complete, equal to a run with no history at all.
    const Outcome whole = run(run_args({"--site", "www.site4.example", keywords.string()}));
    EXPECT_EQ(read_all(csv), whole.out) << "the file is written whole";
    {
      auto store = open_sqlite_history(held, error);
      ASSERT_TRUE(store) << error;
      EXPECT_TRUE(store->run(1, error)->ended.empty()) << "left unfinished";
    }
    const std::string resumed_csv = (folder_ / "resumed.csv").string();
    // --resume on the held file asks what was not stored and finishes run 1.
    const Outcome resumed = run(run_args({"--resume", "--site", "www.site4.example", "--history", held, "--output",
                                          resumed_csv, keywords.string()}));
    ASSERT_EQ(resumed.status, 0) << resumed.err;
    auto store = open_sqlite_history(held, error);
    EXPECT_EQ(store->answers_of(1, error).size(), static_cast<std::size_t>(kKeywords));
    EXPECT_FALSE(store->run(1, error)->ended.empty());
    EXPECT_EQ(run({"history", held, "export", "1"}).out, read_all(resumed_csv));
    EXPECT_EQ(read_all(resumed_csv), whole.out);
  }
}

TEST_F(CliHistory, ResumeAndBadHistoriesAreRefusedBeforeAnyQuery) {
  std::string error;
  {
    // An unfinished run 1 on sites {a.example} with keywords a, b, c, which the resume cases are
    // checked against.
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
  // Not a database at all: the refusal must name this path and leave the file untouched.
  const fs::path damaged = file("damaged.db", "not a database at all\n");
  const fs::path newer = folder_ / "newer.db";
  {
    // Creates a valid current history file to alter below.
    auto store = open_sqlite_history(newer.string(), error);
  }
  {
    // What a later program would leave: a schema this one does not know.
    std::string bytes = read_all(newer);
    // The SQLite header is 100 bytes; writing the low byte of user_version at offset 63 sets it to
    // 9 when its higher bytes are zero.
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
  // Each case exits 2 before any search. For example, "a x c" against run 1's "a b c" first
  // differs at row 2, counted from 1.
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
  // No request reached the engine, so every refusal came before any query.
  EXPECT_TRUE(engine_.requests().empty());
  // Neither refused file was rewritten or upgraded.
  EXPECT_EQ(read_all(damaged), damaged_bytes);
  EXPECT_EQ(read_all(newer), newer_bytes);
}

// The history commands the program of the first schema answered, each with
// the output it gave (tests/history/data).
struct OldAnswer {
  std::vector<std::string> args;
  std::string out;
};

std::vector<OldAnswer> old_answers() {
  // KORVALO_HISTORY_DATA is a path provided at build time. Line i of history-v1.commands pairs
  // with history-v1.i.csv, counting from 1.
  const fs::path data = KORVALO_HISTORY_DATA;
  std::vector<OldAnswer> answers;
  std::istringstream commands(read_all(data / "history-v1.commands"));
  std::string line;
  for (int i = 1; std::getline(commands, line); ++i) {
    OldAnswer a;
    std::istringstream words(line);
    // Splits on whitespace, so no argument in the commands file may contain spaces.
    for (std::string w; words >> w;) a.args.push_back(w);
    a.out = read_all(data / ("history-v1." + std::to_string(i) + ".csv"));
    answers.push_back(std::move(a));
  }
  return answers;
}

// The old runs listing with the engine column this program adds after the mode.
std::string with_engine_column(std::string runs) {
  runs = std::regex_replace(runs, std::regex(",mode,"), ",mode,engine,");
  return std::regex_replace(runs, std::regex(",(single|multi)-site,"), ",$1-site,baidu,");
}

void CliHistory::expect_old_answers(const std::string& history) {
  const std::vector<OldAnswer> answers = old_answers();
  // Seven recorded commands are expected; a shorter data set fails here.
  ASSERT_EQ(answers.size(), 7u);
  for (const OldAnswer& a : answers) {
    std::vector<std::string> args = {"history", history};
    args.insert(args.end(), a.args.begin(), a.args.end());
    args.insert(args.end(), {"--encoding", "utf-8"});
    const Outcome o = run(args);
    EXPECT_EQ(o.status, 0) << o.err;
    // Only the runs listing gains the engine column; every other output must match the old one
    // unchanged.
    EXPECT_EQ(o.out, a.args[0] == "runs" ? with_engine_column(a.out) : a.out) << a.args[0];
  }
}

TEST_F(CliHistory, AFileOfTheFirstSchemaIsUpgradedOnceAndAnswersAsBefore) {
  {
    sqlite3* db = nullptr;
    // Builds a first-schema file directly from the recorded SQL.
    ASSERT_EQ(sqlite3_open(history_.c_str(), &db), SQLITE_OK);
    const std::string sql = read_all(fs::path(KORVALO_HISTORY_DATA) / "history-v1.sql");
    ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    sqlite3_close(db);
  }
  Outcome first = run({"history", history_, "runs"});
  EXPECT_EQ(first.status, 0);
  // The first command reports the upgrade and its progress on stderr.
  EXPECT_NE(first.err.find("upgrading the history (3 runs)"), std::string::npos) << first.err;
  EXPECT_NE(first.err.find("3 of 3 runs"), std::string::npos) << first.err;
  expect_old_answers(history_);
  // A second command prints nothing on stderr, so the upgrade happened once.
  EXPECT_EQ(run({"history", history_, "runs"}).err, "") << "upgraded once";
}

// The same upgrade on a server that holds the first schema and the queue.
TEST_F(CliHistory, AServerOfTheSecondSchemaIsUpgradedOnceAndAnswersAsBefore) {
  test::PostgresServer server;
  if (!server.running()) GTEST_SKIP() << server.problem();
  // Rewrites the SQLite script for PostgreSQL. X'0A1B' becomes '\x0A1B'::bytea, and the rowid and
  // BLOB forms become their PostgreSQL forms.
  std::string sql = read_all(fs::path(KORVALO_HISTORY_DATA) / "history-v1.sql");
  sql = std::regex_replace(sql, std::regex("X'([0-9A-F]*)'"), "'\\x$1'::bytea");
  sql = std::regex_replace(sql, std::regex("INTEGER PRIMARY KEY"), "BIGSERIAL PRIMARY KEY");
  sql = std::regex_replace(sql, std::regex(" WITHOUT ROWID"), "");
  sql = std::regex_replace(sql, std::regex("BLOB"), "BYTEA");
  sql = std::regex_replace(sql, std::regex("run INTEGER NOT NULL"), "run BIGINT NOT NULL");
  sql = std::regex_replace(sql, std::regex("PRAGMA user_version = 1;"),
                           "SELECT setval('runs_id_seq', 3);"
                           "CREATE TABLE jobs (run BIGINT NOT NULL REFERENCES runs(id), row INTEGER NOT NULL,"
                           " done BOOLEAN NOT NULL DEFAULT false, worker TEXT, lease_until TIMESTAMPTZ,"
                           " PRIMARY KEY (run, row));"
                           "CREATE TABLE korvalo_schema (version INTEGER NOT NULL);"
                           "INSERT INTO korvalo_schema VALUES (2);");
  PGconn* conn = PQconnectdb(server.url().c_str());
  // PQexec runs the whole script and reports the status of its last statement.
  PGresult* r = PQexec(conn, sql.c_str());
  const bool made = PQresultStatus(r) == PGRES_COMMAND_OK || PQresultStatus(r) == PGRES_TUPLES_OK;
  const std::string problem = PQresultErrorMessage(r);
  PQclear(r);
  PQfinish(conn);
  ASSERT_TRUE(made) << problem;

  Outcome first = run({"history", server.url(), "runs"});
  EXPECT_EQ(first.status, 0) << first.err;
  EXPECT_NE(first.err.find("3 of 3 runs"), std::string::npos) << first.err;
  expect_old_answers(server.url());
  EXPECT_EQ(run({"history", server.url(), "runs"}).err, "") << "upgraded once";
}

// libpq's key=value form names the server as a URL does, and no message
// shows the password it holds.
TEST_F(CliHistory, AKeyValueAddressIsTheServerAndItsPasswordNeverShows) {
  test::PostgresServer server;
  if (!server.running()) GTEST_SKIP() << server.problem();
  const std::string url = server.url();
  // Takes the socket directory after "?host=" (6 characters) to build a key=value address carrying
  // a password.
  const std::string socket = url.substr(url.find("?host=") + 6);
  const std::string address = "host=" + socket + " user=korvalo dbname=postgres password=S3cr3tPw";
  const std::string keywords = file("k.txt", keyword_list(3)).string();
  engine_.set_default_answer([] {
    SearchAnswer a;
    a.page = test::numbered_results(10);
    return a;
  }());

  struct Case {
    std::vector<std::string> args;
    int status;
    std::string said;
  };
  // The first message shows the address as a URL with "***" in place of the password. The later
  // cases check a refused resume, a real run and a listing on the same server.
  const std::vector<Case> cases = {
      {{"history", address, "changes"}, 2, "postgresql://korvalo:***@/postgres?host=" + socket + ": no finished run"},
      {run_args({"--resume", "--history", address, "--site", "www.site4.example", keywords}), 2, "no unfinished run"},
      {run_args({"--history", address, "--site", "www.site4.example", keywords}), 0, "run 1:"},
      {{"history", address, "runs"}, 0, ""},
  };
  for (const Case& c : cases) {
    const Outcome o = run(c.args);
    EXPECT_EQ(o.status, c.status) << o.err;
    EXPECT_NE(o.err.find(c.said), std::string::npos) << o.err;
    // Neither stream may contain the password, on success or failure.
    EXPECT_EQ(o.err.find("S3cr3tPw"), std::string::npos) << o.err;
    EXPECT_EQ(o.out.find("S3cr3tPw"), std::string::npos) << o.out;
  }
  std::string error;
  // Read back through the plain URL: the run written through the key=value address is there with 3
  // answers.
  auto store = open_history(url, error);
  ASSERT_TRUE(store) << error;
  const std::vector<RunSummary> runs = store->runs(error);
  ASSERT_EQ(runs.size(), 1u) << "the run went to the server";
  EXPECT_EQ(runs[0].answered, 3);
}

// Two runs of one input and one of another engine, written through the
// store: the moves between them as `changes` lists them, and the engine
// filters of the other commands.
TEST_F(CliHistory, ChangesListTheMovesBetweenRunsOfTheSameInput) {
  // Cells are stored in ANSI form, so 拦截 is converted before use.
  const Text blocked = utf8_to_ansi("拦截");
  {
    std::string error;
    auto store = open_sqlite_history(history_, error);
    ASSERT_TRUE(store) << error;
    RunSettings baidu;
    baidu.sites = {"www.a.example"};
    RunSettings other = baidu;
    other.search_engine = "360";
    const std::vector<Text> keywords = {"up", "down", "new", "gone", "blocked", "same", "small"};
    // answer_record_of must recognise every cell, since its result is dereferenced.
    const auto answer = [&](int row, const Text& cell) {
      RowAnswer a;
      a.row = row;
      a.kind = *answer_record_of(cell);
      a.rank_cell = cell;
      a.landing = " ";
      a.asked_at = "2026-03-01T08:00:00Z";
      return a;
    };
    // Each run is begun, filled and finished at once, so all three count as finished runs.
    const auto add_run = [&](const RunSettings& s, const std::vector<Text>& cells) {
      const auto id = store->begin_run(s, keywords, error);
      ASSERT_TRUE(id) << error;
      std::vector<RowAnswer> answers;
      for (std::size_t i = 0; i < cells.size(); ++i) answers.push_back(answer(static_cast<int>(i), cells[i]));
      ASSERT_TRUE(store->record(*id, answers, error)) << error;
      ASSERT_TRUE(store->finish_run(*id, error)) << error;
    };
    add_run(baidu, {"3", "2", "-", "4", "5", "6", "8"});       // run 1
    add_run(other, {"9", "9", "9", "9", "9", "9", "9"});       // run 2, another engine
    add_run(baidu, {"1", "9", "7", "-", blocked, "6", "7"});   // run 3
  }
  const auto csv_lines = [](const std::string& out) {
    std::vector<std::string> lines;
    for (std::size_t at = 0, end; (end = out.find("\r\n", at)) != std::string::npos; at = end + 2) {
      lines.push_back(out.substr(at, end - at));
    }
    return lines;
  };

  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> lines;  // after the header
  };
  // Biggest first: entering or leaving counts from just beyond the depth (100).
  const std::vector<std::string> all_moves = {"gone,www.a.example,baidu,4,-,出", "new,www.a.example,baidu,-,7,新",
                                              "down,www.a.example,baidu,2,9,-7", "up,www.a.example,baidu,3,1,+2",
                                              "small,www.a.example,baidu,8,7,+1"};
  for (const Case& c : std::vector<Case>{
           {{}, all_moves},  // the last finished run is run 3 (baidu), against run 1
           {{"--search-engine", "baidu"}, all_moves},
           {{"--run", "3", "--against", "1"}, all_moves},
           {{"--min-move", "2"}, {all_moves[0], all_moves[1], all_moves[2], all_moves[3]}},
           {{"--search-engine", "360"}, {}},  // run 2 has no earlier run of its input
           {{"--run", "3", "--against", "2"},
            {"gone,www.a.example,baidu,9,-,出", "up,www.a.example,baidu,9,1,+8", "same,www.a.example,baidu,9,6,+3",
             "new,www.a.example,baidu,9,7,+2", "small,www.a.example,baidu,9,7,+2"}},
       }) {
    std::vector<std::string> args = {"history", history_, "changes", "--encoding", "utf-8"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const Outcome o = run(args);
    ASSERT_EQ(o.status, 0) << o.err;
    std::vector<std::string> lines = csv_lines(o.out);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0], "keyword,site,engine,before,after,move");
    lines.erase(lines.begin());
    EXPECT_EQ(lines, c.lines) << testing::PrintToString(c.args);
  }

  // An unknown run, an unknown comparison run, an engine with no runs and a minimum of 0 all exit
  // 2 with nothing on stdout.
  for (const std::vector<std::string>& bad : std::vector<std::vector<std::string>>{
           {"--run", "9"}, {"--run", "3", "--against", "8"}, {"--search-engine", "sogou"}, {"--min-move", "0"}}) {
    std::vector<std::string> args = {"history", history_, "changes"};
    args.insert(args.end(), bad.begin(), bad.end());
    const Outcome o = run(args);
    EXPECT_EQ(o.status, 2) << testing::PrintToString(bad) << o.out;
    EXPECT_EQ(o.out, "");
  }

  // The engine in the listing, and the filters of trend and report.
  Outcome o = run({"history", history_, "runs"});
  EXPECT_NE(o.out.find("\r\n2,"), std::string::npos);
  // Run 2 (360) answered all 7; run 3 answered 6, because 拦截 is counted apart and "-" counts as
  // answered.
  EXPECT_NE(o.out.find(",single-site,360,www.a.example,7,7,0,0\r\n"), std::string::npos) << o.out;
  EXPECT_NE(o.out.find(",single-site,baidu,www.a.example,7,6,1,0\r\n"), std::string::npos) << o.out;
  const auto runs_in = [&](const std::string& out) {
    std::vector<std::string> runs;
    for (const std::string& l : csv_lines(out)) runs.push_back(l.substr(0, l.find(',')));
    return runs;
  };
  // Without a filter, trend for "up" lists runs of both engines.
  EXPECT_EQ(runs_in(run({"history", history_, "trend", "up"}).out), (std::vector<std::string>{"run", "1", "2", "3"}));
  EXPECT_EQ(runs_in(run({"history", history_, "trend", "up", "--search-engine", "360"}).out),
            (std::vector<std::string>{"run", "2"}));
  o = run({"history", history_, "report", "--top", "3", "--search-engine", "360"});
  EXPECT_NE(o.out.find("up,www.a.example,1,0,0,9,9\r\n"), std::string::npos) << o.out;
  // "up" across all three runs has ranks 3, 9, 1: 2 runs in TOP3, 1 day in TOP3 since all share
  // one date, best 1, last 1.
  EXPECT_NE(run({"history", history_, "report", "--top", "3"}).out.find("up,www.a.example,3,2,1,1,1\r\n"),
            std::string::npos);
  // runs takes no engine filter and refuses it with 2.
  EXPECT_EQ(run({"history", history_, "runs", "--search-engine", "360"}).status, 2) << "runs lists every engine";
}

}  // namespace
}  // namespace korvalo

namespace korvalo {
namespace {

// One line a keyword, one column per engine: the latest finished run of each
// engine that asked for the site, whatever its mode; unfinished runs and runs
// of other sites take none.
TEST_F(CliHistory, EnginesPutASitesRanksSideBySide) {
  std::string date;
  {
    std::string error;
    auto store = open_sqlite_history(history_, error);
    ASSERT_TRUE(store) << error;
    // More than one site makes the run multi-site; site is the index in the sites list that the
    // answers belong to.
    const auto add_run = [&](const std::string& engine, std::vector<Text> sites, const std::vector<Text>& keywords,
                             const std::vector<Text>& cells, int site, bool finish) {
      RunSettings s;
      s.search_engine = engine;
      s.mode = sites.size() > 1 ? RunMode::multi_site : RunMode::single_site;
      s.sites = std::move(sites);
      const auto id = store->begin_run(s, keywords, error);
      ASSERT_TRUE(id) << error;
      std::vector<RowAnswer> answers;
      for (std::size_t i = 0; i < cells.size(); ++i) {
        RowAnswer a;
        a.row = static_cast<int>(i);
        a.site = site;
        a.kind = *answer_record_of(cells[i]);
        a.rank_cell = cells[i];
        a.landing = " ";
        a.asked_at = "2026-03-01T08:00:00Z";
        answers.push_back(a);
      }
      ASSERT_TRUE(store->record(*id, answers, error)) << error;
      if (finish) {
        ASSERT_TRUE(store->finish_run(*id, error)) << error;
      }
      // The date of the last run added is the one both header columns are compared against.
      date = store->run(*id, error)->started.substr(0, 10);
    };
    const Text blocked = utf8_to_ansi("拦截");
    // An earlier finished baidu run, replaced by the next one.
    add_run("baidu", {"www.a.example"}, {"k1", "k2"}, {"9", "9"}, 0, true);                  // older: left out
    // k1 appears twice; the expected output shows 3, the cell of its first row.
    add_run("baidu", {"www.a.example"}, {"k1", "k2", "k1"}, {"3", "-", "5"}, 0, true);       // k1 twice
    add_run("baidu-mobile", {"www.b.example", "WWW.A.EXAMPLE"}, {"k2", "k3"}, {"7", blocked}, 1, true);
    // An unfinished run contributes no column even though it is the latest of its engine.
    add_run("baidu-mobile", {"www.a.example"}, {"k1"}, {"1"}, 0, false);                     // unfinished
    // A finished run for another site adds no 360 column.
    add_run("360", {"www.b.example"}, {"k1"}, {"2"}, 0, true);                               // another site
  }
  Outcome o = run({"history", history_, "engines", "--site", "www.a.example", "--encoding", "utf-8"});
  ASSERT_EQ(o.status, 0) << o.err;
  // A keyword that an engine did not ask gets an empty cell: k1 under the second column and k3
  // under the first.
  EXPECT_EQ(o.out, "关键词,百度 " + date + ",百度移动 " + date + "\r\nk1,3,\r\nk2,-,7\r\nk3,,拦截\r\n");

  o = run({"history", history_, "engines", "--site", "nowhere.example", "--encoding", "utf-8"});
  EXPECT_EQ(o.status, 0) << o.err;
  // A site no run asked gives the header's first cell alone.
  EXPECT_EQ(o.out, "关键词\r\n");
  o = run({"history", history_, "engines"});
  // --site is required, and its absence is named on stderr.
  EXPECT_EQ(o.status, 2);
  EXPECT_NE(o.err.find("--site"), std::string::npos) << o.err;
}

}  // namespace
}  // namespace korvalo
