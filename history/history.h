#pragma once
// The rank history: every run kept, whatever front end ran it.
//
// A history is a store (an embedded SQLite file, or a PostgreSQL server) that keeps, for each run, when it started and ended, its mode,
// sites, settings and keyword list, and for every keyword × site the answer
// as it was shown. Front ends open one store per history; the run core
// writes into it through a HistoryRecorder (history/recorder.h) as the
// rows finish.
//
// Texts are GB18030 (Text) as everywhere in the run; times are UTC in ISO
// 8601 ("2026-12-12T18:52:03Z"). No call throws: failures come back as
// values, their message naming the store and the reason in one line.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "history/run_owner.h"
#include "run/rank_tasks.h"
#include "text/text.h"

namespace korvalo {

// What an answer was, as stored.
enum class AnswerRecord { ranked, not_ranked, blocked, failed };

// The record of a rank cell as shown ("12", "-", "拦截", "失败"); nothing for
// a cell without an answer ("", a row still running or stopped).
std::optional<AnswerRecord> answer_record_of(const Text& rank_cell);

// What a run was asked with.
struct RunSettings {
  RunMode mode = RunMode::single_site;
  std::vector<Text> sites;  // single-site: the one domain; multi-site: the list, in column order
  Text engine;              // as the run reached it, e.g. "https://www.baidu.com"
  std::string search_engine = "baidu";  // which engine's pages were read: its id ("baidu", "360", …)
  int depth = 100;
  int threads = 1;
  int interval_ms = 300;
  bool smart_wait = false;
  int smart_block = 50;
  int smart_minutes = 3;
  bool landing = true;
};

struct RunSummary {
  std::int64_t id = 0;
  std::string started;  // UTC, ISO 8601
  std::string ended;    // "" while unfinished
  RunSettings settings;
  int keywords = 0;
  int answered = 0;  // keywords whose every site has a final answer (ranked or not ranked)
  int blocked = 0;   // keyword × site answers that read 拦截
  int failed = 0;    // … 失败
  std::string alert;  // the outcome of the last alert sent after the run, one line; "" when none
};

// One keyword × site answer.
struct RowAnswer {
  int row = 0;   // from 0, in the run's keyword list
  int site = 0;  // from 0, in the run's sites
  AnswerRecord kind = AnswerRecord::not_ranked;
  Text rank_cell;  // as shown: a number, "-", "拦截" or "失败"
  Text landing;    // as shown (single-site; " " when none)
  std::string asked_at;  // UTC, ISO 8601
};

// One run's answer for a keyword (and site), for trends.
struct TrendPoint {
  std::int64_t run = 0;
  std::string asked_at;
  Text site;
  Text rank_cell;
  Text landing;
};

// One keyword × site over a period, for reports.
struct ReportLine {
  Text keyword;
  Text site;
  int runs = 0;          // runs that asked it and got an answer
  int runs_in_top = 0;   // … that ranked it within the limit
  int days_in_top = 0;   // dates (UTC) on which some run ranked it within the limit
  int best_rank = 0;     // 0: never ranked
  Text last_rank_cell;   // the latest answer as shown
};

class HistoryStore {
public:
  virtual ~HistoryStore() = default;

  // Where the store lives, as the user named it (for messages).
  virtual std::string name() const = 0;

  // A new, unfinished run; its id, or nothing with `error` set.
  virtual std::optional<std::int64_t> begin_run(const RunSettings& settings, const std::vector<Text>& keywords,
                                                std::string& error) = 0;
  // Adds answers of a run in one transaction; a later answer for the same
  // row × site replaces the earlier one.
  virtual bool record(std::int64_t run, const std::vector<RowAnswer>& answers, std::string& error) = 0;
  // Marks a run finished (now).
  virtual bool finish_run(std::int64_t run, std::string& error) = 0;

  virtual std::vector<RunSummary> runs(std::string& error) = 0;  // oldest first
  virtual std::optional<RunSummary> run(std::int64_t id, std::string& error) = 0;
  virtual std::vector<Text> keywords_of(std::int64_t run, std::string& error) = 0;
  virtual std::vector<RowAnswer> answers_of(std::int64_t run, std::string& error) = 0;

  // Every run's answer for `keyword` (all sites, or only `site`; runs of
  // every engine, or only of `search_engine`), oldest first.
  virtual std::vector<TrendPoint> trend(const Text& keyword, const std::optional<Text>& site,
                                        const std::string& search_engine, std::string& error) = 0;
  // Every keyword × site asked between the dates (YYYY-MM-DD, inclusive; ""
  // for no bound), counted against the limit `top`; runs of every engine, or
  // only of `search_engine` ("" for every engine).
  virtual std::vector<ReportLine> report(int top, const std::string& from, const std::string& to,
                                         const std::string& search_engine, std::string& error) = 0;

  // The previous answer (rank cell as shown) of each of `keywords` at `site`:
  // its answer in the latest finished run before `before` of `search_engine`
  // that asked for the site and has an answer for it, looking through at
  // most kPreviousRunsLooked such runs (a run still being asked is never
  // one). Keywords without one are left out.
  virtual std::map<Text, Text> previous_answers(std::int64_t before, const std::string& search_engine,
                                                const Text& site, const std::vector<Text>& keywords,
                                                std::string& error);

  // Keeps the outcome of the alert sent after `run` (one line; line ends
  // become spaces); the run's summary shows the last one.
  virtual bool record_alert(std::int64_t run, const std::string& outcome, std::string& error) = 0;

  // Who asks a run (history/run_owner.h). A store that keeps no owners
  // takes every run and holds none.
  //
  // A new run as begin_run() makes it, held by `owner` for `lease_seconds`
  // from the moment it is written.
  virtual std::optional<std::int64_t> begin_owned_run(const RunSettings& settings, const std::vector<Text>& keywords,
                                                      const RunOwner& owner, int lease_seconds, std::string& error);
  // Takes `run` for `me` for `lease_seconds` when nobody holds it: it has no
  // owner, its owner is gone (owner_gone) or is `me` (the same token).
  // Otherwise the take names who holds it. Nothing, with `error` set, when
  // the store fails or holds no such run. Two takes at once: one wins.
  virtual std::optional<RunTake> take_run(std::int64_t run, const RunOwner& me, int lease_seconds,
                                          std::string& error);
  // Extends the lease of `me` on `run`; false, with `error` naming who holds
  // it now, when the run is no longer its own.
  virtual bool renew_run(std::int64_t run, const RunOwner& me, int lease_seconds, std::string& error);
  // Lets `run` go, when `me` holds it.
  virtual bool release_run(std::int64_t run, const RunOwner& me, std::string& error);
  // Who holds `run`: its owner while not gone; nothing when nobody does (or
  // the store fails: `error` set).
  virtual std::optional<RunOwner> run_holder(std::int64_t run, std::string& error);

  // Gives back the memory the store keeps between questions (pages it has
  // read or written); it fills again as it is asked. For a front end that
  // keeps the store open for a long time, after each run. Stores that keep
  // nothing worth giving back do nothing.
  virtual void release_memory() {}
};

// How many earlier runs previous_answers() looks through.
inline constexpr int kPreviousRunsLooked = 50;

// Told how far an upgrade of the schema that fills in stored data has come:
// `done` of `total` runs.
using MigrationProgress = std::function<void(std::int64_t done, std::int64_t total)>;

// Opens (creating it when missing) the SQLite history at `path`, bringing an
// older schema up to date. Nothing, with `error` naming the file, when the
// file is damaged or not a database (the file is left as it is), or when its
// schema is newer than this program knows (never altered). An upgrade that
// fills in stored data tells `progress` how far it has come.
std::unique_ptr<HistoryStore> open_sqlite_history(const std::string& path, std::string& error,
                                                  const MigrationProgress& progress = {});

// Opens the history named by `path_or_url`: a postgresql:// (or postgres://)
// URL, or libpq's key=value form (is_postgres_url), opens the history on
// that server (open_postgres_history), anything else the SQLite file
// (open_sqlite_history). Errors as those give them.
std::unique_ptr<HistoryStore> open_history(const std::string& path_or_url, std::string& error,
                                           const MigrationProgress& progress = {});

// The window's history file: $XDG_DATA_HOME/korvalo/history.db, else
// ~/.local/share/korvalo/history.db.
std::string default_history_path();

}  // namespace korvalo
