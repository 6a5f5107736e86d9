// The rank history in an SQLite file.
//
// Schema version 1:
//   runs          one line per run: times, mode, settings
//   run_sites     the run's sites in column order
//   run_keywords  the run's keyword list in row order (indexed by keyword for trends)
//   answers       one line per row × site that got an answer
// Texts the run shows (keywords, sites, cells) are kept as BLOBs of their
// GB18030 bytes, so that they come back exactly as they went in.

#include <sqlite3.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <sys/stat.h>

#include "query/answer_kind.h"
#include "query/rank_rule.h"
#include "history/history.h"
#include "history/rows.h"

namespace korvalo {

namespace {

constexpr int kSchemaVersion = 1;

// Each step brings the schema from the version before it to its own.
struct Migration {
  int version;
  const char* sql;
};

constexpr Migration kMigrations[] = {
    {1,
     "CREATE TABLE runs ("
     "  id INTEGER PRIMARY KEY,"
     "  started TEXT NOT NULL,"
     "  ended TEXT,"
     "  mode TEXT NOT NULL CHECK (mode IN ('single', 'multi')),"
     "  engine BLOB NOT NULL,"
     "  depth INTEGER NOT NULL,"
     "  threads INTEGER NOT NULL,"
     "  interval_ms INTEGER NOT NULL,"
     "  smart_wait INTEGER NOT NULL,"
     "  smart_block INTEGER NOT NULL,"
     "  smart_minutes INTEGER NOT NULL,"
     "  landing INTEGER NOT NULL);"
     "CREATE TABLE run_sites ("
     "  run INTEGER NOT NULL REFERENCES runs(id),"
     "  position INTEGER NOT NULL,"
     "  site BLOB NOT NULL,"
     "  PRIMARY KEY (run, position)) WITHOUT ROWID;"
     "CREATE TABLE run_keywords ("
     "  run INTEGER NOT NULL REFERENCES runs(id),"
     "  row INTEGER NOT NULL,"
     "  keyword BLOB NOT NULL,"
     "  PRIMARY KEY (run, row)) WITHOUT ROWID;"
     "CREATE INDEX run_keywords_by_keyword ON run_keywords (keyword, run);"
     "CREATE TABLE answers ("
     "  run INTEGER NOT NULL REFERENCES runs(id),"
     "  row INTEGER NOT NULL,"
     "  site INTEGER NOT NULL,"
     "  kind TEXT NOT NULL CHECK (kind IN ('ranked', 'not_ranked', 'blocked', 'failed')),"
     "  rank INTEGER,"
     "  rank_cell BLOB NOT NULL,"
     "  landing BLOB NOT NULL,"
     "  asked_at TEXT NOT NULL,"
     "  PRIMARY KEY (run, row, site)) WITHOUT ROWID;"},
};



// A prepared statement, finalized when it goes.
class Statement {
public:
  Statement(sqlite3* db, const char* sql) { prepared_ = sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr) == SQLITE_OK; }
  ~Statement() { sqlite3_finalize(stmt_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  bool ok() const { return prepared_; }
  // Whether the last step ran out of rows (rather than failing).
  bool finished() const { return prepared_ && rc_ == SQLITE_DONE; }
  Statement& bind(int i, std::int64_t v) {
    sqlite3_bind_int64(stmt_, i, v);
    return *this;
  }
  Statement& bind(int i, int v) { return bind(i, static_cast<std::int64_t>(v)); }
  Statement& bind_text(int i, const std::string& v) {
    sqlite3_bind_text(stmt_, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
    return *this;
  }
  Statement& bind_blob(int i, const std::string& v) {
    sqlite3_bind_blob(stmt_, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
    return *this;
  }
  Statement& bind_null(int i) {
    sqlite3_bind_null(stmt_, i);
    return *this;
  }
  // SQLITE_ROW, SQLITE_DONE or an error.
  int step() { return rc_ = sqlite3_step(stmt_); }
  void reset() {
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
  }
  std::int64_t integer(int i) const { return sqlite3_column_int64(stmt_, i); }
  bool is_null(int i) const { return sqlite3_column_type(stmt_, i) == SQLITE_NULL; }
  std::string bytes(int i) const {
    const void* p = sqlite3_column_blob(stmt_, i);
    const int n = sqlite3_column_bytes(stmt_, i);
    return p ? std::string(static_cast<const char*>(p), static_cast<std::size_t>(n)) : std::string();
  }

private:
  sqlite3_stmt* stmt_ = nullptr;
  bool prepared_ = false;
  int rc_ = SQLITE_OK;
};

// What is wrong with the file before SQLite opens it: "" when it is missing,
// empty or starts as an SQLite database whose pages are all there.
std::string file_problem(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return {};
  if (S_ISDIR(st.st_mode)) return "is a folder";
  if (st.st_size == 0) return {};
  std::ifstream in(path, std::ios::binary);
  unsigned char header[100] = {};
  in.read(reinterpret_cast<char*>(header), sizeof header);
  if (!in && in.gcount() < static_cast<std::streamsize>(sizeof header)) {
    return in.gcount() == 0 && st.st_size > 0 ? "cannot be read" : "is not a database (too short)";
  }
  if (std::memcmp(header, "SQLite format 3", 16) != 0) return "is not a database";
  std::uint32_t page_size = (std::uint32_t{header[16]} << 8) | header[17];
  if (page_size == 1) page_size = 65536;
  const auto be32 = [&](int at) {
    return (std::uint32_t{header[at]} << 24) | (std::uint32_t{header[at + 1]} << 16) |
           (std::uint32_t{header[at + 2]} << 8) | std::uint32_t{header[at + 3]};
  };
  const std::uint32_t pages = be32(28);
  const bool pages_valid = be32(24) == be32(92) && pages > 0;
  if (page_size < 512 || (page_size & (page_size - 1)) != 0) return "is damaged (bad page size)";
  if (pages_valid && static_cast<std::uint64_t>(st.st_size) < std::uint64_t{pages} * page_size) {
    return "is damaged (cut short)";
  }
  return {};
}

class SqliteHistory : public HistoryStore {
public:
  SqliteHistory(std::string path, sqlite3* db) : path_(std::move(path)), db_(db) {}
  ~SqliteHistory() override { sqlite3_close_v2(db_); }

  std::string name() const override { return path_; }

  std::optional<std::int64_t> begin_run(const RunSettings& s, const std::vector<Text>& keywords,
                                        std::string& error) override {
    std::lock_guard lock(mutex_);
    if (!exec("BEGIN IMMEDIATE", error)) return std::nullopt;
    Statement run(db_,
                  "INSERT INTO runs (started, mode, engine, depth, threads, interval_ms, smart_wait, smart_block,"
                  " smart_minutes, landing) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)");
    run.bind_text(1, utc_text(std::time(nullptr)))
        .bind_text(2, s.mode == RunMode::multi_site ? "multi" : "single")
        .bind_blob(3, s.engine)
        .bind(4, s.depth)
        .bind(5, s.threads)
        .bind(6, s.interval_ms)
        .bind(7, s.smart_wait ? 1 : 0)
        .bind(8, s.smart_block)
        .bind(9, s.smart_minutes)
        .bind(10, s.landing ? 1 : 0);
    if (!run.ok() || run.step() != SQLITE_DONE) return rollback(error);
    const std::int64_t id = sqlite3_last_insert_rowid(db_);
    Statement site(db_, "INSERT INTO run_sites (run, position, site) VALUES (?1, ?2, ?3)");
    for (std::size_t i = 0; i < s.sites.size(); ++i) {
      site.reset();
      site.bind(1, id).bind(2, static_cast<int>(i)).bind_blob(3, s.sites[i]);
      if (!site.ok() || site.step() != SQLITE_DONE) return rollback(error);
    }
    Statement keyword(db_, "INSERT INTO run_keywords (run, row, keyword) VALUES (?1, ?2, ?3)");
    for (std::size_t i = 0; i < keywords.size(); ++i) {
      keyword.reset();
      keyword.bind(1, id).bind(2, static_cast<int>(i)).bind_blob(3, keywords[i]);
      if (!keyword.ok() || keyword.step() != SQLITE_DONE) return rollback(error);
    }
    if (!exec("COMMIT", error)) return rollback(error);
    return id;
  }

  bool record(std::int64_t run, const std::vector<RowAnswer>& answers, std::string& error) override {
    if (answers.empty()) return true;
    std::lock_guard lock(mutex_);
    if (!exec("BEGIN IMMEDIATE", error)) return false;
    Statement insert(db_,
                     "INSERT OR REPLACE INTO answers (run, row, site, kind, rank, rank_cell, landing, asked_at)"
                     " VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)");
    for (const RowAnswer& a : answers) {
      insert.reset();
      insert.bind(1, run).bind(2, a.row).bind(3, a.site).bind_text(4, answer_record_name(a.kind));
      if (const std::optional<int> rank = stored_rank(a)) {
        insert.bind(5, *rank);
      } else {
        insert.bind_null(5);
      }
      insert.bind_blob(6, a.rank_cell).bind_blob(7, a.landing).bind_text(8, a.asked_at);
      if (!insert.ok() || insert.step() != SQLITE_DONE) {
        rollback(error);
        return false;
      }
    }
    if (!exec("COMMIT", error)) {
      rollback(error);
      return false;
    }
    return true;
  }

  bool finish_run(std::int64_t run, std::string& error) override {
    std::lock_guard lock(mutex_);
    Statement update(db_, "UPDATE runs SET ended = ?1 WHERE id = ?2");
    update.bind_text(1, utc_text(std::time(nullptr))).bind(2, run);
    if (!update.ok() || update.step() != SQLITE_DONE) return fail(error);
    if (sqlite3_changes(db_) == 0) {
      error = path_ + ": no run " + std::to_string(run);
      return false;
    }
    return true;
  }

  std::vector<RunSummary> runs(std::string& error) override {
    std::lock_guard lock(mutex_);
    return summaries(std::nullopt, error);
  }

  std::optional<RunSummary> run(std::int64_t id, std::string& error) override {
    std::lock_guard lock(mutex_);
    std::vector<RunSummary> found = summaries(id, error);
    if (found.empty()) {
      if (error.empty()) error = path_ + ": no run " + std::to_string(id);
      return std::nullopt;
    }
    return found.front();
  }

  std::vector<Text> keywords_of(std::int64_t run, std::string& error) override {
    std::lock_guard lock(mutex_);
    std::vector<Text> keywords;
    Statement q(db_, "SELECT keyword FROM run_keywords WHERE run = ?1 ORDER BY row");
    q.bind(1, run);
    while (q.ok() && q.step() == SQLITE_ROW) keywords.push_back(q.bytes(0));
    if (!done(q, error)) return {};
    return keywords;
  }

  std::vector<RowAnswer> answers_of(std::int64_t run, std::string& error) override {
    std::lock_guard lock(mutex_);
    std::vector<RowAnswer> answers;
    Statement q(db_,
                "SELECT row, site, kind, rank_cell, landing, asked_at FROM answers WHERE run = ?1 ORDER BY row, site");
    q.bind(1, run);
    while (q.ok() && q.step() == SQLITE_ROW) {
      RowAnswer a;
      a.row = static_cast<int>(q.integer(0));
      a.site = static_cast<int>(q.integer(1));
      a.kind = answer_record_named(q.bytes(2));
      a.rank_cell = q.bytes(3);
      a.landing = q.bytes(4);
      a.asked_at = q.bytes(5);
      answers.push_back(std::move(a));
    }
    if (!done(q, error)) return {};
    return answers;
  }

  std::vector<TrendPoint> trend(const Text& keyword, const std::optional<Text>& site, std::string& error) override {
    std::lock_guard lock(mutex_);
    std::vector<TrendPoint> points;
    Statement q(db_,
                "SELECT a.run, a.asked_at, s.site, a.rank_cell, a.landing"
                " FROM run_keywords k"
                " JOIN answers a ON a.run = k.run AND a.row = k.row"
                " JOIN run_sites s ON s.run = a.run AND s.position = a.site"
                " WHERE k.keyword = ?1 AND (?2 IS NULL OR s.site = ?2)"
                " ORDER BY a.run, a.site, a.row");
    q.bind_blob(1, keyword);
    if (site) {
      q.bind_blob(2, *site);
    } else {
      q.bind_null(2);
    }
    while (q.ok() && q.step() == SQLITE_ROW) {
      TrendPoint p;
      p.run = q.integer(0);
      p.asked_at = q.bytes(1);
      p.site = q.bytes(2);
      p.rank_cell = q.bytes(3);
      p.landing = q.bytes(4);
      points.push_back(std::move(p));
    }
    if (!done(q, error)) return {};
    return points;
  }

  std::vector<ReportLine> report(int top, const std::string& from, const std::string& to,
                                 std::string& error) override {
    std::lock_guard lock(mutex_);
    Statement q(db_,
                "SELECT k.keyword, s.site, a.rank, substr(a.asked_at, 1, 10), a.rank_cell"
                " FROM answers a"
                " JOIN run_keywords k ON k.run = a.run AND k.row = a.row"
                " JOIN run_sites s ON s.run = a.run AND s.position = a.site"
                " WHERE (?1 = '' OR substr(a.asked_at, 1, 10) >= ?1) AND (?2 = '' OR substr(a.asked_at, 1, 10) <= ?2)"
                " ORDER BY k.keyword, s.site, a.asked_at, a.run");
    q.bind_text(1, from).bind_text(2, to);
    ReportBuilder lines(top);
    while (q.ok() && q.step() == SQLITE_ROW) {
      std::optional<int> rank;
      if (!q.is_null(2)) rank = static_cast<int>(q.integer(2));
      lines.add(q.bytes(0), q.bytes(1), rank, q.bytes(3), q.bytes(4));
    }
    if (!done(q, error)) return {};
    return lines.take();
  }

  // The opening steps: busy time-out, schema check and migrations, WAL.
  bool prepare(std::string& error) {
    sqlite3_busy_timeout(db_, 10000);
    sqlite3_extended_result_codes(db_, 1);
    int version = 0;
    if (!user_version(version, error)) return false;
    if (version > kSchemaVersion) {
      error = path_ + ": the history was written by a newer program (schema " + std::to_string(version) +
              ", this program knows " + std::to_string(kSchemaVersion) + "); it is left as it is";
      return false;
    }
    if (version < kSchemaVersion && !migrate(error)) return false;
    Statement wal(db_, "PRAGMA journal_mode = WAL");
    if (!wal.ok() || wal.step() != SQLITE_ROW) return fail(error);
    return exec("PRAGMA synchronous = NORMAL", error);
  }

private:
  bool user_version(int& version, std::string& error) {
    // Reading the schema first tells a damaged file from a good one.
    Statement check(db_, "SELECT count(*) FROM sqlite_master");
    if (!check.ok() || check.step() != SQLITE_ROW) return fail(error);
    Statement q(db_, "PRAGMA user_version");
    if (!q.ok() || q.step() != SQLITE_ROW) return fail(error);
    version = static_cast<int>(q.integer(0));
    return true;
  }

  bool migrate(std::string& error) {
    if (!exec("BEGIN IMMEDIATE", error)) return false;
    // Another program may have brought the file up to date meanwhile.
    int version = 0;
    if (!user_version(version, error)) return rollback(error).has_value();
    if (version > kSchemaVersion) {
      exec("ROLLBACK", error);
      error = path_ + ": the history was written by a newer program (schema " + std::to_string(version) + ")";
      return false;
    }
    for (const Migration& m : kMigrations) {
      if (m.version <= version) continue;
      if (!exec(m.sql, error)) return rollback(error).has_value();
      // The version number is not user text; PRAGMA takes no parameters.
      if (!exec(("PRAGMA user_version = " + std::to_string(m.version)).c_str(), error)) {
        return rollback(error).has_value();
      }
    }
    return exec("COMMIT", error) || rollback(error).has_value();
  }

  bool exec(const char* sql, std::string& error) {
    char* message = nullptr;
    if (sqlite3_exec(db_, sql, nullptr, nullptr, &message) == SQLITE_OK) return true;
    error = path_ + ": " + (message ? message : sqlite3_errmsg(db_));
    sqlite3_free(message);
    return false;
  }

  bool fail(std::string& error) {
    error = path_ + ": " + sqlite3_errmsg(db_);
    return false;
  }

  // Ends a failed transaction, keeping the first error.
  std::optional<std::int64_t> rollback(std::string& error) {
    if (error.empty()) error = path_ + ": " + sqlite3_errmsg(db_);
    if (!sqlite3_get_autocommit(db_)) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    return std::nullopt;
  }

  bool done(Statement& q, std::string& error) {
    // The last step either ran out of rows or failed.
    if (q.finished()) return true;
    return fail(error);
  }

  std::vector<RunSummary> summaries(std::optional<std::int64_t> only, std::string& error) {
    std::vector<RunSummary> list;
    Statement q(db_,
                "SELECT id, started, ifnull(ended, ''), mode, engine, depth, threads, interval_ms, smart_wait,"
                " smart_block, smart_minutes, landing,"
                " (SELECT count(*) FROM run_keywords k WHERE k.run = r.id),"
                " (SELECT count(*) FROM answers a WHERE a.run = r.id AND a.kind = 'blocked'),"
                " (SELECT count(*) FROM answers a WHERE a.run = r.id AND a.kind = 'failed'),"
                " (SELECT count(*) FROM (SELECT a.row FROM answers a WHERE a.run = r.id"
                "    AND a.kind IN ('ranked', 'not_ranked') GROUP BY a.row"
                "    HAVING count(*) >= (SELECT max(1, count(*)) FROM run_sites s WHERE s.run = r.id)))"
                " FROM runs r WHERE ?1 IS NULL OR r.id = ?1 ORDER BY r.id");
    if (only) {
      q.bind(1, *only);
    } else {
      q.bind_null(1);
    }
    Statement sites(db_, "SELECT site FROM run_sites WHERE run = ?1 ORDER BY position");
    while (q.ok() && q.step() == SQLITE_ROW) {
      RunSummary r;
      r.id = q.integer(0);
      r.started = q.bytes(1);
      r.ended = q.bytes(2);
      r.settings.mode = q.bytes(3) == "multi" ? RunMode::multi_site : RunMode::single_site;
      r.settings.engine = q.bytes(4);
      r.settings.depth = static_cast<int>(q.integer(5));
      r.settings.threads = static_cast<int>(q.integer(6));
      r.settings.interval_ms = static_cast<int>(q.integer(7));
      r.settings.smart_wait = q.integer(8) != 0;
      r.settings.smart_block = static_cast<int>(q.integer(9));
      r.settings.smart_minutes = static_cast<int>(q.integer(10));
      r.settings.landing = q.integer(11) != 0;
      r.keywords = static_cast<int>(q.integer(12));
      r.blocked = static_cast<int>(q.integer(13));
      r.failed = static_cast<int>(q.integer(14));
      r.answered = static_cast<int>(q.integer(15));
      sites.reset();
      sites.bind(1, r.id);
      while (sites.ok() && sites.step() == SQLITE_ROW) r.settings.sites.push_back(sites.bytes(0));
      if (!done(sites, error)) return {};
      list.push_back(std::move(r));
    }
    if (!done(q, error)) return {};
    return list;
  }

  std::string path_;
  sqlite3* db_;
  std::mutex mutex_;
};

}  // namespace

std::optional<AnswerRecord> answer_record_of(const Text& rank_cell) {
  if (rank_cell == kNotRanked) return AnswerRecord::not_ranked;
  if (rank_cell == answer_text::kBlocked) return AnswerRecord::blocked;
  if (rank_cell == answer_text::kFailed) return AnswerRecord::failed;
  if (!rank_cell.empty() && std::all_of(rank_cell.begin(), rank_cell.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return AnswerRecord::ranked;
  }
  return std::nullopt;
}

std::unique_ptr<HistoryStore> open_sqlite_history(const std::string& path, std::string& error) {
  error.clear();
  if (path.empty()) {
    error = "no history file named";
    return nullptr;
  }
  if (const std::string problem = file_problem(path); !problem.empty()) {
    error = path + ": " + problem + "; it is left as it is";
    return nullptr;
  }
  sqlite3* db = nullptr;
  const int rc = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                                 nullptr);
  if (rc != SQLITE_OK) {
    error = path + ": " + (db ? sqlite3_errmsg(db) : sqlite3_errstr(rc));
    sqlite3_close_v2(db);
    return nullptr;
  }
  auto store = std::make_unique<SqliteHistory>(path, db);
  if (!store->prepare(error)) return nullptr;
  return store;
}

std::string default_history_path() {
  const char* data = std::getenv("XDG_DATA_HOME");
  std::string folder;
  if (data && *data == '/') {
    folder = data;
  } else {
    const char* home = std::getenv("HOME");
    folder = std::string(home ? home : "") + "/.local/share";
  }
  return folder + "/korvalo/history.db";
}

}  // namespace korvalo
