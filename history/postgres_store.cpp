// The rank history on a PostgreSQL server.
//
// The tables and the questions asked of them are history/schema.h's, as in
// the SQLite file; texts the run shows are bytea, their GB18030 bytes kept
// exactly. The schema version is the one line of korvalo_schema. Several
// programs may open one database at once: the migrations take an advisory
// lock, so only one of them brings the schema up to date.

#include "history/postgres_store.h"
#include "history/rows.h"
#include "history/run_ranks.h"
#include "history/schema.h"

#include <charconv>
#include <mutex>
#include <set>

namespace korvalo {

namespace {

namespace hq = history_query;

// Every query from history/schema.h goes through this to get its PostgreSQL form; the literal SQL
// strings written in this file do not.
std::string sql(std::string_view neutral) { return history_sql(SqlDialect::postgres, neutral); }

// Any fixed number: the advisory lock the migrations take.
constexpr const char* kMigrationLock = "7346829104";

// Array literals for bound parameters: quoted elements, NULL unquoted.
std::string quoted(const std::string& text) {
  // Makes one element of a PostgreSQL array literal by wrapping it in double quotes and putting a
  // backslash before each quote or backslash, so a"b becomes "a\"b"; elements written as NULL skip
  // this so they stay unquoted.
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

// Two lowercase hex digits per byte, high half first: byte 0xA3 becomes "a3" and an empty text
// gives "". Bytea values go over as hex, so their raw bytes need no encoding in COPY lines or
// array literals.
std::string hex_of(const std::string& bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

// A text as a field of COPY's text format: backslash, tab and line ends
// written as escapes.
std::string copy_text(const std::string& text) {
  // Without these escapes a tab inside asked_at would start a new COPY field and a line end a new
  // line. For example, a\tb is written as a\\tb.
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      default: out += c;
    }
  }
  return out;
}

// The schema version of the database; 0 when none of ours is there.
std::optional<int> schema_version(PgConnection& db, std::string& error) {
  // to_regclass gives NULL when the table is missing, and the boolean comes back as the text "t"
  // or "f".
  auto exists = db.exec("SELECT to_regclass('korvalo_schema') IS NOT NULL", {}, error);
  if (!exists) return std::nullopt;
  if (exists->text(0, 0) != "t") return 0;
  // coalesce turns an empty korvalo_schema table into version 0.
  auto version = db.exec("SELECT coalesce(max(version), 0) FROM korvalo_schema", {}, error);
  if (!version) return std::nullopt;
  return static_cast<int>(version->integer(0, 0));
}

std::string newer_schema(const PgConnection& db, int version) {
  return db.name() + ": the history was written by a newer program (schema " + std::to_string(version) +
         ", this program knows " + std::to_string(history_schema_version()) + "); it is left as it is";
}

// Each public method takes mutex_ before it uses the one connection. BEGIN…COMMIT sequences of two
// threads would otherwise mix inside a single server transaction.
class PostgresHistory : public HistoryStore {
public:
  explicit PostgresHistory(std::unique_ptr<PgConnection> db) : db_(std::move(db)) {}

  std::string name() const override { return db_->name(); }

  std::optional<std::int64_t> begin_run(const RunSettings& s, const std::vector<Text>& keywords,
                                        std::string& error) override {
    // Without an owner, begin writes the run and no owner line.
    return begin(s, keywords, nullptr, 0, error);
  }

  std::optional<std::int64_t> begin_owned_run(const RunSettings& s, const std::vector<Text>& keywords,
                                              const RunOwner& owner, int lease_seconds, std::string& error) override {
    return begin(s, keywords, &owner, lease_seconds, error);
  }

  std::optional<RunTake> take_run(std::int64_t run, const RunOwner& me, int lease_seconds,
                                  std::string& error) override {
    // Results: nullopt on failure; a take with holder set when someone else holds the run, with
    // nothing changed; a take with taken set once the lease is written and committed.
    std::lock_guard lock(mutex_);
    // The run's line first: of two takes at once, the second reads the
    // first's owner.
    if (!db_->run("BEGIN", {}, error) || !lock_run(run, error)) {
      db_->rollback();
      return std::nullopt;
    }
    RunTake take;
    const std::optional<RunOwner> holder = holder_of(run, error);
    // holder_of returns nullopt both for "nobody holds it" and for a failed query, so only `error`
    // tells the two apart.
    if (!error.empty()) {
      db_->rollback();
      return std::nullopt;
    }
    // A holder with the same token is this program itself. It falls through, takes the run again
    // and refreshes the lease.
    if (holder && holder->token != me.token) {
      db_->rollback();
      take.holder = holder;
      return take;
    }
    if (!set_owner(run, me, lease_seconds, error) || !db_->run("COMMIT", {}, error)) {
      db_->rollback();
      return std::nullopt;
    }
    take.taken = true;
    return take;
  }

  bool renew_run(std::int64_t run, const RunOwner& me, int lease_seconds, std::string& error) override {
    std::lock_guard lock(mutex_);
    // The renewal counts only when the statement returns at least one row. With no rows the holder
    // is looked up, but only to name it in the message.
    auto renewed = db_->exec(sql(hq::kRenewRunOwner),
                             {PgParam::integer(run), PgParam::text(me.token), PgParam::integer(lease_seconds)}, error);
    if (!renewed) return false;
    if (renewed->rows() > 0) return true;
    const std::optional<RunOwner> holder = holder_of(run, error);
    // When holder_of itself failed, its error is kept rather than replaced.
    if (error.empty()) error = name() + ": run " + std::to_string(run) + " is no longer this program's" +
                               (holder ? " (" + owner_text(*holder) + " asks it)" : "");
    return false;
  }

  bool release_run(std::int64_t run, const RunOwner& me, std::string& error) override {
    std::lock_guard lock(mutex_);
    // This succeeds whenever the statement runs; whether any owner line matched the token is not
    // checked.
    return db_->run(sql(hq::kReleaseRunOwner), {PgParam::integer(run), PgParam::text(me.token)}, error);
  }

  std::optional<RunOwner> run_holder(std::int64_t run, std::string& error) override {
    std::lock_guard lock(mutex_);
    return holder_of(run, error);
  }

  // Answers and the run's end are written with the run's line locked, as the
  // queue's workers write them: an answer written while the run is being
  // finished waits for the end (and then drops the report's copy), or the
  // end waits for the answer (and then reads it into the copy).
  bool record(std::int64_t run, const std::vector<RowAnswer>& answers, std::string& error) override {
    // Nothing to write means no transaction and no lock on the run.
    if (answers.empty()) return true;
    std::lock_guard lock(mutex_);
    if (!db_->run("BEGIN", {}, error)) return false;
    // The run's line is locked before any answer is written, so this transaction and a finish_run
    // on the same run follow one another.
    if (!lock_run(run, error) || !insert_postgres_answers(*db_, run, answers, error) ||
        !db_->run("COMMIT", {}, error)) {
      db_->rollback();
      return false;
    }
    return true;
  }

  // The run is marked finished and its ranks are kept in one transaction, under the same row lock
  // as record.
  bool finish_run(std::int64_t run, std::string& error) override {
    std::lock_guard lock(mutex_);
    if (!db_->run("BEGIN", {}, error) || !lock_run(run, error) ||
        !db_->run(sql(hq::kFinishRun), {PgParam::integer(run)}, error)) {
      db_->rollback();
      return false;
    }
    // The report's copy: a run without one is reported from its answers, so
    // a failure here loses nothing and the run stays finished.
    std::string ignored;
    // In PostgreSQL a failed statement aborts the whole transaction. Rolling back to the savepoint
    // undoes only the ranks, so the COMMIT of the finished run can still go through; their errors
    // go to `ignored`.
    if (db_->run("SAVEPOINT kept_ranks", {}, ignored) && !keep_postgres_run_ranks(*db_, run, ignored)) {
      db_->run("ROLLBACK TO SAVEPOINT kept_ranks", {}, ignored);
    }
    if (!db_->run("COMMIT", {}, error)) {
      db_->rollback();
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
    // An empty list with no error means the server holds no such run; an error from the query is
    // left as it is.
    if (found.empty()) {
      if (error.empty()) error = name() + ": no run " + std::to_string(id);
      return std::nullopt;
    }
    return found.front();
  }

  std::vector<Text> keywords_of(std::int64_t run, std::string& error) override {
    std::lock_guard lock(mutex_);
    return texts(hq::kKeywordsOf, run, 0, error);
  }

  std::vector<RowAnswer> answers_of(std::int64_t run, std::string& error) override {
    std::lock_guard lock(mutex_);
    // Columns come back as row, site, kind, rank_cell, landing, asked_at, and are read in that
    // order.
    auto q = db_->exec(sql(hq::kAnswersOf), {PgParam::integer(run)}, error);
    std::vector<RowAnswer> answers;
    if (!q) return answers;
    answers.reserve(static_cast<std::size_t>(q->rows()));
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

  std::vector<TrendPoint> trend(const Text& keyword, const std::optional<Text>& site,
                                const std::string& search_engine, std::string& error) override {
    std::lock_guard lock(mutex_);
    // The parameters are $1 keyword and $2 search engine, plus $3 site only for kTrendOfSite.
    std::vector<PgParam> params{PgParam::bytes(keyword), PgParam::text(search_engine)};
    if (site) params.push_back(PgParam::bytes(*site));
    auto q = db_->exec(sql(site ? hq::kTrendOfSite : hq::kTrend), params, error);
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

  // The report reads the runs in the date range first. tally_report then calls the ReportSource
  // callbacks for each run; they capture this object and run while mutex_ is held here.
  std::vector<ReportLine> report(int top, const std::string& from, const std::string& to,
                                 const std::string& search_engine, std::string& error) override {
    std::lock_guard lock(mutex_);
    auto runs = db_->exec(sql(hq::kReportRuns),
                          {PgParam::text(from), PgParam::text(to), PgParam::text(search_engine)}, error);
    if (!runs) return {};
    std::vector<ReportRun> ids;
    // Each ReportRun takes a run's id and the text of its second column.
    for (int r = 0; r < runs->rows(); ++r) ids.push_back({runs->integer(r, 0), runs->text(r, 1)});
    ReportSource source;
    // The callbacks call texts() and db_ directly, not keywords_of and the like. Those take mutex_
    // again, and std::mutex is not recursive, so they would deadlock.
    source.keywords = [&](std::int64_t run, std::vector<Text>& keywords, std::string& e) {
      keywords = texts(hq::kKeywordsOf, run, 0, e);
      return e.empty();
    };
    source.sites = [&](std::int64_t run, std::vector<Text>& sites, std::string& e) {
      sites = texts(hq::kSitesOfRun, run, 1, e);
      return e.empty();
    };
    // Returning true with found left false is not a failure: it tells the tally that the run has
    // no kept copy.
    source.kept_ranks = [&](std::int64_t run, std::string& ranks, bool& found, std::string& e) {
      auto q = db_->exec(sql(hq::kRunRanks), {PgParam::integer(run)}, e);
      if (!q) return false;
      found = q->rows() > 0;
      if (found) ranks = q->text(0, 0);
      return true;
    };
    source.answers = [&](std::int64_t run, ReportTally& tally, std::string& e) {
      auto q = db_->exec(sql(hq::kReportAnswers), {PgParam::integer(run)}, e);
      if (!q) return false;
      for (int i = 0; i < q->rows(); ++i) {
        std::optional<int> rank;
        // A NULL rank stays an empty optional rather than 0.
        if (!q->is_null(i, 2)) rank = static_cast<int>(q->integer(i, 2));
        tally.add(static_cast<int>(q->integer(i, 0)), static_cast<int>(q->integer(i, 1)), rank,
                  asked_moment(q->text(i, 3)), q->text(i, 4));
      }
      return true;
    };
    ReportTally tally(top, from, to);
    return tally_report(tally, ids, source, error);
  }

  // This override asks the server for the runs that carry the site, then fetches answers run by
  // run, passing both values from each kRunsWithSite row, until every wanted keyword has an
  // answer.
  std::map<Text, Text> previous_answers(std::int64_t before, const std::string& search_engine, const Text& site,
                                        const std::vector<Text>& keywords, std::string& error) override {
    std::lock_guard lock(mutex_);
    std::map<Text, Text> found;
    std::set<Text> wanted(keywords.begin(), keywords.end());
    auto runs = db_->exec(sql(hq::kRunsWithSite),
                          {PgParam::integer(before), PgParam::text(search_engine), PgParam::bytes(site)}, error);
    if (!runs) return found;
    for (int r = 0; r < runs->rows() && !wanted.empty(); ++r) {
      auto q = db_->exec(sql(hq::kAnswersOfSite), {PgParam::integer(runs->integer(r, 0)), PgParam::integer(runs->integer(r, 1))},
                         error);
      // One failed query drops everything found so far, so callers never see a partial map next to
      // an error.
      if (!q) return {};
      std::vector<Text> seen;
      for (int i = 0; i < q->rows(); ++i) {
        Text keyword = q->text(i, 0);
        if (wanted.count(keyword) == 0) continue;
        found.emplace(keyword, q->text(i, 1));
        seen.push_back(std::move(keyword));
      }
      // Keywords leave `wanted` only after the whole run is read. emplace keeps the first cell for
      // a keyword, so a later run cannot replace it.
      for (const Text& keyword : seen) wanted.erase(keyword);
    }
    return found;
  }

  bool record_alert(std::int64_t run, const std::string& outcome, std::string& error) override {
    std::lock_guard lock(mutex_);
    // Checking first gives a plain "no run" message instead of whatever the insert would report
    // for an unknown run.
    auto exists = db_->exec(sql(hq::kRunExists), {PgParam::integer(run)}, error);
    if (!exists) return false;
    if (exists->integer(0, 0) == 0) {
      error = name() + ": no run " + std::to_string(run);
      return false;
    }
    return db_->run(sql(hq::kInsertAlert), {PgParam::integer(run), PgParam::text(one_line(outcome))}, error);
  }

private:
  // The run and its owner are written in one transaction, so when an owner is given the run is
  // never committed without it.
  std::optional<std::int64_t> begin(const RunSettings& s, const std::vector<Text>& keywords, const RunOwner* owner,
                                    int lease_seconds, std::string& error) {
    std::lock_guard lock(mutex_);
    if (!db_->run("BEGIN", {}, error)) return std::nullopt;
    const std::optional<std::int64_t> id = insert_postgres_run(*db_, s, keywords, error);
    if (!id || (owner != nullptr && !set_owner(*id, *owner, lease_seconds, error)) ||
        !db_->run("COMMIT", {}, error)) {
      db_->rollback();
      return std::nullopt;
    }
    return id;
  }

  // Who holds the run: the queue's workers while it has jobs, else its owner
  // while not gone.
  std::optional<RunOwner> holder_of(std::int64_t run, std::string& error) {
    // Any job line for the run makes the queue the holder, returned as a default RunOwner, and the
    // owner line is not read.
    auto jobs = db_->exec("SELECT count(*) FROM jobs WHERE run = $1", {PgParam::integer(run)}, error);
    if (!jobs) return std::nullopt;
    if (jobs->integer(0, 0) > 0) return RunOwner{};
    auto q = db_->exec(sql(hq::kRunOwner), {PgParam::integer(run)}, error);
    // No owner line gives nullopt with `error` untouched.
    if (!q || q->rows() == 0) return std::nullopt;
    RunOwner owner;
    owner.host = q->text(0, 0);
    owner.pid = q->integer(0, 1);
    owner.token = q->text(0, 2);
    // An owner that owner_gone judges gone from column 3 counts as no holder, so take_run can take
    // its run.
    if (owner_gone(owner, q->integer(0, 3))) return std::nullopt;
    return owner;
  }

  // Writes host, pid, token and the lease length as kSetRunOwner's five parameters, run first.
  bool set_owner(std::int64_t run, const RunOwner& owner, int lease_seconds, std::string& error) {
    return db_->run(sql(hq::kSetRunOwner),
                    {PgParam::integer(run), PgParam::text(owner.host), PgParam::integer(owner.pid),
                     PgParam::text(owner.token), PgParam::integer(lease_seconds)},
                    error);
  }

  // Inside a transaction: locks the run's line until its end; false, with
  // `error` set, when the server holds no such run.
  bool lock_run(std::int64_t run, std::string& error) {
    // FOR UPDATE holds the line until COMMIT or ROLLBACK. A second transaction locking the same
    // run waits here.
    auto locked = db_->exec("SELECT id FROM runs WHERE id = $1 FOR UPDATE", {PgParam::integer(run)}, error);
    if (!locked) return false;
    if (locked->rows() == 0) {
      error = name() + ": no run " + std::to_string(run);
      return false;
    }
    return true;
  }

  // Runs a query whose only parameter is the run and collects the texts of one column, `column`
  // counting from 0.
  std::vector<Text> texts(const char* query, std::int64_t run, int column, std::string& error) {
    auto q = db_->exec(sql(query), {PgParam::integer(run)}, error);
    std::vector<Text> out;
    if (!q) return out;
    out.reserve(static_cast<std::size_t>(q->rows()));
    for (int i = 0; i < q->rows(); ++i) out.push_back(q->text(i, column));
    return out;
  }

  std::vector<RunSummary> summaries(std::optional<std::int64_t> only, std::string& error) {
    return postgres_run_summaries(*db_, only, error);
  }

  // The connection is owned here and closed with the store.
  std::unique_ptr<PgConnection> db_;
  // Guards db_ for every public method; the private helpers assume it is already held.
  std::mutex mutex_;
};

// Each stored run's counts, from its answers (inside the migration's transaction).
bool fill_counts(PgConnection& db, const MigrationProgress& progress, std::string& error) {
  // kRunCountsFill runs once per stored run, and progress is told after each, so three runs report
  // (1,3), (2,3), (3,3). Any failure returns false, and the caller rolls back the whole migration.
  auto ids = db.exec(sql(hq::kRunIds), {}, error);
  if (!ids) return false;
  const std::string fill = sql(hq::kRunCountsFill);
  const std::int64_t total = ids->rows();
  for (int i = 0; i < ids->rows(); ++i) {
    if (!db.run(fill, {PgParam::integer(ids->integer(i, 0))}, error)) return false;
    if (progress) progress(i + 1, total);
  }
  return true;
}

bool fill_ranks(PgConnection& db, const MigrationProgress& progress, std::string& error) {
  // Every run that kRunsEnded returns gets its keyword digest. Its ranks are kept only when its
  // second column is 1.
  auto runs = db.exec(sql(hq::kRunsEnded), {}, error);
  if (!runs) return false;
  const std::int64_t total = runs->rows();
  for (int i = 0; i < runs->rows(); ++i) {
    const std::int64_t id = runs->integer(i, 0);
    auto keywords = db.exec(sql(hq::kKeywordsOf), {PgParam::integer(id)}, error);
    if (!keywords) return false;
    std::vector<Text> list;
    for (int k = 0; k < keywords->rows(); ++k) list.push_back(keywords->text(k, 0));
    if (!db.run(sql(hq::kSetKeywordsDigest), {PgParam::integer(id), PgParam::bytes(keyword_list_digest(list))},
                error) ||
        (runs->integer(i, 1) == 1 && !keep_postgres_run_ranks(db, id, error))) {
      return false;
    }
    if (progress) progress(i + 1, total);
  }
  return true;
}

}  // namespace

int postgres_schema_version() { return history_schema_version(); }

bool prepare_postgres_schema(PgConnection& db, std::string& error, const MigrationProgress& progress) {
  const int newest = history_schema_version();
  // nullopt means the version could not be read, and `error` already says why.
  const std::optional<int> seen = schema_version(db, error);
  if (!seen) return false;
  if (*seen > newest) {
    error = newer_schema(db, *seen);
    return false;
  }
  // An up-to-date database is passed without taking the lock or opening a transaction.
  if (*seen == newest) return true;
  // The lock is the session's, taken before the transaction begins: a
  // transaction begun after another program's migration committed sees its
  // tables, while one that only waited inside could still read the catalog
  // as it was before (and try to create them again).
  if (!db.run(std::string("SELECT pg_advisory_lock(") + kMigrationLock + ")", {}, error)) return false;
  std::string ignored;
  // Errors while unlocking go to `ignored`, so they never overwrite the error that made the
  // migration give up.
  const auto unlock = [&db, &ignored] {
    db.run(std::string("SELECT pg_advisory_unlock(") + kMigrationLock + ")", {}, ignored);
  };
  // Rolls back first, then frees the lock, so a waiting program never starts while this
  // transaction is still open.
  const auto give_up = [&] {
    db.rollback();
    unlock();
    return false;
  };
  if (!db.run("BEGIN", {}, error)) return give_up();
  // Another program may have brought the schema up to date meanwhile.
  const std::optional<int> version = schema_version(db, error);
  // When the version could not be read, `error` is already set; only a newer schema needs its own
  // message.
  if (!version || *version > newest) {
    if (version) error = newer_schema(db, *version);
    return give_up();
  }
  if (*version == newest) {
    if (!db.run("COMMIT", {}, error)) return give_up();
    unlock();
    return true;
  }
  // Version 0 means a fresh database: the version table is created here and every step below runs.
  if (*version == 0 && !db.run("CREATE TABLE korvalo_schema (version INTEGER NOT NULL)", {}, error)) {
    return give_up();
  }
  std::size_t count = 0;
  const SchemaStep* steps = schema_steps(count);
  for (std::size_t i = 0; i < count; ++i) {
    const SchemaStep& step = steps[i];
    // Steps at or below the stored version are already applied. From version 3, for example, only
    // the steps for 4 and above run.
    if (step.version <= *version) continue;
    // The fills run only when the database had a version, since a fresh one holds no runs to fill
    // in.
    if (!db.run(sql(step.sql), {}, error) ||
        (*version > 0 && step.fill == StepFill::counts && !fill_counts(db, progress, error)) ||
        (*version > 0 && step.fill == StepFill::ranks && !fill_ranks(db, progress, error))) {
      return give_up();
    }
  }
  // The table keeps a single line: the old one is deleted and the newest version is written.
  if (!db.run("DELETE FROM korvalo_schema", {}, error) ||
      !db.run("INSERT INTO korvalo_schema (version) VALUES ($1)", {PgParam::integer(newest)}, error) ||
      !db.run("COMMIT", {}, error)) {
    return give_up();
  }
  unlock();
  return true;
}

std::optional<std::int64_t> insert_postgres_run(PgConnection& db, const RunSettings& s,
                                                const std::vector<Text>& keywords, std::string& error) {
  // Mode is written as "multi" or "single" and the flags as 0 or 1. The engine goes as bytes,
  // keeping its exact form.
  auto run = db.exec(
      sql(hq::kInsertRun),
      {PgParam::text(s.mode == RunMode::multi_site ? "multi" : "single"), PgParam::bytes(s.engine),
       PgParam::integer(s.depth), PgParam::integer(s.threads), PgParam::integer(s.interval_ms),
       PgParam::integer(s.smart_wait ? 1 : 0), PgParam::integer(s.smart_block), PgParam::integer(s.smart_minutes),
       PgParam::integer(s.landing ? 1 : 0), PgParam::text(s.search_engine),
       PgParam::integer(static_cast<std::int64_t>(keywords.size())), PgParam::bytes(keyword_list_digest(keywords))},
      error);
  // Anything other than exactly one returned row, holding the new id, counts as failure.
  if (!run || run->rows() != 1) return std::nullopt;
  const std::int64_t id = run->integer(0, 0);
  // The lists go over in one COPY each, however long they are.
  for (const auto& [table, list] : {std::pair<const char*, const std::vector<Text>*>{"run_sites (run, position, site)", &s.sites},
                                    {"run_keywords (run, row, keyword)", &keywords}}) {
    // An empty list sends no COPY at all.
    if (list->empty()) continue;
    std::string lines;
    lines.reserve(list->size() * 32);
    const std::string run = std::to_string(id) + '\t';
    for (std::size_t i = 0; i < list->size(); ++i) {
      lines += run + std::to_string(i) + "\t\\\\x" + hex_of((*list)[i]) + '\n';
    }
    if (!db.copy_in(std::string("COPY ") + table + " FROM STDIN", lines, error)) return std::nullopt;
  }
  return id;
}

bool insert_postgres_answers(PgConnection& db, std::int64_t run, const std::vector<RowAnswer>& answers,
                             std::string& error) {
  if (answers.empty()) return true;
  // The last answer for each row × site: one statement may not touch a line twice.
  std::map<std::pair<int, int>, const RowAnswer*> last;
  std::set<int> rows;
  for (const RowAnswer& a : answers) {
    last[{a.row, a.site}] = &a;
    rows.insert(a.row);
  }
  // Builds an integer array literal, so rows {3,5,9} become "{3,5,9}".
  const auto int_array = [](const auto& values) {
    std::string out = "{";
    for (const auto& v : values) out += (out.size() > 1 ? "," : "") + std::to_string(v);
    return out + "}";
  };
  // What the rows held before, for the run's counts, and the run's number
  // of sites (the line of row -1), in one look. Rows finish nearly in order:
  // one look at the stretch they lie in.
  const int first_row = *rows.begin();
  const int last_row = *rows.rbegin();
  // Rows {10,11,13} span 3 < 12, so one BETWEEN 10 AND 13 is asked. Rows {1,500} span 499 ≥ 8, so
  // they go as a list with ANY.
  const bool stretch = static_cast<std::size_t>(last_row - first_row) < 4 * rows.size();
  auto stored = db.exec(
      std::string("SELECT -1, count(*), '' FROM run_sites WHERE run = $1 UNION ALL"
                  " SELECT row, site, kind FROM answers WHERE run = $1 AND ") +
          (stretch ? "row BETWEEN $2 AND $3" : "row = ANY($2::integer[])"),
      stretch ? std::vector<PgParam>{PgParam::integer(run), PgParam::integer(first_row), PgParam::integer(last_row)}
              : std::vector<PgParam>{PgParam::integer(run), PgParam::text(int_array(rows))},
      error);
  if (!stored) return false;
  int sites = 0;
  StoredKinds before;
  // The -1 line carries the run's site count in its second column. Stored rows inside the stretch
  // but not in this batch, like 12 above, are skipped.
  for (int i = 0; i < stored->rows(); ++i) {
    const int row = static_cast<int>(stored->integer(i, 0));
    if (row < 0) {
      sites = static_cast<int>(stored->integer(i, 1));
    } else if (rows.count(row) != 0) {
      before[row][static_cast<int>(stored->integer(i, 1))] = answer_record_named(stored->text(i, 2));
    }
  }
  // Answers for lines not stored yet (nearly all, as a run goes) are copied
  // in; the rest replace what is there.
  std::string copied;
  // These are the array literals for the upsert, one element per answer that replaces a stored
  // line, all in the same order.
  std::string row_list = "{", site_list = "{", kinds = "{", ranks = "{", cells = "{", landings = "{", times = "{";
  bool first = true;
  for (const auto& [key, a] : last) {
    const std::optional<int> rank = stored_rank(*a);
    const auto row = before.find(a->row);
    // A row and site not stored before goes into the COPY text. A missing rank is written as \N,
    // which COPY reads as NULL.
    if (row == before.end() || row->second.count(a->site) == 0) {
      copied += std::to_string(run) + '\t' + std::to_string(a->row) + '\t' + std::to_string(a->site) + '\t' +
                answer_record_name(a->kind) + '\t' + (rank ? std::to_string(*rank) : "\\N") + "\t\\\\x" +
                hex_of(a->rank_cell) + "\t\\\\x" + hex_of(a->landing) + '\t' + copy_text(a->asked_at) + '\n';
      continue;
    }
    const std::string comma = first ? "" : ",";
    first = false;
    row_list += comma + std::to_string(a->row);
    site_list += comma + std::to_string(a->site);
    kinds += comma + quoted(answer_record_name(a->kind));
    ranks += comma + (rank ? std::to_string(*rank) : "NULL");
    cells += comma + quoted(hex_of(a->rank_cell));
    landings += comma + quoted(hex_of(a->landing));
    times += comma + quoted(a->asked_at);
  }
  if (!copied.empty() &&
      !db.copy_in("COPY answers (run, row, site, kind, rank, rank_cell, landing, asked_at) FROM STDIN", copied,
                  error)) {
    return false;
  }
  // `first` is still true when every answer was new, and then no upsert statement is sent.
  if (!first &&
      !db.run("INSERT INTO answers (run, row, site, kind, rank, rank_cell, landing, asked_at)"
              " SELECT $1, r, s, k, n, decode(c, 'hex'), decode(l, 'hex'), t"
              " FROM unnest($2::integer[], $3::integer[], $4::text[], $5::integer[], $6::text[], $7::text[],"
              " $8::text[]) AS u(r, s, k, n, c, l, t)"
              " ON CONFLICT (run, row, site) DO UPDATE SET kind = excluded.kind, rank = excluded.rank,"
              " rank_cell = excluded.rank_cell, landing = excluded.landing, asked_at = excluded.asked_at",
              {PgParam::integer(run), PgParam::text(row_list + "}"), PgParam::text(site_list + "}"),
               PgParam::text(kinds + "}"), PgParam::text(ranks + "}"), PgParam::text(cells + "}"),
               PgParam::text(landings + "}"), PgParam::text(times + "}")},
              error)) {
    return false;
  }
  // The run's kept ranks no longer hold; its counts change.
  const CountChange change = count_change(sites, before, answers);
  // In one statement, the CTE deletes the run's kept ranks and kAddCounts adds the counts. ?4 is
  // the run, the fourth parameter in the list.
  return db.run(sql(std::string("WITH dropped AS (DELETE FROM run_ranks WHERE run = ?4) ") + hq::kAddCounts),
                {PgParam::integer(change.answered), PgParam::integer(change.blocked), PgParam::integer(change.failed),
                 PgParam::integer(run), PgParam::text(change.first_asked), PgParam::text(change.last_asked)},
                error);
}

std::vector<RunSummary> postgres_run_summaries(PgConnection& db, std::optional<std::int64_t> only,
                                               std::string& error) {
  std::vector<PgParam> params;
  if (only) params.push_back(PgParam::integer(*only));
  // With `only`, both queries get the run id as their one parameter; without it they take none.
  auto q = db.exec(sql(only ? hq::kOneRun : hq::kRunsListing), params, error);
  std::vector<RunSummary> list;
  if (!q) return list;
  for (int i = 0; i < q->rows(); ++i) {
    list.push_back(run_summary_of([&](int c) { return q->integer(i, c); }, [&](int c) { return q->text(i, c); }));
  }
  // The runs and the sites are walked in step, by ascending run id. A site is placed only on a run
  // with the same id, and sites of runs not in the list are skipped.
  auto sites = db.exec(sql(only ? hq::kSitesOfRun : hq::kAllSites), params, error);
  // A failed site query drops the runs already read as well.
  if (!sites) return {};
  std::size_t at = 0;
  for (int i = 0; i < sites->rows(); ++i) {
    const std::int64_t run = sites->integer(i, 0);
    while (at < list.size() && list[at].id < run) ++at;
    if (at < list.size() && list[at].id == run) list[at].settings.sites.push_back(sites->text(i, 1));
  }
  return list;
}

bool keep_postgres_run_ranks(PgConnection& db, std::int64_t run, std::string& error) {
  // Columns are row, site, a rank that may be NULL, and two texts, which the writer packs into the
  // bytes stored for the run.
  auto answers = db.exec(sql(hq::kRunRanksSource), {PgParam::integer(run)}, error);
  if (!answers) return false;
  RunRanksWriter writer;
  for (int i = 0; i < answers->rows(); ++i) {
    std::optional<int> rank;
    if (!answers->is_null(i, 2)) rank = static_cast<int>(answers->integer(i, 2));
    writer.add(static_cast<int>(answers->integer(i, 0)), static_cast<int>(answers->integer(i, 1)), rank,
               answers->text(i, 3), answers->text(i, 4));
  }
  return db.run(sql(hq::kKeepRunRanks), {PgParam::integer(run), PgParam::bytes(writer.take())}, error);
}

std::unique_ptr<HistoryStore> open_postgres_history(const std::string& url, std::string& error,
                                                    const MigrationProgress& progress) {
  // `error` is cleared first so a caller can test it. If the schema cannot be prepared, the
  // connection is closed when db goes out of scope.
  error.clear();
  std::unique_ptr<PgConnection> db = PgConnection::open(url, error);
  if (!db || !prepare_postgres_schema(*db, error, progress)) return nullptr;
  return std::make_unique<PostgresHistory>(std::move(db));
}

}  // namespace korvalo
