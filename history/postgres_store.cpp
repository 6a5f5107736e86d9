// The rank history on a PostgreSQL server.
//
// The tables mean what they mean in the SQLite file (history/sqlite_store.cpp);
// texts the run shows are bytea, their GB18030 bytes kept exactly. The
// schema version is the one line of korvalo_schema:
//   1  runs, run_sites, run_keywords, answers
//   2  jobs: the queue, one line per keyword of a queued run
// Several programs may open one database at once: the migrations take an
// advisory lock, so only one of them brings the schema up to date.

#include "history/postgres_store.h"
#include "history/rows.h"

#include <charconv>
#include <mutex>
#include <set>

namespace korvalo {

namespace {

struct Migration {
  int version;
  const char* sql;
};

constexpr Migration kMigrations[] = {
    {1,
     "CREATE TABLE runs ("
     "  id BIGSERIAL PRIMARY KEY,"
     "  started TEXT NOT NULL,"
     "  ended TEXT,"
     "  mode TEXT NOT NULL CHECK (mode IN ('single', 'multi')),"
     "  engine BYTEA NOT NULL,"
     "  depth INTEGER NOT NULL,"
     "  threads INTEGER NOT NULL,"
     "  interval_ms INTEGER NOT NULL,"
     "  smart_wait INTEGER NOT NULL,"
     "  smart_block INTEGER NOT NULL,"
     "  smart_minutes INTEGER NOT NULL,"
     "  landing INTEGER NOT NULL);"
     "CREATE TABLE run_sites ("
     "  run BIGINT NOT NULL REFERENCES runs(id),"
     "  position INTEGER NOT NULL,"
     "  site BYTEA NOT NULL,"
     "  PRIMARY KEY (run, position));"
     "CREATE TABLE run_keywords ("
     "  run BIGINT NOT NULL REFERENCES runs(id),"
     "  row INTEGER NOT NULL,"
     "  keyword BYTEA NOT NULL,"
     "  PRIMARY KEY (run, row));"
     "CREATE INDEX run_keywords_by_keyword ON run_keywords (keyword, run);"
     "CREATE TABLE answers ("
     "  run BIGINT NOT NULL REFERENCES runs(id),"
     "  row INTEGER NOT NULL,"
     "  site INTEGER NOT NULL,"
     "  kind TEXT NOT NULL CHECK (kind IN ('ranked', 'not_ranked', 'blocked', 'failed')),"
     "  rank INTEGER,"
     "  rank_cell BYTEA NOT NULL,"
     "  landing BYTEA NOT NULL,"
     "  asked_at TEXT NOT NULL,"
     "  PRIMARY KEY (run, row, site));"},
    {2,
     "CREATE TABLE jobs ("
     "  run BIGINT NOT NULL REFERENCES runs(id),"
     "  row INTEGER NOT NULL,"
     "  done BOOLEAN NOT NULL DEFAULT false,"
     "  worker TEXT,"
     "  lease_until TIMESTAMPTZ,"
     "  PRIMARY KEY (run, row));"
     "CREATE INDEX jobs_open ON jobs (run, row) WHERE NOT done;"},
};

constexpr int kSchemaVersion = 2;
// Any fixed number: the advisory lock the migrations take.
constexpr const char* kMigrationLock = "7346829104";


std::string utc_now_sql() { return "to_char(now() AT TIME ZONE 'UTC', 'YYYY-MM-DD\"T\"HH24:MI:SS\"Z\"')"; }

// A text array literal of the hex digits of each text ({6162,e794b2}),
// turned back into bytes on the server with decode(…, 'hex').
std::string hex_array(const std::vector<Text>& texts) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out = "{";
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (i) out += ',';
    out += '"';
    for (unsigned char c : texts[i]) {
      out += digits[c >> 4];
      out += digits[c & 15];
    }
    out += '"';
  }
  return out + "}";
}

// The schema version of the database; 0 when none of ours is there.
std::optional<int> schema_version(PgConnection& db, std::string& error) {
  auto exists = db.exec("SELECT to_regclass('korvalo_schema') IS NOT NULL", {}, error);
  if (!exists) return std::nullopt;
  if (exists->text(0, 0) != "t") return 0;
  auto version = db.exec("SELECT coalesce(max(version), 0) FROM korvalo_schema", {}, error);
  if (!version) return std::nullopt;
  return static_cast<int>(version->integer(0, 0));
}

std::string newer_schema(const PgConnection& db, int version) {
  return db.name() + ": the history was written by a newer program (schema " + std::to_string(version) +
         ", this program knows " + std::to_string(kSchemaVersion) + "); it is left as it is";
}

class PostgresHistory : public HistoryStore {
public:
  explicit PostgresHistory(std::unique_ptr<PgConnection> db) : db_(std::move(db)) {}

  std::string name() const override { return db_->name(); }

  std::optional<std::int64_t> begin_run(const RunSettings& s, const std::vector<Text>& keywords,
                                        std::string& error) override {
    std::lock_guard lock(mutex_);
    if (!db_->run("BEGIN", {}, error)) return std::nullopt;
    const std::optional<std::int64_t> id = insert_postgres_run(*db_, s, keywords, error);
    if (!id || !db_->run("COMMIT", {}, error)) {
      db_->rollback();
      return std::nullopt;
    }
    return id;
  }

  bool record(std::int64_t run, const std::vector<RowAnswer>& answers, std::string& error) override {
    if (answers.empty()) return true;
    std::lock_guard lock(mutex_);
    if (!db_->run("BEGIN", {}, error)) return false;
    for (const RowAnswer& a : answers) {
      if (!insert_answer(*db_, run, a, error)) {
        db_->rollback();
        return false;
      }
    }
    if (!db_->run("COMMIT", {}, error)) {
      db_->rollback();
      return false;
    }
    return true;
  }

  bool finish_run(std::int64_t run, std::string& error) override {
    std::lock_guard lock(mutex_);
    auto done = db_->exec("UPDATE runs SET ended = " + utc_now_sql() + " WHERE id = $1 RETURNING id",
                          {PgParam::integer(run)}, error);
    if (!done) return false;
    if (done->rows() == 0) {
      error = name() + ": no run " + std::to_string(run);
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
      if (error.empty()) error = name() + ": no run " + std::to_string(id);
      return std::nullopt;
    }
    return found.front();
  }

  std::vector<Text> keywords_of(std::int64_t run, std::string& error) override {
    std::lock_guard lock(mutex_);
    auto q = db_->exec("SELECT keyword FROM run_keywords WHERE run = $1 ORDER BY row", {PgParam::integer(run)}, error);
    std::vector<Text> keywords;
    if (!q) return keywords;
    keywords.reserve(static_cast<std::size_t>(q->rows()));
    for (int i = 0; i < q->rows(); ++i) keywords.push_back(q->text(i, 0));
    return keywords;
  }

  std::vector<RowAnswer> answers_of(std::int64_t run, std::string& error) override {
    std::lock_guard lock(mutex_);
    auto q = db_->exec(
        "SELECT row, site, kind, rank_cell, landing, asked_at FROM answers WHERE run = $1 ORDER BY row, site",
        {PgParam::integer(run)}, error);
    std::vector<RowAnswer> answers;
    if (!q) return answers;
    for (int i = 0; i < q->rows(); ++i) {
      RowAnswer a;
      a.row = static_cast<int>(q->integer(i, 0));
      a.site = static_cast<int>(q->integer(i, 1));
      a.kind = answer_record_named(q->text(i, 2));
      a.rank_cell = q->text(i, 3);
      a.landing = q->text(i, 4);
      a.asked_at = q->text(i, 5);
      answers.push_back(std::move(a));
    }
    return answers;
  }

  std::vector<TrendPoint> trend(const Text& keyword, const std::optional<Text>& site, std::string& error) override {
    std::lock_guard lock(mutex_);
    auto q = db_->exec(
        "SELECT a.run, a.asked_at, s.site, a.rank_cell, a.landing"
        " FROM run_keywords k"
        " JOIN answers a ON a.run = k.run AND a.row = k.row"
        " JOIN run_sites s ON s.run = a.run AND s.position = a.site"
        " WHERE k.keyword = $1 AND ($2::bytea IS NULL OR s.site = $2::bytea)"
        " ORDER BY a.run, a.site, a.row",
        {PgParam::bytes(keyword), site ? PgParam::bytes(*site) : PgParam::none()}, error);
    std::vector<TrendPoint> points;
    if (!q) return points;
    for (int i = 0; i < q->rows(); ++i) {
      TrendPoint p;
      p.run = q->integer(i, 0);
      p.asked_at = q->text(i, 1);
      p.site = q->text(i, 2);
      p.rank_cell = q->text(i, 3);
      p.landing = q->text(i, 4);
      points.push_back(std::move(p));
    }
    return points;
  }

  std::vector<ReportLine> report(int top, const std::string& from, const std::string& to,
                                 std::string& error) override {
    std::lock_guard lock(mutex_);
    auto q = db_->exec(
        "SELECT k.keyword, s.site, a.rank, substr(a.asked_at, 1, 10), a.rank_cell"
        " FROM answers a"
        " JOIN run_keywords k ON k.run = a.run AND k.row = a.row"
        " JOIN run_sites s ON s.run = a.run AND s.position = a.site"
        " WHERE ($1 = '' OR substr(a.asked_at, 1, 10) >= $1) AND ($2 = '' OR substr(a.asked_at, 1, 10) <= $2)"
        " ORDER BY k.keyword, s.site, a.asked_at, a.run",
        {PgParam::text(from), PgParam::text(to)}, error);
    if (!q) return {};
    ReportBuilder lines(top);
    for (int i = 0; i < q->rows(); ++i) {
      std::optional<int> rank;
      if (!q->is_null(i, 2)) rank = static_cast<int>(q->integer(i, 2));
      lines.add(q->text(i, 0), q->text(i, 1), rank, q->text(i, 3), q->text(i, 4));
    }
    return lines.take();
  }

  static bool insert_answer(PgConnection& db, std::int64_t run, const RowAnswer& a, std::string& error) {
    const std::optional<int> rank = stored_rank(a);
    return db.run(
        "INSERT INTO answers (run, row, site, kind, rank, rank_cell, landing, asked_at)"
        " VALUES ($1, $2, $3, $4, $5, $6, $7, $8)"
        " ON CONFLICT (run, row, site) DO UPDATE SET kind = EXCLUDED.kind, rank = EXCLUDED.rank,"
        " rank_cell = EXCLUDED.rank_cell, landing = EXCLUDED.landing, asked_at = EXCLUDED.asked_at",
        {PgParam::integer(run), PgParam::integer(a.row), PgParam::integer(a.site), PgParam::text(answer_record_name(a.kind)),
         rank ? PgParam::integer(*rank) : PgParam::none(), PgParam::bytes(a.rank_cell), PgParam::bytes(a.landing),
         PgParam::text(a.asked_at)},
        error);
  }

private:
  std::vector<RunSummary> summaries(std::optional<std::int64_t> only, std::string& error) {
    auto q = db_->exec(
        "SELECT id, started, coalesce(ended, ''), mode, engine, depth, threads, interval_ms, smart_wait,"
        " smart_block, smart_minutes, landing,"
        " (SELECT count(*) FROM run_keywords k WHERE k.run = r.id),"
        " (SELECT count(*) FROM answers a WHERE a.run = r.id AND a.kind = 'blocked'),"
        " (SELECT count(*) FROM answers a WHERE a.run = r.id AND a.kind = 'failed'),"
        " (SELECT count(*) FROM (SELECT a.row FROM answers a WHERE a.run = r.id"
        "    AND a.kind IN ('ranked', 'not_ranked') GROUP BY a.row"
        "    HAVING count(*) >= (SELECT greatest(1, count(*)) FROM run_sites s WHERE s.run = r.id)) done),"
        " (SELECT string_agg(encode(site, 'hex'), ',' ORDER BY position) FROM run_sites s WHERE s.run = r.id)"
        " FROM runs r WHERE $1::bigint IS NULL OR r.id = $1::bigint ORDER BY r.id",
        {only ? PgParam::integer(*only) : PgParam::none()}, error);
    std::vector<RunSummary> list;
    if (!q) return list;
    for (int i = 0; i < q->rows(); ++i) {
      RunSummary r;
      r.id = q->integer(i, 0);
      r.started = q->text(i, 1);
      r.ended = q->text(i, 2);
      r.settings.mode = q->text(i, 3) == "multi" ? RunMode::multi_site : RunMode::single_site;
      r.settings.engine = q->text(i, 4);
      r.settings.depth = static_cast<int>(q->integer(i, 5));
      r.settings.threads = static_cast<int>(q->integer(i, 6));
      r.settings.interval_ms = static_cast<int>(q->integer(i, 7));
      r.settings.smart_wait = q->integer(i, 8) != 0;
      r.settings.smart_block = static_cast<int>(q->integer(i, 9));
      r.settings.smart_minutes = static_cast<int>(q->integer(i, 10));
      r.settings.landing = q->integer(i, 11) != 0;
      r.keywords = static_cast<int>(q->integer(i, 12));
      r.blocked = static_cast<int>(q->integer(i, 13));
      r.failed = static_cast<int>(q->integer(i, 14));
      r.answered = static_cast<int>(q->integer(i, 15));
      r.settings.sites = sites_from_hex(q->text(i, 16));
      list.push_back(std::move(r));
    }
    return list;
  }

  static std::vector<Text> sites_from_hex(const std::string& joined) {
    std::vector<Text> sites;
    if (joined.empty()) return sites;
    Text site;
    const auto nibble = [](char c) { return c <= '9' ? c - '0' : c - 'a' + 10; };
    for (std::size_t i = 0; i < joined.size();) {
      if (joined[i] == ',') {
        sites.push_back(std::move(site));
        site.clear();
        ++i;
        continue;
      }
      if (i + 1 >= joined.size()) break;
      site += static_cast<char>(nibble(joined[i]) * 16 + nibble(joined[i + 1]));
      i += 2;
    }
    sites.push_back(std::move(site));
    return sites;
  }

  std::unique_ptr<PgConnection> db_;
  std::mutex mutex_;
};

}  // namespace

int postgres_schema_version() { return kSchemaVersion; }

bool prepare_postgres_schema(PgConnection& db, std::string& error) {
  const std::optional<int> seen = schema_version(db, error);
  if (!seen) return false;
  if (*seen > kSchemaVersion) {
    error = newer_schema(db, *seen);
    return false;
  }
  if (*seen == kSchemaVersion) return true;
  if (!db.run("BEGIN", {}, error) || !db.run(std::string("SELECT pg_advisory_xact_lock(") + kMigrationLock + ")", {}, error)) {
    db.rollback();
    return false;
  }
  // Another program may have brought the schema up to date meanwhile.
  const std::optional<int> version = schema_version(db, error);
  if (!version || *version > kSchemaVersion) {
    if (version) error = newer_schema(db, *version);
    db.rollback();
    return false;
  }
  if (*version == 0 && !db.run("CREATE TABLE korvalo_schema (version INTEGER NOT NULL)", {}, error)) {
    db.rollback();
    return false;
  }
  for (const Migration& m : kMigrations) {
    if (m.version <= *version) continue;
    if (!db.run(m.sql, {}, error)) {
      db.rollback();
      return false;
    }
  }
  if (!db.run("DELETE FROM korvalo_schema", {}, error) ||
      !db.run("INSERT INTO korvalo_schema (version) VALUES ($1)", {PgParam::integer(kSchemaVersion)}, error) ||
      !db.run("COMMIT", {}, error)) {
    db.rollback();
    return false;
  }
  return true;
}

std::optional<std::int64_t> insert_postgres_run(PgConnection& db, const RunSettings& s,
                                                const std::vector<Text>& keywords, std::string& error) {
  auto run = db.exec(
      "INSERT INTO runs (started, mode, engine, depth, threads, interval_ms, smart_wait, smart_block,"
      " smart_minutes, landing) VALUES (" +
          utc_now_sql() + ", $1, $2, $3, $4, $5, $6, $7, $8, $9) RETURNING id",
      {PgParam::text(s.mode == RunMode::multi_site ? "multi" : "single"), PgParam::bytes(s.engine),
       PgParam::integer(s.depth), PgParam::integer(s.threads), PgParam::integer(s.interval_ms),
       PgParam::integer(s.smart_wait ? 1 : 0), PgParam::integer(s.smart_block), PgParam::integer(s.smart_minutes),
       PgParam::integer(s.landing ? 1 : 0)},
      error);
  if (!run || run->rows() != 1) return std::nullopt;
  const std::int64_t id = run->integer(0, 0);
  // The lists go over in one statement each, however long they are.
  const char* insert_list =
      "INSERT INTO %s SELECT $1, ord - 1, decode(h, 'hex') FROM unnest($2::text[]) WITH ORDINALITY AS l(h, ord)";
  for (const auto& [table, list] : {std::pair<const char*, const std::vector<Text>*>{"run_sites (run, position, site)", &s.sites},
                                    {"run_keywords (run, row, keyword)", &keywords}}) {
    std::string sql = insert_list;
    sql.replace(sql.find("%s"), 2, table);
    if (!db.run(sql, {PgParam::integer(id), PgParam::text(hex_array(*list))}, error)) return std::nullopt;
  }
  return id;
}

bool insert_postgres_answer(PgConnection& db, std::int64_t run, const RowAnswer& answer, std::string& error) {
  return PostgresHistory::insert_answer(db, run, answer, error);
}

std::unique_ptr<HistoryStore> open_postgres_history(const std::string& url, std::string& error) {
  error.clear();
  std::unique_ptr<PgConnection> db = PgConnection::open(url, error);
  if (!db || !prepare_postgres_schema(*db, error)) return nullptr;
  return std::make_unique<PostgresHistory>(std::move(db));
}

}  // namespace korvalo
