// The rank history in an SQLite file. The tables and the questions asked of
// them are history/schema.h's; texts the run shows (keywords, sites, cells)
// are kept as BLOBs of their GB18030 bytes, so that they come back exactly as
// they went in.

#include <sqlite3.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <system_error>

#include "query/answer_kind.h"
#include "history/history.h"
#include "history/rows.h"
#include "history/run_ranks.h"
#include "history/schema.h"
#include "text/system_path.h"

namespace korvalo {

namespace {

namespace hq = history_query;

// Every statement text in the file passes through here, so SQL written in the neutral form of
// history/schema.h becomes the SQLite dialect before it is prepared; literal SQL passed to
// Statement goes through it too.
std::string sql(std::string_view neutral) { return history_sql(SqlDialect::sqlite, neutral); }

// A prepared statement, finalized when it goes.
class Statement {
public:
  // `neutral` as history/schema.h writes it.
  Statement(sqlite3* db, std::string_view neutral) {
    const std::string text = sql(neutral);
    // A length of -1 makes SQLite read the text up to its terminating NUL. When preparing fails,
    // prepared_ stays false and stmt_ is left null, so every later call on the statement goes
    // through a null handle.
    prepared_ = sqlite3_prepare_v2(db, text.c_str(), -1, &stmt_, nullptr) == SQLITE_OK;
  }
  // sqlite3_finalize on a null handle does nothing, so a statement that never prepared is
  // destroyed without harm.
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
    // SQLITE_TRANSIENT makes SQLite copy the bytes at once. That matters where the argument is a
    // temporary, such as the "multi" or "single" literal turned into a std::string in begin().
    sqlite3_bind_text(stmt_, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
    return *this;
  }
  Statement& bind_blob(int i, const std::string& v) {
    // Blobs keep GB18030 bytes exactly as given. Binding them as text would let SQLite treat them
    // as UTF-8.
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
    // Clearing the bindings after the reset makes any parameter the next use does not bind read as
    // NULL, rather than as the value from the last use.
    sqlite3_clear_bindings(stmt_);
  }
  std::int64_t integer(int i) const { return sqlite3_column_int64(stmt_, i); }
  bool is_null(int i) const { return sqlite3_column_type(stmt_, i) == SQLITE_NULL; }
  // A view of column `i`, valid until the next step.
  std::string_view text(int i) const {
    // Reading the column as a blob returns the stored bytes with no text conversion. A NULL column
    // gives a null pointer, which becomes an empty view.
    const void* p = sqlite3_column_blob(stmt_, i);
    const int n = sqlite3_column_bytes(stmt_, i);
    return p ? std::string_view(static_cast<const char*>(p), static_cast<std::size_t>(n)) : std::string_view();
  }
  std::string bytes(int i) const {
    const void* p = sqlite3_column_blob(stmt_, i);
    const int n = sqlite3_column_bytes(stmt_, i);
    return p ? std::string(static_cast<const char*>(p), static_cast<std::size_t>(n)) : std::string();
  }

private:
  sqlite3_stmt* stmt_ = nullptr;
  bool prepared_ = false;
  // The last step's result code, set only by step(), which finished() and done() read.
  int rc_ = SQLITE_OK;
};

// What is wrong with the file before SQLite opens it: "" when it is missing,
// empty or starts as an SQLite database. Whether its pages are whole is
// SQLite's to say (see unclean_close).
std::string file_problem(const std::string& path) {
  // A missing file returns "" so that sqlite3_open_v2 with SQLITE_OPEN_CREATE makes a new one. A
  // file whose status cannot be read is also passed on to SQLite.
  std::error_code error;
  const std::filesystem::path file = path_of(path);
  const std::filesystem::file_status status = std::filesystem::status(file, error);
  if (error || !std::filesystem::exists(status)) return {};
  if (std::filesystem::is_directory(status)) return "is a folder";
  const std::uintmax_t size = std::filesystem::file_size(file, error);
  // An empty file is also allowed through, because SQLite treats a zero-length file as a new
  // database.
  if (error || size == 0) return {};
  std::ifstream in(file, std::ios::binary);
  // The SQLite header is the file's first 100 bytes. A shorter read is caught just below.
  unsigned char header[100] = {};
  in.read(reinterpret_cast<char*>(header), sizeof header);
  if (!in && in.gcount() < static_cast<std::streamsize>(sizeof header)) {
    return in.gcount() == 0 ? "cannot be read" : "is not a database (too short)";
  }
  // The 16 bytes compared include the terminating NUL of the 15-character literal, which is how
  // the format's magic string is laid out.
  if (std::memcmp(header, "SQLite format 3", 16) != 0) return "is not a database";
  // The page size is the big-endian 16-bit value at offset 16. For example, bytes 0x10 0x00 give
  // 4096, and 4096 & 4095 is 0, so it passes. A value of 3000 fails the power-of-two test.
  std::uint32_t page_size = (std::uint32_t{header[16]} << 8) | header[17];
  if (page_size == 1) page_size = 65536;
  if (page_size < 512 || (page_size & (page_size - 1)) != 0) return "is damaged (bad page size)";
  return {};
}

// Whether the file may not have been closed cleanly: a write-ahead log is
// beside it (a program still has it open, or one ended without closing it),
// or its header counts more pages than the file holds (a checkpoint writes
// the first page before it grows the file). Either is sound when SQLite
// finds the pages where they belong; the file is checked before use.
bool unclean_close(const std::string& path) {
  std::error_code error;
  const std::filesystem::path file = path_of(path);
  const std::uintmax_t size = std::filesystem::file_size(file, error);
  // A file under 100 bytes has no full header to read, and it is not treated as unclean.
  if (error || size < 100) return false;
  // A non-empty "-wal" file beside the database is enough on its own, so the header is not read.
  const std::uintmax_t wal = std::filesystem::file_size(path_of(path + "-wal"), error);
  if (!error && wal > 0) return true;
  std::ifstream in(file, std::ios::binary);
  unsigned char header[100] = {};
  if (!in.read(reinterpret_cast<char*>(header), sizeof header)) return false;
  const auto be32 = [&](int at) {
    return (std::uint32_t{header[at]} << 24) | (std::uint32_t{header[at + 1]} << 16) |
           (std::uint32_t{header[at + 2]} << 8) | std::uint32_t{header[at + 3]};
  };
  std::uint32_t page_size = (std::uint32_t{header[16]} << 8) | header[17];
  if (page_size == 1) page_size = 65536;
  const std::uint32_t pages = be32(28);
  // SQLite trusts the in-header page count at offset 28 only when the change counter at 24 equals
  // the version-valid-for number at 92, and this check copies that rule. Example: 10 pages of 4096
  // bytes need 40960 bytes, so a file of 36864 bytes counts as unclean.
  const bool pages_valid = be32(24) == be32(92) && pages > 0;
  return pages_valid && static_cast<std::uint64_t>(size) < std::uint64_t{pages} * page_size;
}

// SQLite's own quick check of an open file: "" when sound, else its first
// finding (or the failure that kept it from looking).
std::string quick_check(sqlite3* db) {
  sqlite3_stmt* q = nullptr;
  // The argument 1 caps the findings at one row. A failure to prepare is returned as the finding,
  // so the file is refused.
  if (sqlite3_prepare_v2(db, "PRAGMA quick_check(1)", -1, &q, nullptr) != SQLITE_OK) return sqlite3_errmsg(db);
  const int rc = sqlite3_step(q);
  std::string found;
  if (rc == SQLITE_ROW) {
    const unsigned char* text = sqlite3_column_text(q, 0);
    found = text ? reinterpret_cast<const char*>(text) : "";
    if (found == "ok") found.clear();
  } else {
    found = sqlite3_errmsg(db);
  }
  sqlite3_finalize(q);
  // Only the first line of the finding is kept, because it is placed inside a one-line error
  // message.
  if (const auto end = found.find('\n'); end != std::string::npos) found.erase(end);
  return found;
}

class SqliteHistory : public HistoryStore {
public:
  // The store takes over the connection and closes it in the destructor. Every path in
  // open_sqlite_history that returns after construction therefore closes the file.
  SqliteHistory(std::string path, sqlite3* db) : path_(std::move(path)), db_(db) {}
  ~SqliteHistory() override { sqlite3_close_v2(db_); }

  std::string name() const override { return path_; }

  std::optional<std::int64_t> begin_run(const RunSettings& s, const std::vector<Text>& keywords,
                                        std::string& error) override {
    // A plain run has no owner, so no lease is written.
    return begin(s, keywords, nullptr, 0, error);
  }

  std::optional<std::int64_t> begin_owned_run(const RunSettings& s, const std::vector<Text>& keywords,
                                              const RunOwner& owner, int lease_seconds, std::string& error) override {
    return begin(s, keywords, &owner, lease_seconds, error);
  }

  std::optional<RunTake> take_run(std::int64_t run, const RunOwner& me, int lease_seconds,
                                  std::string& error) override {
    // The connection is opened with SQLITE_OPEN_NOMUTEX, so SQLite does not serialise threads on
    // it. This mutex does that job, and every public method takes it.
    std::lock_guard lock(mutex_);
    // The file's write lock first: of two takes at once, the second reads
    // the first's owner.
    if (!exec("BEGIN IMMEDIATE", error)) return std::nullopt;
    Statement exists(db_, hq::kRunExists);
    exists.bind(1, run);
    // The error is empty here, so rollback_take fills it with SQLite's message before ending the
    // transaction.
    if (!exists.ok() || exists.step() != SQLITE_ROW) return rollback_take(error);
    if (exists.integer(0) == 0) {
      error = path_ + ": no run " + std::to_string(run);
      return rollback_take(error);
    }
    RunTake take;
    const std::optional<RunOwner> holder = holder_locked(run, error);
    if (!error.empty()) return rollback_take(error);
    // A live holder with another token keeps the run. A holder with the same token, or none at
    // all, lets this program take it (again), which refreshes the lease.
    if (holder && holder->token != me.token) {
      rollback(error);
      // rollback() wrote SQLite's message into the empty error. Losing the race is not a failure,
      // so the error is cleared and the result only names the holder.
      error.clear();
      take.holder = holder;
      return take;
    }
    if (!set_owner(run, me, lease_seconds, error) || !exec("COMMIT", error)) return rollback_take(error);
    take.taken = true;
    return take;
  }

  bool renew_run(std::int64_t run, const RunOwner& me, int lease_seconds, std::string& error) override {
    std::lock_guard lock(mutex_);
    Statement renew(db_, hq::kRenewRunOwner);
    renew.bind(1, run).bind_text(2, me.token).bind(3, lease_seconds);
    if (!renew.ok()) return fail(error);
    const int rc = renew.step();
    // The code takes a returned row as a renewed lease. The statement must then end on a second
    // step; otherwise its error is reported.
    if (rc == SQLITE_ROW) return renew.step() == SQLITE_DONE || fail(error);
    if (rc != SQLITE_DONE) return fail(error);
    // No row means the token no longer matches. The current holder is looked up only to name it in
    // the message.
    const std::optional<RunOwner> holder = holder_locked(run, error);
    // An error that is not empty means the holder lookup itself failed, and its message is kept
    // instead.
    if (error.empty()) error = path_ + ": run " + std::to_string(run) + " is no longer this program's" +
                               (holder ? " (" + owner_text(*holder) + " asks it)" : "");
    return false;
  }

  bool release_run(std::int64_t run, const RunOwner& me, std::string& error) override {
    std::lock_guard lock(mutex_);
    Statement release(db_, hq::kReleaseRunOwner);
    release.bind(1, run).bind_text(2, me.token);
    // A release that matches no row still ends in SQLITE_DONE, so releasing a run this program
    // does not hold returns true.
    if (!release.ok() || release.step() != SQLITE_DONE) return fail(error);
    return true;
  }

  std::optional<RunOwner> run_holder(std::int64_t run, std::string& error) override {
    std::lock_guard lock(mutex_);
    return holder_locked(run, error);
  }

  std::optional<std::int64_t> begin(const RunSettings& s, const std::vector<Text>& keywords, const RunOwner* owner,
                                    int lease_seconds, std::string& error) {
    std::lock_guard lock(mutex_);
    // The run, its sites, its keywords and any owner are written in one transaction, so a failure
    // part-way leaves no partial run.
    if (!exec("BEGIN IMMEDIATE", error)) return std::nullopt;
    Statement run(db_, hq::kInsertRun);
    run.bind_text(1, s.mode == RunMode::multi_site ? "multi" : "single")
        .bind_blob(2, s.engine)
        .bind(3, s.depth)
        .bind(4, s.threads)
        .bind(5, s.interval_ms)
        .bind(6, s.smart_wait ? 1 : 0)
        .bind(7, s.smart_block)
        .bind(8, s.smart_minutes)
        .bind(9, s.landing ? 1 : 0)
        .bind_text(10, s.search_engine)
        .bind(11, static_cast<int>(keywords.size()))
        .bind_blob(12, keyword_list_digest(keywords));
    // The insert returns the new id as a row. A second step must then end the statement before its
    // id is used.
    if (!run.ok() || run.step() != SQLITE_ROW) return rollback(error);
    const std::int64_t id = run.integer(0);
    if (run.step() != SQLITE_DONE) return rollback(error);
    Statement site(db_, "INSERT INTO run_sites (run, position, site) VALUES (?1, ?2, ?3)");
    for (std::size_t i = 0; i < s.sites.size(); ++i) {
      // The reset comes before the binds, so each pass starts from a cleared statement; on the
      // first pass it does nothing.
      site.reset();
      site.bind(1, id).bind(2, static_cast<int>(i)).bind_blob(3, s.sites[i]);
      if (!site.ok() || site.step() != SQLITE_DONE) return rollback(error);
    }
    // In the order of the run's keyword index, which they are appended to.
    std::vector<std::size_t> order(keywords.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    // Rows are inserted in keyword byte order, but the row column keeps each keyword's position in
    // the caller's list. For example, keywords {"b", "a"} are inserted as ("a", 1) and then ("b",
    // 0).
    std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return keywords[a] < keywords[b]; });
    Statement keyword(db_, "INSERT INTO run_keywords (run, row, keyword) VALUES (?1, ?2, ?3)");
    for (const std::size_t i : order) {
      keyword.reset();
      keyword.bind(1, id).bind(2, static_cast<int>(i)).bind_blob(3, keywords[i]);
      if (!keyword.ok() || keyword.step() != SQLITE_DONE) return rollback(error);
    }
    // The owner is written in the same transaction as the run, so the run never appears in the
    // file without its owner.
    if (owner != nullptr && !set_owner(id, *owner, lease_seconds, error)) return rollback(error);
    if (!exec("COMMIT", error)) return rollback(error);
    return id;
  }

  bool record(std::int64_t run, const std::vector<RowAnswer>& answers, std::string& error) override {
    // An empty batch returns before any lock or transaction. It also keeps before.begin() below
    // from being read on an empty map.
    if (answers.empty()) return true;
    std::lock_guard lock(mutex_);
    if (!exec("BEGIN IMMEDIATE", error)) return false;
    const auto failed = [&] {
      rollback(error);
      return false;
    };
    // What the rows held before, for the run's counts.
    Statement site_count(db_, hq::kSiteCount);
    site_count.bind(1, run);
    if (!site_count.ok() || site_count.step() != SQLITE_ROW) return failed();
    // The site count goes to count_change, which works out the run's new counts from the old and
    // new kinds.
    const int sites = static_cast<int>(site_count.integer(0));
    StoredKinds before;
    // One entry per distinct row in the batch. Each starts empty and is filled only for the sites
    // already stored.
    for (const RowAnswer& a : answers) before.try_emplace(a.row);
    const int first_row = before.begin()->first;
    const int last_row = before.rbegin()->first;
    // The single range query is used when the rows are dense. For example, 10 rows spread from 100
    // to 130 give a span of 30, under 40, so one query runs. Two rows at 5 and 500 give 495, which
    // is not under 8, so each row is asked for on its own.
    if (static_cast<std::size_t>(last_row - first_row) < 4 * before.size()) {
      // Rows finish nearly in order: one look at the stretch they lie in.
      Statement kinds(db_, hq::kRowRangeKinds);
      kinds.bind(1, run).bind(2, first_row).bind(3, last_row);
      while (kinds.ok() && kinds.step() == SQLITE_ROW) {
        const auto row = before.find(static_cast<int>(kinds.integer(0)));
        // The range can hold rows outside the batch; those are skipped. The text view is turned
        // into a kind before the next step ends its life.
        if (row != before.end()) row->second[static_cast<int>(kinds.integer(1))] = answer_record_named(kinds.text(2));
      }
      if (!kinds.finished()) return failed();
    } else {
      Statement kinds(db_, hq::kRowKinds);
      for (auto& [row, stored] : before) {
        kinds.reset();
        kinds.bind(1, run).bind(2, row);
        while (kinds.ok() && kinds.step() == SQLITE_ROW) {
          stored[static_cast<int>(kinds.integer(0))] = answer_record_named(kinds.text(1));
        }
        if (!kinds.finished()) return failed();
      }
    }
    Statement insert(db_, hq::kUpsertAnswer);
    for (const RowAnswer& a : answers) {
      insert.reset();
      // The kind is stored as its name, and the rank only when stored_rank gives one; otherwise
      // the rank column is NULL.
      insert.bind(1, run).bind(2, a.row).bind(3, a.site).bind_text(4, answer_record_name(a.kind));
      if (const std::optional<int> rank = stored_rank(a)) {
        insert.bind(5, *rank);
      } else {
        insert.bind_null(5);
      }
      insert.bind_blob(6, a.rank_cell).bind_blob(7, a.landing).bind_text(8, a.asked_at);
      if (!insert.ok() || insert.step() != SQLITE_DONE) return failed();
    }
    Statement drop(db_, hq::kDropRunRanks);
    drop.bind(1, run);
    // Any kept ranks copy of the run no longer matches its answers once they change, so it is
    // dropped. Reports then work from the answers until finish_run writes a new copy.
    if (!drop.ok() || drop.step() != SQLITE_DONE) return failed();
    const CountChange change = count_change(sites, before, answers);
    Statement counts(db_, hq::kAddCounts);
    counts.bind(1, change.answered).bind(2, change.blocked).bind(3, change.failed).bind(4, run);
    counts.bind_text(5, change.first_asked).bind_text(6, change.last_asked);
    if (!counts.ok() || counts.step() != SQLITE_DONE) return failed();
    // sqlite3_changes counts the rows changed by the counts update only. Zero means no run has
    // this id, and the whole batch is rolled back.
    if (sqlite3_changes(db_) == 0) {
      error = path_ + ": no run " + std::to_string(run);
      return failed();
    }
    if (!exec("COMMIT", error)) return failed();
    return true;
  }

  bool finish_run(std::int64_t run, std::string& error) override {
    std::lock_guard lock(mutex_);
    Statement update(db_, hq::kFinishRun);
    update.bind(1, run);
    if (!update.ok()) return fail(error);
    const int rc = update.step();
    // The statement returns a row only when a run matched, so SQLITE_DONE on the first step means
    // there is no such run.
    if (rc == SQLITE_DONE) {
      error = path_ + ": no run " + std::to_string(run);
      return false;
    }
    if (rc != SQLITE_ROW || update.step() != SQLITE_DONE) return fail(error);
    // The report's copy: a run without one is reported from its answers, so
    // a failure here loses nothing and the run stays finished.
    std::string ignored;
    // The copy gets its own transaction after the run is marked finished. If BEGIN fails, nothing
    // is written. If writing the copy or the COMMIT fails, it is rolled back, and the result stays
    // true either way.
    if (exec("BEGIN IMMEDIATE", ignored) && (!keep_ranks(run, ignored) || !exec("COMMIT", ignored))) {
      rollback(ignored);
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
    // An empty list with no error means the query ran and found no run with this id.
    if (found.empty()) {
      if (error.empty()) error = path_ + ": no run " + std::to_string(id);
      return std::nullopt;
    }
    return found.front();
  }

  std::vector<Text> keywords_of(std::int64_t run, std::string& error) override {
    std::lock_guard lock(mutex_);
    return keywords_locked(run, error);
  }

  std::vector<RowAnswer> answers_of(std::int64_t run, std::string& error) override {
    std::lock_guard lock(mutex_);
    std::vector<RowAnswer> answers;
    Statement q(db_, hq::kAnswersOf);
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

  std::vector<TrendPoint> trend(const Text& keyword, const std::optional<Text>& site,
                                const std::string& search_engine, std::string& error) override {
    std::lock_guard lock(mutex_);
    std::vector<TrendPoint> points;
    // Only the site variant has a third parameter, which is bound below.
    Statement q(db_, site ? hq::kTrendOfSite : hq::kTrend);
    q.bind_blob(1, keyword).bind_text(2, search_engine);
    if (site) q.bind_blob(3, *site);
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
                                 const std::string& search_engine, std::string& error) override {
    std::lock_guard lock(mutex_);
    std::vector<ReportRun> ids;
    Statement runs(db_, hq::kReportRuns);
    runs.bind_text(1, from).bind_text(2, to).bind_text(3, search_engine);
    while (runs.ok() && runs.step() == SQLITE_ROW) ids.push_back({runs.integer(0), runs.bytes(1)});
    if (!done(runs, error)) return {};
    Statement kept(db_, hq::kRunRanks);
    Statement answers(db_, hq::kReportAnswers);
    ReportSource source;
    // These callbacks capture the statements prepared above by reference and reset them on each
    // call, so each query is prepared once for the whole report. They are valid only until
    // report() returns.
    source.keywords = [&](std::int64_t run, std::vector<Text>& keywords, std::string& e) {
      keywords = keywords_locked(run, e);
      return e.empty();
    };
    source.sites = [&](std::int64_t run, std::vector<Text>& sites, std::string& e) {
      sites = sites_locked(run, e);
      return e.empty();
    };
    source.kept_ranks = [&](std::int64_t run, std::string& ranks, bool& found, std::string& e) {
      kept.reset();
      kept.bind(1, run);
      // found is false both when the run has no kept copy and when the step failed. done() tells
      // the two apart by the last step's code.
      found = kept.ok() && kept.step() == SQLITE_ROW;
      if (found) {
        ranks = kept.bytes(0);
        return true;
      }
      return done(kept, e);
    };
    source.answers = [&](std::int64_t run, ReportTally& tally, std::string& e) {
      answers.reset();
      answers.bind(1, run);
      while (answers.ok() && answers.step() == SQLITE_ROW) {
        std::optional<int> rank;
        // A NULL rank column reaches the tally as no rank.
        if (!answers.is_null(2)) rank = static_cast<int>(answers.integer(2));
        tally.add(static_cast<int>(answers.integer(0)), static_cast<int>(answers.integer(1)), rank,
                  asked_moment(answers.text(3)), answers.text(4));
      }
      return done(answers, e);
    };
    ReportTally tally(top, from, to);
    return tally_report(tally, ids, source, error);
  }

  std::map<Text, Text> previous_answers(std::int64_t before, const std::string& search_engine, const Text& site,
                                        const std::vector<Text>& keywords, std::string& error) override {
    std::lock_guard lock(mutex_);
    std::map<Text, Text> found;
    // Once a keyword is found in one candidate run it is removed from the wanted set, so later
    // runs cannot replace it. The candidates are searched in the order kRunsWithSite returns them.
    std::set<Text> wanted(keywords.begin(), keywords.end());
    std::vector<std::pair<std::int64_t, int>> candidates;
    Statement runs(db_, hq::kRunsWithSite);
    runs.bind(1, before).bind_text(2, search_engine).bind_blob(3, site);
    while (runs.ok() && runs.step() == SQLITE_ROW) {
      candidates.emplace_back(runs.integer(0), static_cast<int>(runs.integer(1)));
    }
    if (!done(runs, error)) return {};
    Statement answers(db_, hq::kAnswersOfSite);
    for (const auto& [id, position] : candidates) {
      // The search stops once every keyword has an answer, so no more runs are read.
      if (wanted.empty()) break;
      answers.reset();
      answers.bind(1, id).bind(2, position);
      std::vector<Text> seen;
      while (answers.ok() && answers.step() == SQLITE_ROW) {
        Text keyword = answers.bytes(0);
        if (wanted.count(keyword) == 0) continue;
        // emplace keeps the first answer if a run returns the same keyword twice. Keywords are
        // removed from the wanted set only after the whole run has been read.
        found.emplace(keyword, answers.bytes(1));
        seen.push_back(std::move(keyword));
      }
      if (!done(answers, error)) return {};
      for (const Text& keyword : seen) wanted.erase(keyword);
    }
    return found;
  }

  bool record_alert(std::int64_t run, const std::string& outcome, std::string& error) override {
    std::lock_guard lock(mutex_);
    Statement exists(db_, hq::kRunExists);
    exists.bind(1, run);
    // A failed step is an error, while a count of 0 means the run does not exist.
    if (!exists.ok() || exists.step() != SQLITE_ROW) return fail(error);
    if (exists.integer(0) == 0) {
      error = path_ + ": no run " + std::to_string(run);
      return false;
    }
    Statement insert(db_, hq::kInsertAlert);
    // The outcome is passed through one_line before it is stored.
    insert.bind(1, run).bind_text(2, one_line(outcome));
    if (!insert.ok() || insert.step() != SQLITE_DONE) return fail(error);
    return true;
  }

  // The cached pages go, and so do the pages of the file read through the
  // memory map: it is let go and mapped again at the next read.
  void release_memory() override {
    std::lock_guard lock(mutex_);
    sqlite3_db_release_memory(db_);
    std::string ignored;  // at worst the memory stays, or the map waits for the next call
    // Setting the map size to 0 unmaps the file. Setting it back to kMapSize lets the next read
    // map it again.
    exec("PRAGMA mmap_size = 0", ignored);
    exec(kMapSize, ignored);
  }

  // The opening steps: busy time-out, schema check and migrations, WAL.
  bool prepare(std::string& error, const MigrationProgress& progress) {
    // For 10 seconds, a lock held by another connection makes calls wait rather than fail with
    // SQLITE_BUSY.
    sqlite3_busy_timeout(db_, 10000);
    sqlite3_extended_result_codes(db_, 1);
    int version = 0;
    if (!user_version(version, error)) return false;
    // The file is refused rather than changed when its schema is newer than this program's, so it
    // is left for the program that wrote it.
    if (version > history_schema_version()) {
      error = path_ + ": the history was written by a newer program (schema " + std::to_string(version) +
              ", this program knows " + std::to_string(history_schema_version()) + "); it is left as it is";
      return false;
    }
    if (version < history_schema_version() && !migrate(error, progress)) return false;
    Statement wal(db_, "PRAGMA journal_mode = WAL");
    // Switching to WAL returns a row with the mode, so the step must give SQLITE_ROW.
    if (!wal.ok() || wal.step() != SQLITE_ROW) return fail(error);
    // A year of history is a few hundred MB: the file is read through the
    // memory map rather than copied page by page, and pages written are kept
    // in memory (32 MB) until release_memory().
    return exec("PRAGMA synchronous = NORMAL", error) && exec("PRAGMA cache_size = -32768", error) &&
           exec(kMapSize, error);
  }

private:
  // 2147483648 bytes is 2 GiB, the most of the file that may be read through the memory map.
  static constexpr const char* kMapSize = "PRAGMA mmap_size = 2147483648";

  bool user_version(int& version, std::string& error) {
    // Reading the schema first tells a damaged file from a good one.
    Statement check(db_, "SELECT count(*) FROM sqlite_master");
    if (!check.ok() || check.step() != SQLITE_ROW) return fail(error);
    Statement q(db_, "PRAGMA user_version");
    if (!q.ok() || q.step() != SQLITE_ROW) return fail(error);
    version = static_cast<int>(q.integer(0));
    return true;
  }

  bool migrate(std::string& error, const MigrationProgress& progress) {
    if (!exec("BEGIN IMMEDIATE", error)) return false;
    // Another program may have brought the file up to date meanwhile.
    int version = 0;
    // rollback() always returns nullopt, so has_value() turns each of these failure paths into
    // false while the transaction is ended.
    if (!user_version(version, error)) return rollback(error).has_value();
    if (version > history_schema_version()) {
      exec("ROLLBACK", error);
      error = path_ + ": the history was written by a newer program (schema " + std::to_string(version) + ")";
      return false;
    }
    std::size_t count = 0;
    const SchemaStep* steps = schema_steps(count);
    for (std::size_t i = 0; i < count; ++i) {
      const SchemaStep& step = steps[i];
      // Steps already applied are skipped. For example, a file at version 3 runs only the steps
      // numbered 4 and above, in the order schema_steps lists them.
      if (step.version <= version) continue;
      // Steps marked server_only have no SQL for SQLite and are passed over, but their fills below
      // still run.
      if (!step.server_only && !exec(sql(step.sql).c_str(), error)) return rollback(error).has_value();
      // The fills run only when the file had a version before, since they rebuild values for runs
      // already stored.
      if (version > 0 && step.fill == StepFill::counts && !fill_counts(error, progress)) {
        return rollback(error).has_value();
      }
      if (version > 0 && step.fill == StepFill::ranks && !fill_ranks(error, progress)) {
        return rollback(error).has_value();
      }
    }
    // The version number is not user text; PRAGMA takes no parameters.
    if (!exec(("PRAGMA user_version = " + std::to_string(history_schema_version())).c_str(), error)) {
      return rollback(error).has_value();
    }
    // A failed COMMIT leaves the transaction open, so it is rolled back and the result is false.
    return exec("COMMIT", error) || rollback(error).has_value();
  }

  // Each stored run's counts, from its answers (inside the migration's transaction).
  bool fill_counts(std::string& error, const MigrationProgress& progress) {
    std::vector<std::int64_t> ids;
    Statement list(db_, hq::kRunIds);
    while (list.ok() && list.step() == SQLITE_ROW) ids.push_back(list.integer(0));
    if (!done(list, error)) return false;
    Statement fill(db_, hq::kRunCountsFill);
    const auto total = static_cast<std::int64_t>(ids.size());
    for (std::int64_t i = 0; i < total; ++i) {
      fill.reset();
      fill.bind(1, ids[static_cast<std::size_t>(i)]);
      if (!fill.ok() || fill.step() != SQLITE_DONE) return fail(error);
      // Progress is reported as the number done out of the total, for example 1 of 250, then 2 of
      // 250.
      if (progress) progress(i + 1, total);
    }
    return true;
  }

  // Each run's keyword digest and each finished run's kept ranks (inside the
  // migration's transaction).
  bool fill_ranks(std::string& error, const MigrationProgress& progress) {
    std::vector<std::pair<std::int64_t, bool>> runs;  // id, finished
    Statement list(db_, hq::kRunsEnded);
    while (list.ok() && list.step() == SQLITE_ROW) runs.emplace_back(list.integer(0), list.integer(1) != 0);
    if (!done(list, error)) return false;
    Statement digest(db_, hq::kSetKeywordsDigest);
    const auto total = static_cast<std::int64_t>(runs.size());
    for (std::int64_t i = 0; i < total; ++i) {
      const auto [id, finished] = runs[static_cast<std::size_t>(i)];
      // The digest is rebuilt from the stored keywords, with the same keyword_list_digest that
      // begin() uses for new runs.
      const std::vector<Text> keywords = keywords_locked(id, error);
      if (!error.empty()) return false;
      digest.reset();
      digest.bind(1, id).bind_blob(2, keyword_list_digest(keywords));
      if (!digest.ok() || digest.step() != SQLITE_DONE) return fail(error);
      // Only finished runs get a kept ranks copy; a run still going has none until finish_run.
      if (finished && !keep_ranks(id, error)) return false;
      if (progress) progress(i + 1, total);
    }
    return true;
  }

  // Writes the run's kept ranks from its answers (inside a transaction).
  bool keep_ranks(std::int64_t run, std::string& error) {
    RunRanksWriter writer;
    Statement q(db_, hq::kRunRanksSource);
    q.bind(1, run);
    while (q.ok() && q.step() == SQLITE_ROW) {
      std::optional<int> rank;
      if (!q.is_null(2)) rank = static_cast<int>(q.integer(2));
      // The two text views are copied into the writer before the next step ends their life.
      writer.add(static_cast<int>(q.integer(0)), static_cast<int>(q.integer(1)), rank, q.text(3), q.text(4));
    }
    if (!done(q, error)) return false;
    Statement keep(db_, hq::kKeepRunRanks);
    keep.bind(1, run).bind_blob(2, writer.take());
    if (!keep.ok() || keep.step() != SQLITE_DONE) return fail(error);
    return true;
  }

  // The run's owner while it is not gone (the store's mutex held).
  std::optional<RunOwner> holder_locked(std::int64_t run, std::string& error) {
    Statement q(db_, hq::kRunOwner);
    q.bind(1, run);
    if (!q.ok()) {
      fail(error);
      return std::nullopt;
    }
    const int rc = q.step();
    // SQLITE_DONE means no owner row and leaves the error empty. Callers tell "no holder" from a
    // failure by checking whether the error is empty.
    if (rc == SQLITE_DONE) return std::nullopt;
    if (rc != SQLITE_ROW) {
      fail(error);
      return std::nullopt;
    }
    RunOwner owner;
    owner.host = q.bytes(0);
    owner.pid = q.integer(1);
    owner.token = q.bytes(2);
    // An owner that owner_gone reports as gone counts as no holder, so its run can be taken.
    if (owner_gone(owner, q.integer(3))) return std::nullopt;
    return owner;
  }

  bool set_owner(std::int64_t run, const RunOwner& owner, int lease_seconds, std::string& error) {
    Statement set(db_, hq::kSetRunOwner);
    // The lease length is bound as well, so the stored lease is worked out from lease_seconds.
    set.bind(1, run).bind_text(2, owner.host).bind(3, owner.pid).bind_text(4, owner.token).bind(5, lease_seconds);
    if (!set.ok() || set.step() != SQLITE_DONE) return fail(error);
    return true;
  }

  std::optional<RunTake> rollback_take(std::string& error) {
    // The caller's error is kept, and filled only when it is empty.
    rollback(error);
    return std::nullopt;
  }

  std::vector<Text> keywords_locked(std::int64_t run, std::string& error) {
    std::vector<Text> keywords;
    Statement q(db_, hq::kKeywordsOf);
    q.bind(1, run);
    while (q.ok() && q.step() == SQLITE_ROW) keywords.push_back(q.bytes(0));
    if (!done(q, error)) return {};
    return keywords;
  }

  std::vector<Text> sites_locked(std::int64_t run, std::string& error) {
    std::vector<Text> sites;
    Statement q(db_, hq::kSitesOfRun);
    q.bind(1, run);
    while (q.ok() && q.step() == SQLITE_ROW) sites.push_back(q.bytes(1));
    if (!done(q, error)) return {};
    return sites;
  }

  bool exec(const char* sql, std::string& error) {
    char* message = nullptr;
    if (sqlite3_exec(db_, sql, nullptr, nullptr, &message) == SQLITE_OK) return true;
    // sqlite3_exec's own message is preferred to sqlite3_errmsg, and it is freed on either path;
    // sqlite3_free does nothing when given null.
    error = path_ + ": " + (message ? message : sqlite3_errmsg(db_));
    sqlite3_free(message);
    return false;
  }

  bool fail(std::string& error) {
    // Reads the connection's latest error, so this must be called before another statement runs on
    // it.
    error = path_ + ": " + sqlite3_errmsg(db_);
    return false;
  }

  // Ends a failed transaction, keeping the first error.
  std::optional<std::int64_t> rollback(std::string& error) {
    if (error.empty()) error = path_ + ": " + sqlite3_errmsg(db_);
    // sqlite3_get_autocommit is nonzero when no transaction is open. ROLLBACK is sent only when
    // one is, for example when BEGIN itself failed.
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
    Statement q(db_, only ? hq::kOneRun : hq::kRunsListing);
    if (only) q.bind(1, *only);
    while (q.ok() && q.step() == SQLITE_ROW) {
      // The two callbacks give run_summary_of access to the current row without copying the
      // statement.
      list.push_back(run_summary_of([&](int c) { return q.integer(c); }, [&](int c) { return q.bytes(c); }));
    }
    if (!done(q, error)) return {};
    // The sites of every run listed, in one pass.
    Statement sites(db_, only ? hq::kSitesOfRun : hq::kAllSites);
    if (only) sites.bind(1, *only);
    std::size_t at = 0;
    while (sites.ok() && sites.step() == SQLITE_ROW) {
      const std::int64_t run = sites.integer(0);
      while (at < list.size() && list[at].id < run) ++at;
      if (at < list.size() && list[at].id == run) list[at].settings.sites.push_back(sites.bytes(1));
    }
    if (!done(sites, error)) return {};
    return list;
  }

  std::string path_;
  sqlite3* db_;
  std::mutex mutex_;
};

}  // namespace

std::optional<AnswerRecord> answer_record_of(const Text& rank_cell) {
  // The three marker texts are checked before the digit test. A cell of only ASCII digits, such as
  // "12", is ranked, while "12a" gives no record.
  if (rank_cell == kNotRanked) return AnswerRecord::not_ranked;
  if (rank_cell == answer_text::kBlocked) return AnswerRecord::blocked;
  if (rank_cell == answer_text::kFailed) return AnswerRecord::failed;
  if (!rank_cell.empty() && std::all_of(rank_cell.begin(), rank_cell.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return AnswerRecord::ranked;
  }
  return std::nullopt;
}

std::unique_ptr<HistoryStore> open_sqlite_history(const std::string& path, std::string& error,
                                                  const MigrationProgress& progress) {
  error.clear();
  // An empty path would make SQLite open a temporary database, which is refused here.
  if (path.empty()) {
    error = "no history file named";
    return nullptr;
  }
  // The file is checked before it is opened, so a file that is not a database is refused without
  // SQLite changing it.
  if (const std::string problem = file_problem(path); !problem.empty()) {
    error = path + ": " + problem + "; it is left as it is";
    return nullptr;
  }
  sqlite3* db = nullptr;
  // With SQLITE_OPEN_CREATE a missing file is made. SQLITE_OPEN_NOMUTEX leaves thread safety to
  // the store's mutex.
  const int rc = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                                 nullptr);
  if (rc != SQLITE_OK) {
    // The handle can be null when SQLite could not allocate one, so the result code's text is used
    // in that case. Closing a null handle is harmless.
    error = path + ": " + (db ? sqlite3_errmsg(db) : sqlite3_errstr(rc));
    sqlite3_close_v2(db);
    return nullptr;
  }
  const bool check = unclean_close(path);
  // The store takes ownership of the handle before the check, so returning nullptr below destroys
  // it and closes the file.
  auto store = std::make_unique<SqliteHistory>(path, db);
  if (check) {
    // The time-out is set here because prepare() has not run yet. Without it, the quick check
    // would fail at once if another program held a lock.
    sqlite3_busy_timeout(db, 10000);
    if (const std::string found = quick_check(db); !found.empty()) {
      error = path + ": is damaged (" + found + "); it is left as it is";
      return nullptr;
    }
  }
  // The newer-schema refusal, migrations, WAL and cache settings all happen in prepare(). If it
  // fails, the store is dropped and the file is closed.
  if (!store->prepare(error, progress)) return nullptr;
  return store;
}

}  // namespace korvalo
