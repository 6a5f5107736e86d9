#pragma once
// The queue of a shared history on PostgreSQL: a queued run is a run of the
// history with one job per keyword; workers on any machine take jobs, write
// their answers into the run and mark them done.
//
// A job is taken with a lease: a worker that dies leaves its jobs to be
// taken again once the lease has run out; a living worker renews its leases
// while it works and releases the jobs it will not finish. A run ends
// (history: ended) when its last job is done.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "history/history.h"
#include "history/pg_connection.h"

namespace korvalo {

struct QueuedJob {
  int row = 0;  // from 0, in the run's keyword list
  Text keyword;
};

// Jobs of one run taken by a worker.
struct JobClaim {
  std::int64_t run = 0;
  RunSettings settings;
  std::vector<QueuedJob> jobs;
};

// A job's answers (one per site), ready to be written.
struct FinishedJob {
  int row = 0;
  std::vector<RowAnswer> answers;
};

class JobQueue {
public:
  // Connects to the server at `url` and brings its schema up to date.
  static std::unique_ptr<JobQueue> open(const std::string& url, std::string& error);

  std::string name() const { return db_->name(); }

  // A new run of `settings` with one job per keyword; its id.
  std::optional<std::int64_t> enqueue(const RunSettings& settings, const std::vector<Text>& keywords,
                                      std::string& error);

  // Takes up to `limit` open jobs of one run (the oldest run first) for
  // `worker`, leased for `lease_seconds`. Nothing with `error` "" when no
  // job is free to take.
  std::optional<JobClaim> claim(const std::string& worker, int limit, int lease_seconds, std::string& error);

  // Writes the answers of `jobs` and marks them done, in one transaction;
  // a job another worker finished meanwhile is left as it is. Ends the run
  // when its last job is done, and then sets `*ended_run` (when given): of
  // all the workers, only the one whose call ended the run hears it.
  bool complete(std::int64_t run, const std::vector<FinishedJob>& jobs, std::string& error,
                bool* ended_run = nullptr);

  // Extends the leases of every open job `worker` holds.
  bool renew(const std::string& worker, int lease_seconds, std::string& error);

  // Gives back every open job `worker` holds, to be taken at once.
  bool release(const std::string& worker, std::string& error);

  // Jobs not yet done, in every run.
  std::optional<std::int64_t> open_jobs(std::string& error);

  bool broken() const { return db_->broken(); }
  bool reconnect(std::string& error) { return db_->reconnect(error); }

private:
  explicit JobQueue(std::unique_ptr<PgConnection> db) : db_(std::move(db)) {}
  std::optional<RunSettings> settings_of(std::int64_t run, std::string& error);

  std::unique_ptr<PgConnection> db_;
};

}  // namespace korvalo
