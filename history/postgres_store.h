#pragma once
// The rank history on a PostgreSQL server, and what the queue kept in the
// same database shares with it: the schema and the way a run is written.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "history/history.h"
#include "history/pg_connection.h"

namespace korvalo {

// The newest schema this program writes on a server.
int postgres_schema_version();

// Brings the database of `db` up to date (in one transaction, one program
// at a time). False, with `error` naming the server, when it cannot be read
// or its schema is newer than this program knows (never altered).
// An upgrade that fills in stored data tells `progress` how far it has come.
bool prepare_postgres_schema(PgConnection& db, std::string& error, const MigrationProgress& progress = {});

// Writes a new, unfinished run and its sites and keywords, inside the
// caller's transaction; its id.
std::optional<std::int64_t> insert_postgres_run(PgConnection& db, const RunSettings& settings,
                                                const std::vector<Text>& keywords, std::string& error);

// Adds (or replaces) answers of `run` and keeps the run's counts, inside the
// caller's transaction; a later answer for the same row × site wins.
bool insert_postgres_answers(PgConnection& db, std::int64_t run, const std::vector<RowAnswer>& answers,
                             std::string& error);

// Every run's summary with its sites, oldest first; only run `only` when
// given (none when there is no such run).
std::vector<RunSummary> postgres_run_summaries(PgConnection& db, std::optional<std::int64_t> only,
                                               std::string& error);

// Keeps the report's copy of the finished `run`'s ranks (history/run_ranks.h),
// inside the caller's transaction.
bool keep_postgres_run_ranks(PgConnection& db, std::int64_t run, std::string& error);

// Opens the history on the server at `url` (postgresql://…, postgres://… or
// libpq's key=value form).
std::unique_ptr<HistoryStore> open_postgres_history(const std::string& url, std::string& error,
                                                    const MigrationProgress& progress = {});

}  // namespace korvalo
