#include "history/schema.h"

#include <iterator>

namespace korvalo {

namespace {

constexpr SchemaStep kSteps[] = {
    {1,
     "CREATE TABLE runs ("
     "  id {id},"
     "  started TEXT NOT NULL,"
     "  ended TEXT,"
     "  mode TEXT NOT NULL CHECK (mode IN ('single', 'multi')),"
     "  engine {bytes} NOT NULL,"
     "  depth INTEGER NOT NULL,"
     "  threads INTEGER NOT NULL,"
     "  interval_ms INTEGER NOT NULL,"
     "  smart_wait INTEGER NOT NULL,"
     "  smart_block INTEGER NOT NULL,"
     "  smart_minutes INTEGER NOT NULL,"
     "  landing INTEGER NOT NULL);"
     "CREATE TABLE run_sites ("
     "  run {run} NOT NULL REFERENCES runs(id),"
     "  position INTEGER NOT NULL,"
     "  site {bytes} NOT NULL,"
     "  PRIMARY KEY (run, position)){no_rowid};"
     "CREATE TABLE run_keywords ("
     "  run {run} NOT NULL REFERENCES runs(id),"
     "  row INTEGER NOT NULL,"
     "  keyword {bytes} NOT NULL,"
     "  PRIMARY KEY (run, row)){no_rowid};"
     "CREATE INDEX run_keywords_by_keyword ON run_keywords (keyword, run);"
     "CREATE TABLE answers ("
     "  run {run} NOT NULL REFERENCES runs(id),"
     "  row INTEGER NOT NULL,"
     "  site INTEGER NOT NULL,"
     "  kind TEXT NOT NULL CHECK (kind IN ('ranked', 'not_ranked', 'blocked', 'failed')),"
     "  rank INTEGER,"
     "  rank_cell {bytes} NOT NULL,"
     "  landing {bytes} NOT NULL,"
     "  asked_at TEXT NOT NULL,"
     "  PRIMARY KEY (run, row, site)){no_rowid};",
     false, StepFill::nothing},
    {2,
     "CREATE TABLE jobs ("
     "  run BIGINT NOT NULL REFERENCES runs(id),"
     "  row INTEGER NOT NULL,"
     "  done BOOLEAN NOT NULL DEFAULT false,"
     "  worker TEXT,"
     "  lease_until TIMESTAMPTZ,"
     "  PRIMARY KEY (run, row));"
     "CREATE INDEX jobs_open ON jobs (run, row) WHERE NOT done;",
     true, StepFill::nothing},
    {3,
     "ALTER TABLE runs ADD COLUMN search_engine TEXT NOT NULL DEFAULT 'baidu';"
     "ALTER TABLE runs ADD COLUMN keywords INTEGER NOT NULL DEFAULT 0;"
     "ALTER TABLE runs ADD COLUMN answered INTEGER NOT NULL DEFAULT 0;"
     "ALTER TABLE runs ADD COLUMN blocked INTEGER NOT NULL DEFAULT 0;"
     "ALTER TABLE runs ADD COLUMN failed INTEGER NOT NULL DEFAULT 0;"
     "ALTER TABLE runs ADD COLUMN first_asked TEXT;"
     "ALTER TABLE runs ADD COLUMN last_asked TEXT;"
     "CREATE INDEX runs_by_engine ON runs (search_engine, id);"
     // A keyword is found run by run: an index led by the keyword would have
     // every leaf rewritten by each run of the same list.
     "DROP INDEX run_keywords_by_keyword;"
     "CREATE INDEX run_keywords_by_run_keyword ON run_keywords (run, keyword);"
     "CREATE INDEX run_sites_by_site ON run_sites (site, run);"
     "CREATE TABLE run_alerts ("
     "  id {id},"
     "  run {run} NOT NULL REFERENCES runs(id),"
     "  at TEXT NOT NULL,"
     "  outcome TEXT NOT NULL);"
     "CREATE INDEX run_alerts_by_run ON run_alerts (run, at);",
     false, StepFill::counts},
    {4,
     // In SQLite the run is the table's own row key: each value is found
     // without an index of its own.
     "ALTER TABLE runs ADD COLUMN keywords_digest {bytes};"
     "CREATE TABLE run_ranks ("
     "  run {run} PRIMARY KEY REFERENCES runs(id),"
     "  ranks {bytes} NOT NULL);",
     false, StepFill::ranks},
    {5,
     // A server checks a reference for every line written, a trigger run per
     // line: 10,000 keywords took 90 ms to begin a run instead of 35, and
     // each answer paid the same. A run is written before its lines and no
     // run is ever removed, so the server keeps the references unchecked,
     // as the SQLite file does.
     "ALTER TABLE answers DROP CONSTRAINT IF EXISTS answers_run_fkey;"
     "ALTER TABLE run_keywords DROP CONSTRAINT IF EXISTS run_keywords_run_fkey;"
     "ALTER TABLE run_sites DROP CONSTRAINT IF EXISTS run_sites_run_fkey;",
     true, StepFill::nothing},
    {6,
     // One line per run being asked; the lease in seconds since 1970 by the
     // store's clock.
     "CREATE TABLE run_owners ("
     "  run {run} PRIMARY KEY,"
     "  host TEXT NOT NULL,"
     "  pid BIGINT NOT NULL,"
     "  token TEXT NOT NULL,"
     "  lease_until BIGINT NOT NULL);",
     false, StepFill::nothing},
};

struct Token {
  std::string_view name;
  std::string_view sqlite;
  std::string_view postgres;
};

constexpr Token kTokens[] = {
    {"{id}", "INTEGER PRIMARY KEY", "BIGSERIAL PRIMARY KEY"},
    {"{run}", "INTEGER", "BIGINT"},
    {"{bytes}", "BLOB", "BYTEA"},
    {"{no_rowid}", " WITHOUT ROWID", ""},
    {"{greatest}", "max", "greatest"},
    {"{least}", "min", "least"},
    {"{now}", "strftime('%Y-%m-%dT%H:%M:%SZ', 'now')",
     "to_char(now() AT TIME ZONE 'UTC', 'YYYY-MM-DD\"T\"HH24:MI:SS\"Z\"')"},
    {"{epoch}", "CAST(strftime('%s', 'now') AS INTEGER)", "CAST(extract(epoch FROM clock_timestamp()) AS BIGINT)"},
};

}  // namespace

std::string history_sql(SqlDialect dialect, std::string_view neutral) {
  std::string out;
  out.reserve(neutral.size() + 64);
  for (std::size_t i = 0; i < neutral.size();) {
    const char c = neutral[i];
    if (c == '{') {
      bool replaced = false;
      for (const Token& t : kTokens) {
        if (neutral.substr(i, t.name.size()) == t.name) {
          out += dialect == SqlDialect::sqlite ? t.sqlite : t.postgres;
          i += t.name.size();
          replaced = true;
          break;
        }
      }
      if (replaced) continue;
    } else if (c == '?' && dialect == SqlDialect::postgres && i + 1 < neutral.size() && neutral[i + 1] >= '0' &&
               neutral[i + 1] <= '9') {
      out += '$';
      ++i;
      continue;
    }
    out += c;
    ++i;
  }
  return out;
}

const SchemaStep* schema_steps(std::size_t& count) {
  count = std::size(kSteps);
  return kSteps;
}

int history_schema_version() { return kSteps[std::size(kSteps) - 1].version; }

}  // namespace korvalo
