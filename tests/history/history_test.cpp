// The rank history on real SQLite files: what a run keeps and gives back,
// files it must refuse, two writers at once, and the recorder's batches.

#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <regex>
#include <thread>

#include "query/answer_kind.h"
#include "history/history.h"
#include "history/pg_connection.h"
#include "history/queue.h"
#include "history/recorder.h"
#include "history/resume.h"
#include "history/run_ranks.h"
#include "history/schema.h"
#include "tests/support/ended_process.h"
#include "tests/support/postgres_server.h"
#include "text/system_path.h"
#include "text/text.h"

namespace korvalo {
namespace {

namespace fs = std::filesystem;

std::string read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void write_all(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// Runs `sql` on `path` with SQLite directly, as another program would.
void sql_on(const fs::path& path, const char* sql) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(utf8_of(path).c_str(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
  sqlite3_close(db);
}

int user_version_of(const fs::path& path) {
  sqlite3* db = nullptr;
  sqlite3_open(utf8_of(path).c_str(), &db);
  sqlite3_stmt* q = nullptr;
  sqlite3_prepare_v2(db, "PRAGMA user_version", -1, &q, nullptr);
  sqlite3_step(q);
  const int version = sqlite3_column_int(q, 0);
  sqlite3_finalize(q);
  sqlite3_close(db);
  return version;
}

class History : public ::testing::Test {
protected:
  void SetUp() override {
    // A user folder named in Chinese: every path reaches the system whole.
    folder_ = fs::temp_directory_path() /
              path_of("korvalo-历史-张三-" + std::to_string(this_process_id()) + "-" +
                      ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(folder_);
    fs::create_directories(folder_);
  }
  void TearDown() override { fs::remove_all(folder_); }

  std::unique_ptr<HistoryStore> open(const fs::path& path) {
    std::string error;
    auto store = open_sqlite_history(utf8_of(path), error);
    EXPECT_TRUE(store) << error;
    return store;
  }

  static RunSettings single(const Text& site) {
    RunSettings s;
    s.sites = {site};
    s.engine = "http://127.0.0.1:9";
    return s;
  }

  static RowAnswer answer(int row, int site, const Text& cell, const Text& landing, const std::string& at) {
    RowAnswer a;
    a.row = row;
    a.site = site;
    a.kind = *answer_record_of(cell);
    a.rank_cell = cell;
    a.landing = landing;
    a.asked_at = at;
    return a;
  }

  fs::path folder_;
};

const Text kBlocked(answer_text::kBlocked);
const Text kFailed(answer_text::kFailed);

TEST(AnswerRecord, OfRankCells) {
  EXPECT_EQ(answer_record_of("12"), AnswerRecord::ranked);
  EXPECT_EQ(answer_record_of("-"), AnswerRecord::not_ranked);
  EXPECT_EQ(answer_record_of(kBlocked), AnswerRecord::blocked);
  EXPECT_EQ(answer_record_of(kFailed), AnswerRecord::failed);
  for (const char* none : {"", " ", "1a", "--"}) EXPECT_FALSE(answer_record_of(none)) << none;
}

RunSettings single_site(const Text& site) {
  RunSettings s;
  s.sites = {site};
  s.engine = "http://127.0.0.1:9";
  return s;
}

RowAnswer answer_of(int row, int site, const Text& cell, const Text& landing, const std::string& at) {
  RowAnswer a;
  a.row = row;
  a.site = site;
  a.kind = *answer_record_of(cell);
  a.rank_cell = cell;
  a.landing = landing;
  a.asked_at = at;
  return a;
}

// Opens the history kept on `server`, failing the test when it cannot.
std::function<std::unique_ptr<HistoryStore>()> postgres_opener(const test::PostgresServer& server) {
  return [&server] {
    std::string error;
    auto store = open_history(server.url(), error);
    EXPECT_TRUE(store) << error;
    return store;
  };
}

// What any store must give back: runs written through one connection, read
// through another (`open` makes a new one each time).
void check_round_trip(const std::function<std::unique_ptr<HistoryStore>()>& open) {
  const auto single = single_site;
  const auto answer = answer_of;
  const Text jia = utf8_to_ansi("甲");
  {
    auto store = open();
    ASSERT_TRUE(store);
    std::string error;
    RunSettings s = single("a.example");
    s.depth = 50;
    s.smart_wait = true;
    s.smart_block = 7;
    s.landing = false;
    const auto first = store->begin_run(s, {jia, "b", "c"}, error);
    ASSERT_TRUE(first) << error;
    ASSERT_TRUE(store->record(*first,
                              {answer(0, 0, "9", "http://x/", "2026-01-01T10:00:00Z"),
                               answer(1, 0, "-", " ", "2026-01-01T10:00:01Z"),
                               answer(2, 0, kBlocked, " ", "2026-01-01T10:00:02Z")},
                              error))
        << error;
    // A later answer for the same row replaces the earlier one.
    ASSERT_TRUE(store->record(*first, {answer(0, 0, "3", "http://y/", "2026-01-01T10:00:05Z")}, error));
    ASSERT_TRUE(store->finish_run(*first, error)) << error;

    RunSettings multi;
    multi.mode = RunMode::multi_site;
    multi.sites = {"a.example", "b.example"};
    const auto second = store->begin_run(multi, {jia, "b"}, error);
    ASSERT_TRUE(second) << error;
    ASSERT_TRUE(store->record(*second,
                              {answer(0, 0, "12", "", "2026-01-03T08:00:00Z"), answer(0, 1, "2", "", "2026-01-03T08:00:00Z"),
                               answer(1, 0, kFailed, "", "2026-01-03T08:00:01Z")},
                              error));
  }
  auto store = open();  // everything read back through a connection of its own
  ASSERT_TRUE(store);
  std::string error;
  const std::vector<RunSummary> runs = store->runs(error);
  ASSERT_EQ(runs.size(), 2u) << error;
  EXPECT_FALSE(runs[0].ended.empty());
  EXPECT_TRUE(runs[1].ended.empty());
  EXPECT_EQ(runs[0].settings.depth, 50);
  EXPECT_EQ(runs[0].settings.smart_block, 7);
  EXPECT_TRUE(runs[0].settings.smart_wait);
  EXPECT_FALSE(runs[0].settings.landing);
  EXPECT_EQ(runs[0].settings.engine, "http://127.0.0.1:9");
  EXPECT_EQ(runs[1].settings.sites, (std::vector<Text>{"a.example", "b.example"}));
  EXPECT_EQ(runs[1].settings.mode, RunMode::multi_site);
  EXPECT_EQ(runs[0].keywords, 3);
  EXPECT_EQ(runs[0].answered, 2);
  EXPECT_EQ(runs[0].blocked, 1);
  EXPECT_EQ(runs[1].answered, 1) << "a keyword counts as answered only when every site is";
  EXPECT_EQ(runs[1].failed, 1);
  EXPECT_EQ(store->keywords_of(runs[0].id, error), (std::vector<Text>{jia, "b", "c"}));

  const std::vector<TrendPoint> trend = store->trend(jia, std::nullopt, "", error);
  ASSERT_EQ(trend.size(), 3u);
  EXPECT_EQ(trend[0].rank_cell, "3");
  EXPECT_EQ(trend[0].landing, "http://y/");
  EXPECT_EQ(trend[0].asked_at, "2026-01-01T10:00:05Z");
  EXPECT_EQ(trend[2].site, "b.example");
  EXPECT_EQ(store->trend(jia, Text("b.example"), "", error).size(), 1u);
  EXPECT_TRUE(store->trend("nothing", std::nullopt, "", error).empty());

  std::vector<ReportLine> report = store->report(5, "", "", "", error);
  ASSERT_EQ(report.size(), 4u) << error;  // 甲 sorts after the ASCII keywords
  const ReportLine& jia_a = report[2];
  EXPECT_EQ(jia_a.keyword, jia);
  EXPECT_EQ(jia_a.site, "a.example");
  EXPECT_EQ(jia_a.runs, 2);
  EXPECT_EQ(jia_a.runs_in_top, 1);
  EXPECT_EQ(jia_a.days_in_top, 1);
  EXPECT_EQ(jia_a.best_rank, 3);
  EXPECT_EQ(jia_a.last_rank_cell, "12");
  report = store->report(5, "2026-01-02", "2026-01-03", "", error);
  ASSERT_EQ(report.size(), 3u);
  EXPECT_EQ(report[1].runs_in_top, 0);

  // The unfinished run rebuilt for a resume: its cells, and the rows to ask.
  std::optional<RunSummary> last = last_unfinished_run(*store, error);
  ASSERT_TRUE(last);
  EXPECT_EQ(last->id, runs[1].id);
  std::optional<StoredRun> resumed = load_run(*store, runs[1].id, error);
  ASSERT_TRUE(resumed) << error;
  EXPECT_EQ(resumed->table->cell(0, 2), "12");
  EXPECT_EQ(resumed->table->cell(0, 3), "2");
  EXPECT_EQ(resumed->rows_to_ask, std::vector<int>{2});
  resumed = load_run(*store, runs[0].id, error);
  ASSERT_TRUE(resumed);
  EXPECT_EQ(resumed->table->cell(0, 3), "http://y/");
  EXPECT_EQ(resumed->rows_to_ask, std::vector<int>{3}) << "拦截 is asked again";
  EXPECT_FALSE(load_run(*store, 99, error));
  EXPECT_NE(error.find("99"), std::string::npos);

  // Texts with the characters a bulk write must escape come back as written.
  const std::string odd_time = "2026-01-04T00:00:00Z\t\\N\\x41\r\n";
  const Text odd_landing = "http://x/\t\\N\n\\";
  const auto odd = store->begin_run(single("a.example"), {"k"}, error);
  ASSERT_TRUE(odd) << error;
  ASSERT_TRUE(store->record(*odd, {answer(0, 0, "4", odd_landing, odd_time)}, error)) << error;
  const std::vector<RowAnswer> back = store->answers_of(*odd, error);
  ASSERT_EQ(back.size(), 1u) << error;
  EXPECT_EQ(back[0].asked_at, odd_time);
  EXPECT_EQ(back[0].landing, odd_landing);
  EXPECT_EQ(back[0].rank_cell, "4");
}

TEST_F(History, RunsAnswersTrendsAndReportsComeBackAsStored) {
  check_round_trip([&] { return open(folder_ / "h.db"); });
}

TEST(PostgresHistory, RunsAnswersTrendsAndReportsComeBackAsStored) {
  test::PostgresServer server;
  if (!server.running()) GTEST_SKIP() << server.problem();
  check_round_trip(postgres_opener(server));
}

// A server whose schema is newer is refused and left alone; a server out of
// reach is named without its password.
TEST(PostgresHistory, NewerSchemasAndUnreachableServersAreRefused) {
  test::PostgresServer server;
  if (!server.running()) GTEST_SKIP() << server.problem();
  std::string error;
  {
    auto store = open_history(server.url(), error);
    ASSERT_TRUE(store) << error;
    ASSERT_TRUE(store->begin_run(single_site("a.example"), {"k"}, error)) << error;
  }
  const auto sql = [&](const char* statement) {
    PGconn* conn = PQconnectdb(server.url().c_str());
    PGresult* r = PQexec(conn, statement);
    std::string value = PQresultStatus(r) == PGRES_TUPLES_OK ? PQgetvalue(r, 0, 0) : PQresultErrorMessage(r);
    PQclear(r);
    PQfinish(conn);
    return value;
  };
  sql("UPDATE korvalo_schema SET version = 99");
  EXPECT_FALSE(open_history(server.url(), error));
  EXPECT_NE(error.find("newer"), std::string::npos) << error;
  EXPECT_NE(error.find(server.url()), std::string::npos) << error;
  EXPECT_EQ(sql("SELECT version::text FROM korvalo_schema"), "99");
  EXPECT_EQ(sql("SELECT count(*)::text FROM runs"), "1");

  for (const std::string url : {"postgresql://reader:s3cret@/x?host=/nonexistent-folder",
                                "postgres:///x?host=/nonexistent-folder&password=s3cret&user=reader"}) {
    EXPECT_FALSE(open_history(url, error));
    EXPECT_EQ(error.find("s3cret"), std::string::npos) << error;
    EXPECT_NE(error.find("***"), std::string::npos) << error;
    EXPECT_EQ(error.find('\n'), std::string::npos) << error;
  }
}

// The counts a run keeps as it is recorded, against what its answers say,
// when later answers replace earlier ones; then the previous answers a new
// run compares with (same engine, same site) and the alerts kept with a run.
void check_kept_counts(const std::function<std::unique_ptr<HistoryStore>()>& open) {
  struct Cell {
    int row;
    int site;
    Text cell;
  };
  struct Case {
    const char* what;
    int sites;
    std::vector<std::vector<Cell>> batches;
    int answered, blocked, failed;
  };
  const std::vector<Case> cases = {
      {"失败 replaced by a rank", 1, {{{0, 0, kFailed}}, {{0, 0, "3"}}}, 1, 0, 0},
      {"a rank replaced by 拦截", 1, {{{0, 0, "3"}, {1, 0, "-"}}, {{0, 0, kBlocked}}}, 1, 1, 0},
      {"拦截 twice stays one", 1, {{{0, 0, kBlocked}}, {{0, 0, kBlocked}}}, 0, 1, 0},
      {"answered once every site is", 2, {{{0, 0, "1"}}, {{0, 1, "-"}}}, 1, 0, 0},
      {"one batch, the later answer wins", 2, {{{0, 0, kFailed}, {0, 1, "-"}, {0, 0, "2"}}}, 1, 0, 0},
      {"a site falls back to 拦截", 2, {{{0, 0, "1"}, {0, 1, "5"}}, {{0, 1, kBlocked}}}, 0, 1, 0},
      {"rows on their own", 2,
       {{{0, 0, "1"}, {1, 0, kFailed}, {1, 1, kFailed}}, {{1, 0, "-"}, {2, 0, "4"}, {2, 1, "-"}}}, 1, 0, 1},
      {"rows far apart", 1, {{{0, 0, "1"}, {90, 0, kFailed}}, {{90, 0, "2"}, {0, 0, kBlocked}}}, 1, 1, 0},
  };
  std::vector<Text> hundred;
  for (int i = 0; i < 100; ++i) hundred.push_back("k" + std::to_string(i));
  auto store = open();
  ASSERT_TRUE(store);
  std::string error;
  for (const Case& c : cases) {
    RunSettings settings = single_site("a.example");
    if (c.sites > 1) {
      settings.mode = RunMode::multi_site;
      settings.sites = {"a.example", "b.example"};
    }
    const auto run = store->begin_run(settings, hundred, error);
    ASSERT_TRUE(run) << error;
    for (const auto& batch : c.batches) {
      std::vector<RowAnswer> answers;
      for (const Cell& cell : batch) answers.push_back(answer_of(cell.row, cell.site, cell.cell, " ", "2026-02-01T00:00:00Z"));
      ASSERT_TRUE(store->record(*run, answers, error)) << error;
    }
    const auto summary = store->run(*run, error);
    ASSERT_TRUE(summary) << error;
    EXPECT_EQ(summary->keywords, 100) << c.what;
    EXPECT_EQ(summary->answered, c.answered) << c.what;
    EXPECT_EQ(summary->blocked, c.blocked) << c.what;
    EXPECT_EQ(summary->failed, c.failed) << c.what;
  }

  // Earlier runs: another engine, another site, then the latest of the same,
  // and one still being asked, which no comparison reads.
  const std::vector<Text> keywords = {"jia", "yi", "bing"};
  const auto add_run = [&](const std::string& engine, const Text& site, const std::vector<Text>& cells,
                           bool finish = true) {
    RunSettings s = single_site(site);
    s.search_engine = engine;
    const auto id = store->begin_run(s, keywords, error);
    EXPECT_TRUE(id) << error;
    std::vector<RowAnswer> answers;
    for (std::size_t i = 0; i < cells.size(); ++i) {
      answers.push_back(answer_of(static_cast<int>(i), 0, cells[i], " ", "2026-02-02T00:00:00Z"));
    }
    EXPECT_TRUE(store->record(*id, answers, error)) << error;
    if (finish) {
      EXPECT_TRUE(store->finish_run(*id, error)) << error;
    }
    return *id;
  };
  add_run("baidu", "a.example", {"3", "4"});
  add_run("360", "a.example", {"9", "9", "9"});
  add_run("baidu", "b.example", {"1", "1", "1"});
  add_run("baidu", "a.example", {"1", "1", "1"}, false);
  const std::int64_t last = add_run("baidu", "a.example", {"5"}, false);
  EXPECT_EQ(store->previous_answers(last + 1, "baidu", "a.example", keywords, error),
            (std::map<Text, Text>{{"jia", "3"}, {"yi", "4"}}))
      << error;
  ASSERT_TRUE(store->finish_run(last, error)) << error;
  const std::map<Text, Text> previous = store->previous_answers(last + 1, "baidu", "a.example", keywords, error);
  EXPECT_EQ(previous, (std::map<Text, Text>{{"jia", "5"}, {"yi", "4"}})) << error;
  EXPECT_TRUE(store->previous_answers(last + 1, "sogou", "a.example", keywords, error).empty());

  EXPECT_EQ(store->run(last, error)->alert, "");
  ASSERT_TRUE(store->record_alert(last, "failed: 500\nafter 3 tries", error)) << error;
  ASSERT_TRUE(store->record_alert(last, "sent", error)) << error;
  EXPECT_EQ(store->run(last, error)->alert, "sent");
  EXPECT_EQ(store->runs(error).back().alert, "sent");
  EXPECT_EQ(store->run(last - 1, error)->alert, "");
  EXPECT_FALSE(store->record_alert(last + 9, "sent", error));
  EXPECT_NE(error.find("no run"), std::string::npos) << error;
  error.clear();
  EXPECT_FALSE(store->record(last + 9, {answer_of(0, 0, "1", " ", "2026-02-03T00:00:00Z")}, error))
      << "an answer for a run the store does not hold";
  EXPECT_NE(error.find("no run"), std::string::npos) << error;
}

TEST_F(History, CountsAreKeptAsAnswersAreReplaced) {
  check_kept_counts([&] { return open(folder_ / "h.db"); });
}

TEST(PostgresHistory, CountsAreKeptAsAnswersAreReplaced) {
  test::PostgresServer server;
  if (!server.running()) GTEST_SKIP() << server.problem();
  check_kept_counts(postgres_opener(server));
}

// A report reads each finished run from the compact copy of its ranks kept
// when the run ended; it must give exactly what the answers give, whatever
// the copy's state: kept, damaged, dropped by a later answer, or gone.
// `sql` runs a statement on the store as another program would and gives
// the first number it returns (-1 when it returns none).
void check_report_from_kept_ranks(const std::function<std::unique_ptr<HistoryStore>()>& open,
                                  const std::function<long long(const std::string&)>& sql) {
  std::mt19937 random(11);
  const auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
  std::vector<Text> list_a;
  for (int i = 0; i < 12; ++i) list_a.push_back(utf8_to_ansi("关键词 ") + std::to_string(i));
  std::vector<Text> list_b(list_a.rbegin(), list_a.rend());
  list_b.push_back(utf8_to_ansi("甲"));
  const std::vector<Text> cells = {"1", "2", "3", "7", "12", "30", "007", "-", kBlocked, kFailed};
  struct Plan {
    const std::vector<Text>* keywords;
    int sites;
    bool finish;
  };
  const std::vector<Plan> plans = {{&list_a, 1, true}, {&list_a, 1, true},  {&list_b, 2, true},
                                   {&list_a, 1, false}, {&list_a, 1, true}, {&list_a, 2, true},
                                   {&list_b, 2, true}};
  std::string error;
  std::int64_t written_late = 0;
  {
    auto store = open();
    ASSERT_TRUE(store);
    for (std::size_t p = 0; p < plans.size(); ++p) {
      RunSettings s = single_site("a.example");
      if (plans[p].sites == 2) {
        s.mode = RunMode::multi_site;
        s.sites = {"a.example", "b.example"};
      }
      const auto run = store->begin_run(s, *plans[p].keywords, error);
      ASSERT_TRUE(run) << error;
      std::vector<RowAnswer> batch;
      for (int row = 0; row < static_cast<int>(plans[p].keywords->size()); ++row) {
        for (int site = 0; site < plans[p].sites; ++site) {
          // Two answers for some: the later one stands.
          for (int again = pick(4) == 0 ? 2 : 1; again > 0; --again) {
            char at[32];
            std::snprintf(at, sizeof at, "2026-01-%02dT%02d:%02d:%02dZ", 1 + 3 * static_cast<int>(p) + pick(2),
                          pick(24), pick(60), pick(60));
            batch.push_back(answer_of(row, site, cells[static_cast<std::size_t>(pick(10))], " ", at));
          }
        }
      }
      ASSERT_TRUE(store->record(*run, batch, error)) << error;
      if (plans[p].finish) {
        ASSERT_TRUE(store->finish_run(*run, error)) << error;
      }
      if (p == 4) written_late = *run;
    }
    // An answer written into a run after it ended.
    ASSERT_TRUE(store->record(written_late, {answer_of(3, 0, "1", " ", "2026-01-31T00:00:00Z")}, error)) << error;
  }
  ASSERT_EQ(sql("SELECT count(*) FROM run_ranks"), 5) << "every finished run but the one written into later";
  ASSERT_EQ(sql("SELECT count(*) FROM run_ranks WHERE run = " + std::to_string(written_late)), 0);

  struct Ask {
    int top;
    std::string from, to;
  };
  const std::vector<Ask> asks = {{10, "", ""}, {3, "2026-01-05", "2026-01-12"}, {50, "2026-01-19", ""}, {1, "", "2026-01-04"}};
  const auto reports = [&] {
    auto store = open();
    std::string all;
    for (const Ask& a : asks) {
      std::string e;
      for (const ReportLine& l : store->report(a.top, a.from, a.to, "", e)) {
        all += l.keyword + "|" + l.site + "|" + std::to_string(l.runs) + "|" + std::to_string(l.runs_in_top) + "|" +
               std::to_string(l.days_in_top) + "|" + std::to_string(l.best_rank) + "|" + l.last_rank_cell + "\n";
      }
      all += e + "--\n";
    }
    return all;
  };
  const std::string kept = reports();
  EXPECT_NE(kept.find(utf8_to_ansi("甲") + "|b.example|"), std::string::npos) << kept;
  sql("UPDATE run_ranks SET ranks = substr(ranks, 1, 9) WHERE run = (SELECT min(run) FROM run_ranks)");
  EXPECT_EQ(reports(), kept) << "a damaged copy is read from the answers";
  sql("UPDATE runs SET keywords_digest = NULL WHERE id % 2 = 0");
  EXPECT_EQ(reports(), kept) << "a run without its list's digest has its list read";
  sql("DELETE FROM run_ranks");
  EXPECT_EQ(reports(), kept) << "the answers give what the copies gave";
}

TEST_F(History, AReportReadsKeptRanksAsItReadsAnswers) {
  const fs::path path = folder_ / "h.db";
  check_report_from_kept_ranks([&] { return open(path); },
                               [&](const std::string& text) {
                                 sqlite3* db = nullptr;
                                 sqlite3_open(utf8_of(path).c_str(), &db);
                                 sqlite3_stmt* q = nullptr;
                                 long long first = -1;
                                 EXPECT_EQ(sqlite3_prepare_v2(db, text.c_str(), -1, &q, nullptr), SQLITE_OK) << text;
                                 const int rc = sqlite3_step(q);
                                 if (rc == SQLITE_ROW) first = sqlite3_column_int64(q, 0);
                                 EXPECT_TRUE(rc == SQLITE_ROW || rc == SQLITE_DONE) << sqlite3_errmsg(db);
                                 sqlite3_finalize(q);
                                 sqlite3_close(db);
                                 return first;
                               });
}

TEST(PostgresHistory, AReportReadsKeptRanksAsItReadsAnswers) {
  test::PostgresServer server;
  if (!server.running()) GTEST_SKIP() << server.problem();
  check_report_from_kept_ranks(postgres_opener(server), [&](const std::string& text) {
    std::string error;
    auto db = PgConnection::open(server.url(), error);
    auto q = db ? db->exec(text, {}, error) : std::nullopt;
    EXPECT_TRUE(q) << error;
    return q && q->rows() > 0 ? static_cast<long long>(q->integer(0, 0)) : -1LL;
  });
}

// A keyword listed twice in one run counts once for that run, whether the
// run is read from its kept ranks (finished) or its answers (unfinished);
// of two answers asked at the same second, the later row's is the last rank
// (on the server, answers written out of row order come back in the order
// written unless asked otherwise).
void check_keyword_listed_twice(const std::function<std::unique_ptr<HistoryStore>()>& open) {
  auto store = open();
  ASSERT_TRUE(store);
  std::string error;
  const auto finished = store->begin_run(single_site("a.example"), {"a", "b", "a"}, error);
  ASSERT_TRUE(finished) << error;
  ASSERT_TRUE(store->record(*finished,
                            {answer_of(0, 0, "3", " ", "2026-03-01T08:00:00Z"), answer_of(1, 0, "-", " ", "2026-03-01T08:00:00Z"),
                             answer_of(2, 0, "5", " ", "2026-03-01T08:00:00Z")},
                            error))
      << error;
  ASSERT_TRUE(store->finish_run(*finished, error)) << error;
  const auto unfinished = store->begin_run(single_site("a.example"), {"a", "a"}, error);
  ASSERT_TRUE(unfinished) << error;
  ASSERT_TRUE(store->record(*unfinished, {answer_of(1, 0, "8", " ", "2026-03-02T08:00:00Z")}, error)) << error;
  ASSERT_TRUE(store->record(*unfinished, {answer_of(0, 0, "2", " ", "2026-03-02T08:00:00Z")}, error)) << error;

  struct Expected {
    std::string to;
    int runs, runs_in_top, days_in_top, best_rank;
    Text last;
  };
  for (const Expected& e : {Expected{"2026-03-01", 1, 1, 1, 3, "5"}, Expected{"", 2, 2, 2, 2, "8"}}) {
    const std::vector<ReportLine> report = store->report(10, "", e.to, "", error);
    ASSERT_EQ(report.size(), 2u) << error;
    const ReportLine& a = report[0];
    EXPECT_EQ(a.keyword, "a");
    EXPECT_EQ(a.runs, e.runs) << e.to;
    EXPECT_EQ(a.runs_in_top, e.runs_in_top) << e.to;
    EXPECT_EQ(a.days_in_top, e.days_in_top) << e.to;
    EXPECT_EQ(a.best_rank, e.best_rank) << e.to;
    EXPECT_EQ(a.last_rank_cell, e.last) << e.to;
    EXPECT_EQ(report[1].runs, 1);
  }
}

TEST_F(History, AKeywordListedTwiceCountsOncePerRun) {
  check_keyword_listed_twice([&] { return open(folder_ / "h.db"); });
}

TEST(PostgresHistory, AKeywordListedTwiceCountsOncePerRun) {
  test::PostgresServer server;
  if (!server.running()) GTEST_SKIP() << server.problem();
  check_keyword_listed_twice(postgres_opener(server));
}

// An answer written while its run is being finished on the server: the end
// is held between reading the answers and keeping their copy for reports
// (a trigger there waits on a lock the test holds) while the answer goes in
// through another connection. The report counts it, as the export does.
TEST(PostgresHistory, AnAnswerWrittenWhileTheRunEndsIsInTheReport) {
  test::PostgresServer server;
  if (!server.running()) GTEST_SKIP() << server.problem();
  std::string error;
  auto writer = open_history(server.url(), error);
  auto finisher = open_history(server.url(), error);
  auto admin = PgConnection::open(server.url(), error);
  ASSERT_TRUE(writer && finisher && admin) << error;
  const auto run = writer->begin_run(single_site("a.example"), {"k1", "k2"}, error);
  ASSERT_TRUE(run) << error;
  ASSERT_TRUE(writer->record(*run, {answer_of(0, 0, "3", " ", "2026-04-01T00:00:00Z")}, error)) << error;
  ASSERT_TRUE(admin->run("CREATE FUNCTION hold_kept_ranks() RETURNS trigger LANGUAGE plpgsql AS"
                         " $$ BEGIN PERFORM pg_advisory_xact_lock_shared(4242); RETURN NEW; END $$;"
                         "CREATE TRIGGER hold BEFORE INSERT ON run_ranks FOR EACH ROW EXECUTE FUNCTION hold_kept_ranks();"
                         "SELECT pg_advisory_lock(4242)",
                         {}, error))
      << error;
  // Whether some connection waits on a lock: the advisory one, or another.
  const auto waiting = [&](bool advisory) {
    std::string e;
    auto q = admin->exec("SELECT count(*) FROM pg_stat_activity WHERE wait_event_type = 'Lock' AND (wait_event = "
                         "'advisory') = $1",
                         {PgParam::text(advisory ? "true" : "false")}, e);
    return q && q->integer(0, 0) > 0;
  };
  const auto until = [](const std::function<bool()>& condition) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!condition() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return condition();
  };

  std::string finish_error, record_error;
  bool finished = false;
  std::atomic<bool> recorded{false};
  std::thread finishing([&] { finished = finisher->finish_run(*run, finish_error); });
  ASSERT_TRUE(until([&] { return waiting(true); })) << "the end is held where it keeps the copy";
  std::thread recording([&] {
    const bool ok = writer->record(*run, {answer_of(1, 0, "7", " ", "2026-04-01T00:00:01Z")}, record_error);
    EXPECT_TRUE(ok) << record_error;
    recorded = true;
  });
  // The answer either went in past the end, or waits for it.
  EXPECT_TRUE(until([&] { return recorded.load() || waiting(false); }));
  ASSERT_TRUE(admin->run("SELECT pg_advisory_unlock(4242)", {}, error)) << error;
  finishing.join();
  recording.join();
  EXPECT_TRUE(finished) << finish_error;

  auto reader = open_history(server.url(), error);
  ASSERT_TRUE(reader) << error;
  EXPECT_EQ(reader->answers_of(*run, error).size(), 2u);
  const std::vector<ReportLine> report = reader->report(10, "", "", "", error);
  ASSERT_EQ(report.size(), 2u) << "the last keyword is in the report: " << error;
  EXPECT_EQ(report[1].keyword, "k2");
  EXPECT_EQ(report[1].last_rank_cell, "7");
}

// One owner per run, through two connections: a run held by a living
// process is not taken (the take names it); one whose owner is gone is, as
// is one its owner let go; the owner may take its own run again.
void check_run_owners(const std::function<std::unique_ptr<HistoryStore>()>& open) {
  auto mine = open();
  auto theirs = open();
  ASSERT_TRUE(mine && theirs);
  std::string error;
  const RunOwner me = new_run_owner();
  const RunOwner other = new_run_owner();
  ASSERT_NE(me.token, other.token);
  const auto run = mine->begin_owned_run(single_site("a.example"), {"k"}, me, 60, error);
  ASSERT_TRUE(run) << error;
  std::optional<RunTake> take = theirs->take_run(*run, other, 60, error);
  ASSERT_TRUE(take) << error;
  EXPECT_FALSE(take->taken);
  ASSERT_TRUE(take->holder);
  EXPECT_EQ(take->holder->pid, me.pid);
  EXPECT_EQ(take->holder->host, machine_name());
  EXPECT_FALSE(theirs->renew_run(*run, other, 60, error));
  EXPECT_NE(error.find(owner_text(me)), std::string::npos) << error;
  error.clear();
  EXPECT_TRUE(mine->renew_run(*run, me, 60, error)) << error;
  take = mine->take_run(*run, me, 60, error);
  EXPECT_TRUE(take && take->taken) << error;
  ASSERT_TRUE(mine->release_run(*run, me, error)) << error;
  EXPECT_FALSE(theirs->run_holder(*run, error));
  take = theirs->take_run(*run, other, 60, error);
  EXPECT_TRUE(take && take->taken) << error;
  const std::optional<RunOwner> holder = mine->run_holder(*run, error);
  ASSERT_TRUE(holder) << error;
  EXPECT_EQ(holder->token, other.token);

  const std::int64_t ended = test::ended_process_id();
  ASSERT_GT(ended, 0);
  struct Case {
    const char* what;
    RunOwner owner;
    int lease;
    bool taken;
  };
  const std::vector<Case> cases = {
      {"a process of this machine that ended", {machine_name(), ended, "t1"}, 60, true},
      {"a process of another machine, its lease running", {"elsewhere.example", ended, "t2"}, 60, false},
      {"a process of another machine, its lease run out", {"elsewhere.example", me.pid, "t3"}, 0, true},
      {"a living process of this machine, its lease run out", {machine_name(), me.pid, "t4"}, -5, true},
  };
  for (const Case& c : cases) {
    const auto id = mine->begin_owned_run(single_site("a.example"), {"k"}, c.owner, c.lease, error);
    ASSERT_TRUE(id) << error;
    take = theirs->take_run(*id, other, 60, error);
    ASSERT_TRUE(take) << error;
    EXPECT_EQ(take->taken, c.taken) << c.what;
    EXPECT_EQ(take->holder.has_value(), !c.taken) << c.what;
  }
  EXPECT_FALSE(theirs->take_run(*run + 99, other, 60, error));
  EXPECT_NE(error.find("no run"), std::string::npos) << error;
}

TEST_F(History, ARunIsTakenOnlyWhenItsOwnerIsGone) {
  check_run_owners([&] { return open(folder_ / "h.db"); });
}

TEST(PostgresHistory, ARunIsTakenOnlyWhenItsOwnerIsGone) {
  test::PostgresServer server;
  if (!server.running()) GTEST_SKIP() << server.problem();
  check_run_owners(postgres_opener(server));
  // A queued run is its workers' while it has jobs.
  std::string error;
  auto queue = JobQueue::open(server.url(), error);
  ASSERT_TRUE(queue) << error;
  const auto queued = queue->enqueue(single_site("a.example"), {"k"}, error);
  ASSERT_TRUE(queued) << error;
  auto store = open_history(server.url(), error);
  const std::optional<RunTake> take = store->take_run(*queued, new_run_owner(), 60, error);
  ASSERT_TRUE(take) << error;
  EXPECT_FALSE(take->taken);
  ASSERT_TRUE(take->holder);
  EXPECT_EQ(owner_text(*take->holder), "the queue's workers");
}

// The kept form gives back what went in, and a cut or altered value is
// refused rather than read as other ranks.
TEST(RunRanks, ComeBackAsWrittenAndRefuseDamage) {
  RunRanksWriter writer;
  writer.add(0, 0, 3, "2026-01-02T03:04:05Z", "3");
  writer.add(0, 1, std::nullopt, "2026-01-02T03:04:04Z", "-");
  writer.add(7, 0, 2147483647, "2027-12-31T23:59:59Z", "2147483647");
  writer.add(300000, 2, 7, "2025-06-01T00:00:00Z", "007");
  writer.add(300001, 0, std::nullopt, "not a time", kBlocked);
  const std::string value = writer.take();
  std::vector<RunRank> read;
  ASSERT_TRUE(read_run_ranks(value, read));
  ASSERT_EQ(read.size(), 5u);
  EXPECT_EQ(read[1].site, 1);
  EXPECT_FALSE(read[1].rank);
  EXPECT_EQ(read[1].asked, 20260102030404);
  EXPECT_EQ(read[2].rank, 2147483647);
  EXPECT_EQ(read[2].asked, 20271231235959);
  EXPECT_EQ(read[3].row, 300000);
  EXPECT_EQ(read[3].rank, 7);
  EXPECT_EQ(read[3].cell, "007");
  EXPECT_EQ(read[4].cell, kBlocked);
  EXPECT_EQ(read[4].asked, 0);
  for (std::size_t cut = 0; cut < value.size(); ++cut) {
    EXPECT_FALSE(read_run_ranks(value.substr(0, cut), read)) << cut;
    EXPECT_TRUE(read.empty());
  }
  EXPECT_FALSE(read_run_ranks(value + '\0', read));
  std::string newer = value;
  newer[1] = 2;
  EXPECT_FALSE(read_run_ranks(newer, read));
  EXPECT_EQ(keyword_list_digest({"ab", "c"}), keyword_list_digest({"ab", "c"}));
  EXPECT_NE(keyword_list_digest({"ab", "c"}), keyword_list_digest({"a", "bc"}));
  EXPECT_NE(keyword_list_digest({"c", "ab"}), keyword_list_digest({"ab", "c"}));
}

// The questions the window and the command line ask never read every
// stored answer: each is answered through a key or an index.
TEST_F(History, NoListingScansTheAnswers) {
  const fs::path path = folder_ / "h.db";
  {
    auto store = open(path);
    std::string error;
    ASSERT_TRUE(store->begin_run(single("a.example"), {"k"}, error)) << error;
  }
  namespace hq = history_query;
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(utf8_of(path).c_str(), &db), SQLITE_OK);
  for (const char* query : {hq::kRunsListing, hq::kOneRun, hq::kAllSites, hq::kSitesOfRun, hq::kKeywordsOf,
                            hq::kAnswersOf, hq::kTrend, hq::kTrendOfSite, hq::kReportRuns, hq::kReportAnswers,
                            hq::kRunsWithSite, hq::kAnswersOfSite, hq::kRowKinds, hq::kSiteCount, hq::kAddCounts,
                            hq::kUpsertAnswer, hq::kFinishRun, hq::kRunExists, hq::kInsertAlert, hq::kRunRanks,
                            hq::kRunRanksSource, hq::kKeepRunRanks, hq::kDropRunRanks}) {
    const std::string sql = "EXPLAIN QUERY PLAN " + history_sql(SqlDialect::sqlite, query);
    sqlite3_stmt* plan = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &plan, nullptr), SQLITE_OK) << sqlite3_errmsg(db) << "\n" << sql;
    std::string steps;
    while (sqlite3_step(plan) == SQLITE_ROW) {
      steps += reinterpret_cast<const char*>(sqlite3_column_text(plan, 3));
      steps += "\n";
    }
    sqlite3_finalize(plan);
    EXPECT_FALSE(std::regex_search(steps, std::regex("SCAN (answers|a|run_keywords|k)\\b"))) << query << "\n" << steps;
  }
  sqlite3_close(db);
}

// However the password is written, and whether libpq can read the address
// or not, no message and no shown name holds it.
TEST(PostgresNames, NoMessageShowsThePassword) {
  struct Case {
    std::string url;
    std::string shown;  // what the name starts with
  };
  const std::vector<Case> cases = {
      {"postgresql://postgres:S3c?ret@/none?host=/nonexistent-folder", "postgresql://postgres:***@/none"},
      {"postgresql://postgres:S3c%zzret@/none?host=/nonexistent-folder", "the PostgreSQL address"},
      {"postgresql://korvalo:S3cr3t@[::1/ranks", "the PostgreSQL address"},
      {"postgresql://korvalo@/ranks?host=/nonexistent-folder&%70assword=S3cr3t", "postgresql://korvalo:***@/ranks"},
      {"postgres://korvalo:S3c%2Fr%40t@db.example:6543/ranks", "postgresql://korvalo:***@db.example:6543/ranks"},
      {"host=/nonexistent-folder user=korvalo password=S3cr3t dbname=ranks", "postgresql://korvalo:***@/ranks"},
  };
  for (const Case& c : cases) {
    const std::string name = redact_url(c.url);
    EXPECT_EQ(name.rfind(c.shown, 0), 0u) << c.url << " shown as " << name;
    EXPECT_EQ(name.find("S3c"), std::string::npos) << name;
    std::string error;
    if (c.url.find("db.example") != std::string::npos) continue;  // no name lookups from the tests
    if (is_postgres_url(c.url)) {
      EXPECT_FALSE(open_history(c.url, error));
    } else {
      EXPECT_FALSE(PgConnection::open(c.url, error));
    }
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(error.find("S3c"), std::string::npos) << error;
    EXPECT_EQ(error.find("zzret"), std::string::npos) << error;
    EXPECT_EQ(error.find('\n'), std::string::npos) << error;
  }
}

// The URL's own settings stand; the program adds its own only for the keys
// the URL leaves out.
// A connection lost inside a transaction takes the transaction with it:
// nothing after it may be run on a new connection as if it went on (a
// COMMIT there would say all was written), until the caller has ended it.
TEST(PostgresHistory, AConnectionLostInATransactionIsNotTakenUpSilently) {
  test::PostgresServer server;
  if (!server.running()) GTEST_SKIP() << server.problem();
  std::string error;
  auto db = PgConnection::open(server.url(), error);
  auto other = PgConnection::open(server.url(), error);
  ASSERT_TRUE(db && other) << error;
  ASSERT_TRUE(db->run("CREATE TABLE kept (x INTEGER)", {}, error)) << error;
  for (const bool by_copy : {false, true}) {
    auto pid = db->exec("SELECT pg_backend_pid()", {}, error);
    ASSERT_TRUE(pid) << error;
    ASSERT_TRUE(db->run("BEGIN", {}, error)) << error;
    ASSERT_TRUE(db->run("INSERT INTO kept VALUES (1)", {}, error)) << error;
    ASSERT_TRUE(other->run("SELECT pg_terminate_backend($1)", {PgParam::integer(pid->integer(0, 0))}, error)) << error;
    EXPECT_FALSE(by_copy ? db->copy_in("COPY kept FROM STDIN", "2\n", error)
                         : db->run("INSERT INTO kept VALUES (2)", {}, error));
    error.clear();
    EXPECT_FALSE(db->run("COMMIT", {}, error)) << "the transaction is gone";
    EXPECT_NE(error.find("transaction"), std::string::npos) << error;
    db->rollback();
    ASSERT_TRUE(db->run("INSERT INTO kept VALUES (3)", {}, error)) << "made again once the transaction is over: " << error;
  }
  auto rows = other->exec("SELECT count(*), min(x) FROM kept", {}, error);
  ASSERT_TRUE(rows) << error;
  EXPECT_EQ(rows->integer(0, 0), 2);
  EXPECT_EQ(rows->integer(0, 1), 3);
}

TEST(PostgresNames, TheUrlsSettingsComeFirst) {
  using Settings = std::map<std::string, std::string>;
  const auto settings_of = [](const std::string& url) {
    std::string error;
    const auto keys = connection_settings(url, error);
    EXPECT_TRUE(keys) << error;
    return keys ? Settings(keys->begin(), keys->end()) : Settings();
  };
  struct Case {
    std::string url;
    Settings expected;  // among the settings
  };
  const std::vector<Case> cases = {
      {"postgresql://u@db.example/ranks",
       {{"host", "db.example"}, {"dbname", "ranks"}, {"connect_timeout", "10"}, {"keepalives", "1"},
        {"tcp_user_timeout", "60000"}, {"application_name", "korvalo"}, {"options", "-c statement_timeout=120000"}}},
      {"postgresql://u@db.example/ranks?connect_timeout=3&keepalives=0&application_name=night",
       {{"connect_timeout", "3"}, {"keepalives", "0"}, {"application_name", "night"}, {"keepalives_idle", "30"}}},
      {"postgresql://u@db.example/ranks?options=-c%20search_path%3Dkorvalo",
       {{"options", "-c search_path=korvalo -c statement_timeout=120000"}}},
      {"postgresql://u@db.example/ranks?options=-c%20statement_timeout%3D5s", {{"options", "-c statement_timeout=5s"}}},
      {"host=db.example connect_timeout=7 tcp_user_timeout=0", {{"connect_timeout", "7"}, {"tcp_user_timeout", "0"}}},
  };
  for (const Case& c : cases) {
    const Settings got = settings_of(c.url);
    for (const auto& [key, value] : c.expected) {
      const auto it = got.find(key);
      ASSERT_NE(it, got.end()) << c.url << ": " << key;
      EXPECT_EQ(it->second, value) << c.url << ": " << key;
    }
  }
  std::string error;
  EXPECT_FALSE(connection_settings("postgresql://u:S3c%zz@h/d", error));
  EXPECT_EQ(error.find("S3c"), std::string::npos) << error;

  // On a real server: the statement time-out is in force, and a URL's own wins.
  test::PostgresServer server;
  if (!server.running()) GTEST_SKIP() << server.problem();
  for (const auto& [url, expected] : std::vector<std::pair<std::string, std::string>>{
           {server.url(), "2min"}, {server.url() + "&options=-c%20statement_timeout%3D5s", "5s"}}) {
    auto db = PgConnection::open(url, error);
    ASSERT_TRUE(db) << error;
    const auto shown = db->exec("SHOW statement_timeout", {}, error);
    ASSERT_TRUE(shown) << error;
    EXPECT_EQ(shown->text(0, 0), expected) << url;
  }
}

// A checkpoint writes the first page, with the new page count, before it
// grows the file: a program that opens the file then, or after a crash in
// that moment, finds the header counting more pages than the file holds,
// the rest in the write-ahead log. Such a file is sound; a file really cut
// short is not.
TEST_F(History, AFileCaughtMidCheckpointOpensWithEveryRow) {
  const fs::path live = folder_ / "live.db";
  const fs::path caught = folder_ / "caught.db";
  constexpr int kRows = 3000;
  auto store = open(live);
  std::string error;
  const auto run = store->begin_run(single("a.example"), std::vector<Text>(kRows, "keyword"), error);
  ASSERT_TRUE(run) << error;
  std::vector<RowAnswer> rows;
  for (int i = 0; i < kRows; ++i) rows.push_back(answer(i, 0, std::to_string(i % 90 + 1), "http://landing.example/", "2026-01-01T00:00:00Z"));
  ASSERT_TRUE(store->record(*run, rows, error)) << error;
  // The files as a kill -9 leaves them: the rows are in the log.
  const std::string db = read_all(live), wal = read_all(path_of(utf8_of(live) + "-wal"));
  ASSERT_GT(wal.size(), 32u);
  const auto be32 = [](const std::string& b, std::size_t at) {
    return (std::uint32_t{static_cast<unsigned char>(b[at])} << 24) | (std::uint32_t{static_cast<unsigned char>(b[at + 1])} << 16) |
           (std::uint32_t{static_cast<unsigned char>(b[at + 2])} << 8) | std::uint32_t{static_cast<unsigned char>(b[at + 3])};
  };
  const std::size_t page = be32(wal, 8);
  // The checkpoint's first write: the log's last copy of page 1.
  std::string first_page;
  for (std::size_t frame = 32; frame + 24 + page <= wal.size(); frame += 24 + page) {
    if (be32(wal, frame) == 1) first_page = wal.substr(frame + 24, page);
  }
  ASSERT_EQ(first_page.size(), page);
  std::string checkpointing = db;
  checkpointing.replace(0, page, first_page);
  ASSERT_GT(std::uint64_t{be32(checkpointing, 28)} * page, checkpointing.size()) << "the header counts pages the file lacks";
  write_all(caught, checkpointing);
  write_all(path_of(utf8_of(caught) + "-wal"), wal);

  {
    auto reopened = open_sqlite_history(utf8_of(caught), error);
    ASSERT_TRUE(reopened) << error;
    EXPECT_EQ(reopened->answers_of(*run, error).size(), static_cast<std::size_t>(kRows)) << error;
  }

  // Without its log the same file really lacks its pages: refused, untouched.
  const fs::path lost = folder_ / "lost.db";
  write_all(lost, checkpointing);
  EXPECT_FALSE(open_sqlite_history(utf8_of(lost), error));
  EXPECT_NE(error.find("lost.db"), std::string::npos) << error;
  EXPECT_EQ(read_all(lost), checkpointing);
}

TEST_F(History, AnOlderFileIsBroughtUpToDate) {
  // Before the first schema: an empty file, and a database another program
  // made with nothing of ours in it.
  write_all(folder_ / "empty.db", "");
  sql_on(folder_ / "bare.db", "CREATE TABLE notes (text TEXT); INSERT INTO notes VALUES ('kept');");
  for (const char* name : {"empty.db", "bare.db", "missing.db"}) {
    const fs::path path = folder_ / name;
    {
      auto store = open(path);
      ASSERT_TRUE(store) << name;
      std::string error;
      ASSERT_TRUE(store->begin_run(single("a.example"), {"k"}, error)) << error;
    }
    EXPECT_EQ(user_version_of(path), history_schema_version()) << name;
    auto again = open(path);
    ASSERT_TRUE(again);
    std::string error;
    EXPECT_EQ(again->runs(error).size(), 1u) << name << error;
  }
}

TEST_F(History, DamagedAndNewerFilesAreRefusedAndLeftUntouched) {
  // A real history cut in half.
  const fs::path good = folder_ / "good.db";
  {
    auto store = open(good);
    std::string error;
    const auto run = store->begin_run(single("a.example"), std::vector<Text>(2000, "keyword"), error);
    std::vector<RowAnswer> rows;
    for (int i = 0; i < 2000; ++i) rows.push_back(answer(i, 0, std::to_string(i % 90 + 1), "http://l/", "2026-01-01T00:00:00Z"));
    ASSERT_TRUE(store->record(*run, rows, error));
  }
  const std::string whole = read_all(good);
  ASSERT_GT(whole.size(), 20000u);
  std::string random(5000, '\0');
  std::mt19937 generator(7);
  for (char& c : random) c = static_cast<char>(generator());
  const fs::path newer = folder_ / "newer.db";
  const int future = history_schema_version() + 1;
  sql_on(newer, ("CREATE TABLE future (x); PRAGMA user_version = " + std::to_string(future) + ";").c_str());

  struct Case {
    const char* name;
    std::string bytes;  // empty: the file is already there
  };
  const std::vector<Case> cases = {
      {"cut.db", whole.substr(0, whole.size() / 2)},
      {"text.db", "keyword list\r\n甲\r\n"},
      {"random.db", random},
      {"header-only.db", whole.substr(0, 60)},
      {"newer.db", ""},
  };
  for (const Case& c : cases) {
    const fs::path path = folder_ / c.name;
    if (!c.bytes.empty()) write_all(path, c.bytes);
    const std::string before = read_all(path);
    std::string error;
    EXPECT_FALSE(open_sqlite_history(utf8_of(path), error)) << c.name;
    EXPECT_NE(error.find(utf8_of(path)), std::string::npos) << error;
    EXPECT_EQ(error.find('\n'), std::string::npos) << error;
    EXPECT_EQ(read_all(path), before) << c.name << " must be left as it was";
  }
  EXPECT_EQ(user_version_of(newer), future);
}

TEST_F(History, TwoWritersOnOneFileLoseNothing) {
  const fs::path path = folder_ / "shared.db";
  constexpr int kRows = 400;
  std::atomic<bool> failed{false};
  auto writer = [&](const Text& site) {
    std::string error;
    auto store = open_sqlite_history(utf8_of(path), error);  // a connection of its own
    if (!store) return failed.store(true);
    const auto run = store->begin_run(single(site), std::vector<Text>(kRows, "k"), error);
    if (!run) return failed.store(true);
    for (int row = 0; row < kRows; row += 4) {
      std::vector<RowAnswer> batch;
      for (int i = row; i < row + 4; ++i) batch.push_back(answer(i, 0, "1", " ", "2026-01-01T00:00:00Z"));
      if (!store->record(*run, batch, error)) return failed.store(true);
    }
    if (!store->finish_run(*run, error)) failed.store(true);
  };
  std::thread a(writer, "a.example"), b(writer, "b.example");
  a.join();
  b.join();
  EXPECT_FALSE(failed.load());
  auto store = open(path);
  std::string error;
  const std::vector<RunSummary> runs = store->runs(error);
  ASSERT_EQ(runs.size(), 2u);
  for (const RunSummary& r : runs) {
    EXPECT_EQ(r.answered, kRows);
    EXPECT_FALSE(r.ended.empty());
  }
}

// A store the window keeps open for weeks lets go of the pages it cached after
// a run, and goes on reading and writing as before, what another connection
// wrote meanwhile included.
TEST_F(History, AStoreGivesBackItsPagesAndGoesOnAnswering) {
  const fs::path path = folder_ / "h.db";
  constexpr int kRows = 3000;
  const auto write_run = [&](HistoryStore& store, const Text& cell) -> std::int64_t {
    std::string error;
    std::vector<Text> keywords;
    for (int i = 0; i < kRows; ++i) keywords.push_back("keyword " + std::to_string(i));
    const auto run = store.begin_run(single("a.example"), keywords, error);
    EXPECT_TRUE(run) << error;
    if (!run) return 0;
    std::vector<RowAnswer> answers;
    for (int i = 0; i < kRows; ++i) {
      answers.push_back(answer(i, 0, cell, "http://a.example/page/" + std::to_string(i), "2026-01-01T00:00:00Z"));
    }
    EXPECT_TRUE(store.record(*run, answers, error)) << error;
    EXPECT_TRUE(store.finish_run(*run, error)) << error;
    return *run;
  };
  auto store = open(path);
  ASSERT_TRUE(store);
  const std::int64_t first = write_run(*store, "7");
  const sqlite3_int64 cached = sqlite3_memory_used();
  store->release_memory();
  EXPECT_LT(sqlite3_memory_used(), cached / 4) << "the pages written stay cached";

  std::int64_t second = 0;
  {
    auto other = open(path);
    ASSERT_TRUE(other);
    second = write_run(*other, "12");
  }
  std::string error;
  const std::vector<RowAnswer> theirs = store->answers_of(second, error);
  ASSERT_EQ(theirs.size(), static_cast<std::size_t>(kRows)) << error;
  EXPECT_EQ(theirs.back().rank_cell, "12");
  EXPECT_EQ(theirs.back().landing, "http://a.example/page/2999");
  store->release_memory();
  store->release_memory();
  const std::int64_t third = write_run(*store, "3");
  const std::vector<RunSummary> runs = store->runs(error);
  ASSERT_EQ(runs.size(), 3u) << error;
  for (const RunSummary& r : runs) EXPECT_EQ(r.answered, kRows) << r.id;
  EXPECT_EQ(store->answers_of(first, error).front().rank_cell, "7");
  EXPECT_EQ(store->previous_answers(third, "baidu", "a.example", {"keyword 5"}, error),
            (std::map<Text, Text>{{"keyword 5", "12"}}));
}

// Waits up to 10 s for `done`.
template <typename Condition>
bool eventually(Condition done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

TEST_F(History, TheRecorderWritesRowsOnItsOwnAndFlushes) {
  const fs::path path = folder_ / "h.db";
  auto store = open(path);
  std::string error;
  constexpr int kRows = 1000;
  const auto run = store->begin_run(single("a.example"), std::vector<Text>(kRows, "k"), error);
  ResultTable table(std::vector<Text>(kRows, "k"), 4);
  auto reader = open(path);  // sees only what was committed
  {
    HistoryRecorder recorder(*store, *run, table, RunMode::single_site, 1);
    std::vector<std::thread> tasks;
    for (int t = 0; t < 4; ++t) {
      tasks.emplace_back([&, t] {
        for (int row = t; row < kRows; row += 4) {
          if (row % 10 != 9) {  // every tenth row ends without an answer
            table.set_cell(row, 2, row % 10 == 8 ? kBlocked : std::to_string(row));
            table.set_cell(row, 3, "http://l/");
          }
          recorder.row_finished(row);
        }
      });
    }
    for (std::thread& t : tasks) t.join();
    // No flush: the writer thread commits what came in by itself.
    EXPECT_TRUE(eventually([&] { return reader->answers_of(*run, error).size() == 900u; }));
    table.set_cell(9, 2, "-");
    recorder.row_finished(9);
    EXPECT_EQ(recorder.flush(), "");
    EXPECT_EQ(reader->answers_of(*run, error).size(), 901u) << "a flush writes everything handed over";
    table.set_cell(19, 2, "5");
    recorder.row_finished(19);
  }  // the recorder's end writes what is left
  const std::vector<RowAnswer> answers = reader->answers_of(*run, error);
  ASSERT_EQ(answers.size(), 902u);
  EXPECT_EQ(answers[8].kind, AnswerRecord::blocked);
  EXPECT_EQ(answers[0].landing, "http://l/");

  // Multi-site: one answer per site cell that holds one.
  RunSettings multi;
  multi.mode = RunMode::multi_site;
  multi.sites = {"a", "b", "c"};
  const auto second = store->begin_run(multi, {"k"}, error);
  ResultTable wide(std::vector<Text>{"k"}, 5);
  wide.set_cell(0, 2, "1");
  wide.set_cell(0, 4, "-");
  {
    HistoryRecorder recorder(*store, *second, wide, RunMode::multi_site, 3);
    recorder.row_finished(0);
  }
  const std::vector<RowAnswer> sites = reader->answers_of(*second, error);
  ASSERT_EQ(sites.size(), 2u);
  EXPECT_EQ(sites[1].site, 2);
  EXPECT_EQ(rows_without_final_answer(wide, 3), std::vector<int>{1});
}

}  // namespace
}  // namespace korvalo
