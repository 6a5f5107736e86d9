#include "history/history.h"
#include "history/postgres_store.h"

namespace korvalo {

std::unique_ptr<HistoryStore> open_history(const std::string& path_or_url, std::string& error,
                                           const MigrationProgress& progress) {
  if (is_postgres_url(path_or_url)) return open_postgres_history(path_or_url, error, progress);
  return open_sqlite_history(path_or_url, error, progress);
}

}  // namespace korvalo
