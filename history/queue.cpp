/*
 * Keeps a shared queue of jobs in PostgreSQL, one job per keyword of a run. A job is free while it
 * is not done and its lease is missing or has run out. claim leases free jobs by writing the
 * worker's name and an expiry. renew and release change those leases by worker name, and complete
 * marks jobs done, writes their answers and ends the run. Each method that issues several
 * statements wraps them in BEGIN and COMMIT, and rolls back on any failure.
 */
#include "history/queue.h"

#include <algorithm>

#include "history/postgres_store.h"

namespace korvalo {

// The constructor is private, so this is the only way to get a queue; a failed connection or
// schema step gives nothing.
std::unique_ptr<JobQueue> JobQueue::open(const std::string& url, std::string& error) {
  error.clear();
  std::unique_ptr<PgConnection> db = PgConnection::open(url, error);
  if (!db || !prepare_postgres_schema(*db, error)) return nullptr;
  return std::unique_ptr<JobQueue>(new JobQueue(std::move(db)));
}

std::optional<std::int64_t> JobQueue::enqueue(const RunSettings& settings, const std::vector<Text>& keywords,
                                              std::string& error) {
  if (!db_->run("BEGIN", {}, error)) return std::nullopt;
  const std::optional<std::int64_t> run = insert_postgres_run(*db_, settings, keywords, error);
  // Jobs are numbered from 0 by generate_series: three keywords give rows 0, 1 and 2; no keywords
  // give a run with no jobs.
  if (!run ||
      !db_->run("INSERT INTO jobs (run, row) SELECT $1, g FROM generate_series(0, $2::integer - 1) AS g",
                {PgParam::integer(*run), PgParam::integer(static_cast<std::int64_t>(keywords.size()))}, error) ||
      !db_->run("COMMIT", {}, error)) {
    // The rollback also undoes the run's row, so no run is left without its jobs.
    db_->rollback();
    return std::nullopt;
  }
  return run;
}

std::optional<RunSettings> JobQueue::settings_of(std::int64_t run, std::string& error) {
  std::vector<RunSummary> found = postgres_run_summaries(*db_, run, error);
  if (found.empty()) {
    // Callers of claim read an empty error as "nothing free", so a missing run must leave a
    // message.
    if (error.empty()) error = name() + ": no run " + std::to_string(run);
    return std::nullopt;
  }
  return std::move(found.front().settings);
}

std::optional<JobClaim> JobQueue::claim(const std::string& worker, int limit, int lease_seconds,
                                        std::string& error) {
  // Cleared first so that a return of nothing with an empty error means only that no job was free.
  error.clear();
  // An expired lease, such as a dead worker's, makes its job free again without anyone releasing
  // it.
  const std::string free_job = "NOT done AND (lease_until IS NULL OR lease_until < now())";
  if (!db_->run("BEGIN", {}, error)) return std::nullopt;
  const auto fail = [&]() -> std::optional<JobClaim> {
    db_->rollback();
    return std::nullopt;
  };
  // The run of the first free job, then up to `limit` free jobs of that run;
  // jobs another worker is taking at this moment are skipped, not waited for.
  auto first = db_->exec("SELECT run FROM jobs WHERE " + free_job + " ORDER BY run, row LIMIT 1 FOR UPDATE SKIP LOCKED",
                         {}, error);
  if (!first) return fail();
  if (first->rows() == 0) {
    db_->rollback();
    return std::nullopt;
  }
  JobClaim claim;
  // Ordering by run then row makes this the lowest run id that has a free job.
  claim.run = first->integer(0, 0);
  // SKIP LOCKED skips rows another worker is locking, so fewer than `limit` jobs, even none, can
  // come back; the join with run_keywords returns each job's keyword.
  auto taken = db_->exec(
      "UPDATE jobs j SET worker = $2, lease_until = now() + make_interval(secs => $4)"
      " FROM run_keywords k"
      " WHERE (j.run, j.row) IN (SELECT run, row FROM jobs WHERE run = $1 AND " +
          free_job +
          " ORDER BY row LIMIT $3 FOR UPDATE SKIP LOCKED)"
          " AND k.run = j.run AND k.row = j.row"
          " RETURNING j.row, k.keyword",
      {PgParam::integer(claim.run), PgParam::text(worker), PgParam::integer(limit), PgParam::integer(lease_seconds)},
      error);
  if (!taken) return fail();
  for (int i = 0; i < taken->rows(); ++i) claim.jobs.push_back({static_cast<int>(taken->integer(i, 0)), taken->text(i, 1)});
  // RETURNING gives no order; the worker builds its table from this list, so rows go in ascending
  // order.
  std::sort(claim.jobs.begin(), claim.jobs.end(), [](const QueuedJob& a, const QueuedJob& b) { return a.row < b.row; });
  // Read before COMMIT, so a failure here also undoes the leases just taken.
  std::optional<RunSettings> settings = settings_of(claim.run, error);
  if (!settings || !db_->run("COMMIT", {}, error)) return fail();
  claim.settings = std::move(*settings);
  return claim;
}

bool JobQueue::complete(std::int64_t run, const std::vector<FinishedJob>& jobs, std::string& error,
                        bool* ended_run) {
  // Set first so that every early return reports the run as not ended.
  if (ended_run != nullptr) *ended_run = false;
  // An empty list writes nothing and opens no transaction.
  if (jobs.empty()) return true;
  const auto fail = [&] {
    db_->rollback();
    return false;
  };
  // The run's line is locked first: of two workers finishing its last jobs
  // at once, the second sees the first's jobs done and ends the run.
  if (!db_->run("BEGIN", {}, error) ||
      !db_->run("SELECT id FROM runs WHERE id = $1 FOR UPDATE", {PgParam::integer(run)}, error)) {
    return fail();
  }
  std::vector<RowAnswer> answers;
  for (const FinishedJob& job : jobs) {
    // The NOT done guard lets only the first finisher of a job mark it; a later one gets no row
    // back, and its answers are skipped so none is written twice.
    auto marked = db_->exec(
        "UPDATE jobs SET done = true, worker = NULL, lease_until = NULL WHERE run = $1 AND row = $2 AND NOT done"
        " RETURNING row",
        {PgParam::integer(run), PgParam::integer(job.row)}, error);
    if (!marked) return fail();
    if (marked->rows() == 0) continue;  // done by another worker
    answers.insert(answers.end(), job.answers.begin(), job.answers.end());
  }
  if (!insert_postgres_answers(*db_, run, answers, error)) return fail();
  // A run ends only once, while its ended is still empty and none of its jobs is open; the time is
  // stored as UTC text shaped YYYY-MM-DDTHH:MI:SSZ.
  const auto ended = db_->exec(
      "UPDATE runs SET ended = to_char(now() AT TIME ZONE 'UTC', 'YYYY-MM-DD\"T\"HH24:MI:SS\"Z\"')"
      " WHERE id = $1 AND ended IS NULL AND NOT EXISTS (SELECT 1 FROM jobs WHERE run = $1 AND NOT done)"
      " RETURNING id",
      {PgParam::integer(run)}, error);
  if (!ended) return fail();
  if (ended->rows() > 0) {
    // The report's copy of the ended run's ranks; without it the run is
    // reported from its answers, so its failure does not undo the answers.
    std::string ignored;
    // Errors here go to `ignored`, so the caller's error stays empty; if the savepoint itself
    // fails, the ranks are not kept.
    if (db_->run("SAVEPOINT kept_ranks", {}, ignored) && !keep_postgres_run_ranks(*db_, run, ignored)) {
      db_->run("ROLLBACK TO SAVEPOINT kept_ranks", {}, ignored);
    }
  }
  if (!db_->run("COMMIT", {}, error)) return fail();
  // Reported only after COMMIT, so an end that was rolled back is never heard.
  if (ended_run != nullptr) *ended_run = ended->rows() > 0;
  return true;
}

bool JobQueue::renew(const std::string& worker, int lease_seconds, std::string& error) {
  // Covers the worker's open jobs in every run; matching no row still counts as success.
  return db_->run(
      "UPDATE jobs SET lease_until = now() + make_interval(secs => $2) WHERE worker = $1 AND NOT done",
      {PgParam::text(worker), PgParam::integer(lease_seconds)}, error);
}

bool JobQueue::release(const std::string& worker, std::string& error) {
  // Clearing the lease frees the jobs at once instead of when the lease runs out.
  return db_->run("UPDATE jobs SET worker = NULL, lease_until = NULL WHERE worker = $1 AND NOT done",
                  {PgParam::text(worker)}, error);
}

std::optional<std::int64_t> JobQueue::open_jobs(std::string& error) {
  // Counts leased jobs too, across all runs.
  auto q = db_->exec("SELECT count(*) FROM jobs WHERE NOT done", {}, error);
  if (!q) return std::nullopt;
  return q->integer(0, 0);
}

}  // namespace korvalo
