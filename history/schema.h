#pragma once
// The history's schema and the questions asked of it, written once for both
// stores (the SQLite file and the PostgreSQL server).
//
// Texts here are in one neutral form; history_sql() turns them into a
// store's own SQL: placeholders "?1" stay for SQLite and become "$1" for
// PostgreSQL, and the few words the two spell differently are written as
// {tokens}:
//   {id}       the run's key:   INTEGER PRIMARY KEY / BIGSERIAL PRIMARY KEY
//   {run}      a run reference: INTEGER / BIGINT
//   {bytes}    a byte string:   BLOB / BYTEA
//   {no_rowid} a table kept in its key's order: WITHOUT ROWID / nothing
//   {greatest} the larger of two values: max / greatest
//   {least}    the smaller of two values: min / least (NULL when one is NULL
//              in SQLite, the other in PostgreSQL: wrap it in coalesce)
//   {now}      the present moment as the history writes it (UTC, ISO 8601)
//   {epoch}    the present moment in whole seconds since 1970 (the store's
//              clock: every machine on one server reads the same)
//
// Schema versions (one sequence for both stores):
//   1  runs, run_sites, run_keywords, answers
//   2  jobs: the queue, one line per keyword of a queued run (server only)
//   3  each run's search engine, its counts (keywords, answered, 拦截, 失败)
//      and the first and last time it was asked, kept as it is recorded;
//      the indexes the listings need; the outcome of the alerts sent after
//      a run
//   4  each run's keyword list digest, and each finished run's ranks in one
//      compact value (history/run_ranks.h), read by reports instead of its
//      keyword list and answers
//   5  the server no longer checks each line's reference to its run (a
//      trigger per line written; the SQLite file never checked them)
//   6  the owner of each run being asked, with its lease (history/run_owner.h)

#include <cstdint>
#include <string>
#include <string_view>

namespace korvalo {

enum class SqlDialect { sqlite, postgres };

// `neutral` in the store's own SQL.
std::string history_sql(SqlDialect dialect, std::string_view neutral);

// What a step fills in from the stored answers, run by run, after its SQL
// (only in a history that already held runs).
enum class StepFill {
  nothing,
  counts,  // each run's counts (kRunCountsFill)
  ranks,   // each run's keyword digest, each finished run's kept ranks (kKeepRunRanks)
};

struct SchemaStep {
  int version;
  const char* sql;     // neutral form
  bool server_only;    // nothing to do in an SQLite file
  StepFill fill;
};

// The steps, oldest first, and the newest version.
const SchemaStep* schema_steps(std::size_t& count);
int history_schema_version();

// The questions both stores ask (neutral form; parameters in comments).
namespace history_query {

// ?1 run id: fills the run's counts from its stored answers.
inline constexpr const char* kRunCountsFill =
    "UPDATE runs SET"
    " keywords = (SELECT count(*) FROM run_keywords k WHERE k.run = runs.id),"
    " blocked = (SELECT count(*) FROM answers a WHERE a.run = runs.id AND a.kind = 'blocked'),"
    " failed = (SELECT count(*) FROM answers a WHERE a.run = runs.id AND a.kind = 'failed'),"
    " answered = (SELECT count(*) FROM (SELECT a.row FROM answers a WHERE a.run = runs.id"
    "    AND a.kind IN ('ranked', 'not_ranked') GROUP BY a.row"
    "    HAVING count(*) >= (SELECT {greatest}(1, count(*)) FROM run_sites s WHERE s.run = runs.id)) done),"
    " first_asked = (SELECT min(asked_at) FROM answers a WHERE a.run = runs.id),"
    " last_asked = (SELECT max(asked_at) FROM answers a WHERE a.run = runs.id)"
    " WHERE id = ?1";

inline constexpr const char* kRunIds = "SELECT id FROM runs ORDER BY id";
// Every run, and whether it ended (1) or not (0).
inline constexpr const char* kRunsEnded =
    "SELECT id, CASE WHEN ended IS NULL THEN 0 ELSE 1 END FROM runs ORDER BY id";

// The columns of a run summary, in this order.
#define KORVALO_RUN_COLUMNS                                                                                  \
  "r.id, r.started, coalesce(r.ended, ''), r.mode, r.engine, r.depth, r.threads, r.interval_ms, r.smart_wait," \
  " r.smart_block, r.smart_minutes, r.landing, r.keywords, r.answered, r.blocked, r.failed, r.search_engine,"  \
  " coalesce((SELECT l.outcome FROM run_alerts l WHERE l.run = r.id ORDER BY l.at DESC, l.id DESC LIMIT 1), '')"
inline constexpr const char* kRunsListing = "SELECT " KORVALO_RUN_COLUMNS " FROM runs r ORDER BY r.id";
// ?1 run id
inline constexpr const char* kOneRun = "SELECT " KORVALO_RUN_COLUMNS " FROM runs r WHERE r.id = ?1";
#undef KORVALO_RUN_COLUMNS
inline constexpr const char* kAllSites = "SELECT run, site FROM run_sites ORDER BY run, position";
// ?1 run id
inline constexpr const char* kSitesOfRun = "SELECT run, site FROM run_sites WHERE run = ?1 ORDER BY position";

// ?1 mode, ?2 engine, ?3 depth, ?4 threads, ?5 interval, ?6 smart wait, ?7 smart block,
// ?8 smart minutes, ?9 landing, ?10 search engine, ?11 keywords, ?12 the keyword list's
// digest (keyword_list_digest): the new run's id.
inline constexpr const char* kInsertRun =
    "INSERT INTO runs (started, mode, engine, depth, threads, interval_ms, smart_wait, smart_block,"
    " smart_minutes, landing, search_engine, keywords, keywords_digest)"
    " VALUES ({now}, ?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12) RETURNING id";
// ?1 run, ?2 its keyword list's digest
inline constexpr const char* kSetKeywordsDigest = "UPDATE runs SET keywords_digest = ?2 WHERE id = ?1";
// ?1 run
inline constexpr const char* kFinishRun = "UPDATE runs SET ended = {now} WHERE id = ?1 RETURNING id";

// ?1 run: the number of its sites.
inline constexpr const char* kSiteCount = "SELECT count(*) FROM run_sites WHERE run = ?1";
// ?1 run, ?2 row: the kinds stored for a row.
inline constexpr const char* kRowKinds = "SELECT site, kind FROM answers WHERE run = ?1 AND row = ?2";
// ?1 run, ?2 first row, ?3 last row: the kinds stored for the rows between.
inline constexpr const char* kRowRangeKinds =
    "SELECT row, site, kind FROM answers WHERE run = ?1 AND row BETWEEN ?2 AND ?3";
// ?1 run, ?2 row, ?3 site, ?4 kind, ?5 rank (NULL unless ranked), ?6 rank cell, ?7 landing, ?8 asked at:
// a later answer for the same row and site replaces the earlier one.
inline constexpr const char* kUpsertAnswer =
    "INSERT INTO answers (run, row, site, kind, rank, rank_cell, landing, asked_at)"
    " VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)"
    " ON CONFLICT (run, row, site) DO UPDATE SET kind = excluded.kind, rank = excluded.rank,"
    " rank_cell = excluded.rank_cell, landing = excluded.landing, asked_at = excluded.asked_at";
// ?1 answered, ?2 blocked, ?3 failed (changes), ?4 run, ?5 first and ?6 last time asked in the batch
inline constexpr const char* kAddCounts =
    "UPDATE runs SET answered = answered + ?1, blocked = blocked + ?2, failed = failed + ?3,"
    " first_asked = coalesce({least}(first_asked, ?5), ?5), last_asked = coalesce({greatest}(last_asked, ?6), ?6)"
    " WHERE id = ?4";

// ?1 run
inline constexpr const char* kKeywordsOf = "SELECT keyword FROM run_keywords WHERE run = ?1 ORDER BY row";
inline constexpr const char* kAnswersOf =
    "SELECT row, site, kind, rank_cell, landing, asked_at FROM answers WHERE run = ?1 ORDER BY row, site";

// ?1 keyword, ?2 search engine ("" for every engine); the variant with ?3 site.
// Run by run (CROSS JOIN keeps that order in SQLite), the keyword looked up
// in each.
inline constexpr const char* kTrend =
    "SELECT a.run, a.asked_at, s.site, a.rank_cell, a.landing"
    " FROM runs r CROSS JOIN run_keywords k CROSS JOIN answers a CROSS JOIN run_sites s"
    " WHERE k.run = r.id AND k.keyword = ?1 AND a.run = k.run AND a.row = k.row"
    " AND s.run = a.run AND s.position = a.site AND (?2 = '' OR r.search_engine = ?2)"
    " ORDER BY a.run, a.site, a.row";
inline constexpr const char* kTrendOfSite =
    "SELECT a.run, a.asked_at, s.site, a.rank_cell, a.landing"
    " FROM runs r CROSS JOIN run_keywords k CROSS JOIN answers a CROSS JOIN run_sites s"
    " WHERE k.run = r.id AND k.keyword = ?1 AND a.run = k.run AND a.row = k.row"
    " AND s.run = a.run AND s.position = a.site AND (?2 = '' OR r.search_engine = ?2) AND s.site = ?3"
    " ORDER BY a.run, a.site, a.row";

// ?1 from, ?2 to (dates, "" for no bound), ?3 search engine ("" for every
// engine): the runs that hold answers asked between the dates, with the
// digests of their keyword lists.
inline constexpr const char* kReportRuns =
    "SELECT r.id, r.keywords_digest FROM runs r"
    " WHERE r.first_asked IS NOT NULL"
    " AND (?1 = '' OR substr(r.last_asked, 1, 10) >= ?1)"
    " AND (?2 = '' OR substr(r.first_asked, 1, 10) <= ?2)"
    " AND (?3 = '' OR r.search_engine = ?3)"
    " ORDER BY r.id";
// ?1 run: in the order the kept ranks hold them (row, then site), so that
// of two answers asked at the same second the later row's is the last rank,
// whichever way the run is read.
inline constexpr const char* kReportAnswers =
    "SELECT row, site, rank, asked_at, rank_cell FROM answers WHERE run = ?1 ORDER BY row, site";
// ?1 run: its kept ranks, when it has them.
inline constexpr const char* kRunRanks = "SELECT ranks FROM run_ranks WHERE run = ?1";
// ?1 run: what its kept ranks are made from, in their order.
inline constexpr const char* kRunRanksSource =
    "SELECT row, site, rank, asked_at, rank_cell FROM answers WHERE run = ?1 ORDER BY row, site";
// ?1 run, ?2 its ranks
inline constexpr const char* kKeepRunRanks =
    "INSERT INTO run_ranks (run, ranks) VALUES (?1, ?2) ON CONFLICT (run) DO UPDATE SET ranks = excluded.ranks";
// ?1 run: its kept ranks no longer hold once an answer is written into it.
inline constexpr const char* kDropRunRanks = "DELETE FROM run_ranks WHERE run = ?1";

// ?1 before this run, ?2 search engine, ?3 site: the earlier finished runs
// of the engine that asked for the site, newest first, with the site's column.
inline constexpr const char* kRunsWithSite =
    "SELECT r.id, s.position FROM run_sites s JOIN runs r ON r.id = s.run"
    " WHERE s.site = ?3 AND s.run < ?1 AND r.search_engine = ?2 AND r.ended IS NOT NULL"
    " ORDER BY s.run DESC LIMIT 50";
// ?1 run, ?2 site column
inline constexpr const char* kAnswersOfSite =
    "SELECT k.keyword, a.rank_cell FROM answers a JOIN run_keywords k ON k.run = a.run AND k.row = a.row"
    " WHERE a.run = ?1 AND a.site = ?2";

// ?1 run: its owner, and the seconds its lease still runs.
inline constexpr const char* kRunOwner =
    "SELECT host, pid, token, lease_until - {epoch} FROM run_owners WHERE run = ?1";
// ?1 run, ?2 host, ?3 process, ?4 token, ?5 lease (seconds from now)
inline constexpr const char* kSetRunOwner =
    "INSERT INTO run_owners (run, host, pid, token, lease_until) VALUES (?1, ?2, ?3, ?4, {epoch} + ?5)"
    " ON CONFLICT (run) DO UPDATE SET host = excluded.host, pid = excluded.pid, token = excluded.token,"
    " lease_until = excluded.lease_until";
// ?1 run, ?2 token, ?3 lease (seconds from now): the run's, when still the token's.
inline constexpr const char* kRenewRunOwner =
    "UPDATE run_owners SET lease_until = {epoch} + ?3 WHERE run = ?1 AND token = ?2 RETURNING run";
// ?1 run, ?2 token
inline constexpr const char* kReleaseRunOwner = "DELETE FROM run_owners WHERE run = ?1 AND token = ?2";

// ?1 run: whether it exists.
inline constexpr const char* kRunExists = "SELECT count(*) FROM runs WHERE id = ?1";
// ?1 run, ?2 outcome
inline constexpr const char* kInsertAlert = "INSERT INTO run_alerts (run, at, outcome) VALUES (?1, {now}, ?2)";

}  // namespace history_query

}  // namespace korvalo
