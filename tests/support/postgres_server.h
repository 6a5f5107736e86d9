#pragma once
// A throw-away PostgreSQL server for tests: `initdb` into a temporary
// folder, the server listening only on a Unix socket in that folder, stopped
// and removed with the object. The server binaries are looked for in
// /usr/lib/postgresql/*/bin (Debian's place), then on PATH. Run as root, the
// server runs as an unprivileged user (postgres when there is one, else
// nobody) that owns the folder.
//
//   test::PostgresServer server;
//   if (!server.running()) GTEST_SKIP() << server.problem();
//   ... open server.url() ...

#include <string>
#include <vector>

namespace korvalo::test {

class PostgresServer {
public:
  PostgresServer();
  ~PostgresServer();
  PostgresServer(const PostgresServer&) = delete;
  PostgresServer& operator=(const PostgresServer&) = delete;

  bool running() const { return running_; }
  // Why the server is not running ("" when it is).
  const std::string& problem() const { return problem_; }

  // postgresql:// URL of database `database` (created by create_database, or
  // "postgres", which is always there).
  std::string url(const std::string& database = "postgres") const;
  bool create_database(const std::string& database);

  // Stops the server (connections are cut) and starts it again.
  bool restart();
  bool stop();
  bool start();

private:
  int run_as_owner(const std::vector<std::string>& command) const;

  std::string bin_;
  std::string folder_;
  std::string data_;
  int uid_ = -1;
  int gid_ = -1;
  bool running_ = false;
  std::string problem_;
};

}  // namespace korvalo::test
