/*
 * Starts a throw-away PostgreSQL server for a test and tears it down with the object. The
 * constructor finds the server binaries, makes a temporary folder, runs initdb and then start(),
 * and stops at the first failure, leaving the reason in problem_. Every tool runs through
 * run_as_owner, which forks, appends its output to tool.log in the folder and, when the process is
 * root, drops to the user chosen in the constructor. Clients reach the server only through the
 * Unix socket in that folder, which url() names.
 */
#include "tests/support/postgres_server.h"

#include <fcntl.h>
#include <glob.h>
#include <grp.h>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include <libpq-fe.h>

namespace korvalo::test {

namespace {

namespace fs = std::filesystem;

// The folder holding initdb and pg_ctl: Debian's newest, else PATH's.
std::string server_bin() {
  glob_t found{};
  std::vector<std::string> folders;
  if (::glob("/usr/lib/postgresql/*/bin/pg_ctl", 0, nullptr, &found) == 0) {
    for (std::size_t i = 0; i < found.gl_pathc; ++i) folders.push_back(fs::path(found.gl_pathv[i]).parent_path());
  }
  ::globfree(&found);
  // Sorts numerically by the version folder two levels up, so /usr/lib/postgresql/9/bin comes
  // before /usr/lib/postgresql/16/bin; a plain string sort would put "9" last.
  std::sort(folders.begin(), folders.end(), [](const std::string& a, const std::string& b) {
    return std::atoi(fs::path(a).parent_path().filename().c_str()) < std::atoi(fs::path(b).parent_path().filename().c_str());
  });
  // Walks from the highest version down and takes the first folder that also has initdb and
  // postgres.
  for (auto it = folders.rbegin(); it != folders.rend(); ++it) {
    if (fs::exists(*it + "/initdb") && fs::exists(*it + "/postgres")) return *it;
  }
  const char* path = std::getenv("PATH");
  std::string paths = path ? path : "";
  // The `<=` bound visits a trailing empty entry, and find's npos is clamped to the length. For
  // "a::b" the entries are "a", "" and "b"; empty entries are skipped, so an unset PATH yields an
  // empty result.
  for (std::size_t at = 0; at <= paths.size();) {
    const std::size_t end = std::min(paths.find(':', at), paths.size());
    const std::string dir = paths.substr(at, end - at);
    if (!dir.empty() && ::access((dir + "/initdb").c_str(), X_OK) == 0 && ::access((dir + "/pg_ctl").c_str(), X_OK) == 0) {
      return dir;
    }
    at = end + 1;
  }
  return {};
}

}  // namespace

PostgresServer::PostgresServer() {
  bin_ = server_bin();
  if (bin_.empty()) {
    problem_ = "no PostgreSQL server binaries (initdb, pg_ctl) in /usr/lib/postgresql/*/bin or on PATH";
    return;
  }
  // mkdtemp rewrites the XXXXXX in place, so the name must be a writable array and not a string
  // literal.
  char name[] = "/tmp/korvalo-pg-XXXXXX";
  if (!::mkdtemp(name)) {
    problem_ = "cannot make a temporary folder";
    return;
  }
  folder_ = name;
  data_ = folder_ + "/data";
  // PostgreSQL refuses to run as root, so the folder is handed to an unprivileged user, who can
  // then create the data folder inside it.
  if (::geteuid() == 0) {
    const passwd* user = ::getpwnam("postgres");
    if (!user) user = ::getpwnam("nobody");
    if (!user) {
      problem_ = "running as root and neither user postgres nor nobody exists";
      return;
    }
    uid_ = static_cast<int>(user->pw_uid);
    gid_ = static_cast<int>(user->pw_gid);
    if (::chown(folder_.c_str(), static_cast<uid_t>(uid_), static_cast<gid_t>(gid_)) != 0) {
      problem_ = "cannot hand " + folder_ + " to the server's user";
      return;
    }
  }
  // Trust authentication for the superuser korvalo lets url() connect without a password.
  if (run_as_owner({bin_ + "/initdb", "-D", data_, "-U", "korvalo", "-A", "trust", "-E", "UTF8", "--locale=C",
                    "--no-sync", "--no-instructions"}) != 0) {
    problem_ = "initdb failed (" + bin_ + "); see " + folder_ + "/log";
    return;
  }
  if (!start()) {
    problem_ = "the server did not start; see " + folder_ + "/log";
    return;
  }
}

PostgresServer::~PostgresServer() {
  if (running_) run_as_owner({bin_ + "/pg_ctl", "-D", data_, "-m", "immediate", "-w", "stop"});
  // After a failure the folder is kept so its logs can still be read.
  if (!folder_.empty() && problem_.empty()) {
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
  }
}

std::string PostgresServer::url(const std::string& database) const {
  return "postgresql://korvalo@/" + database + "?host=" + folder_;
}

bool PostgresServer::create_database(const std::string& database) {
  // PQconnectdb returns a connection object even when connecting fails, so PQfinish runs on both
  // paths.
  PGconn* conn = PQconnectdb(url().c_str());
  bool ok = PQstatus(conn) == CONNECTION_OK;
  if (ok) {
    // The name is the test's own, plain letters.
    PGresult* r = PQexec(conn, ("CREATE DATABASE " + database).c_str());
    ok = PQresultStatus(r) == PGRES_COMMAND_OK;
    PQclear(r);
  }
  PQfinish(conn);
  return ok;
}

bool PostgresServer::start() {
  // -k puts the socket in the folder and an empty listen_addresses opens no TCP port; -w waits up
  // to 60 seconds for the server to be ready.
  running_ = run_as_owner({bin_ + "/pg_ctl", "-D", data_, "-l", folder_ + "/log", "-w", "-t", "60", "-o",
                           "-k " + folder_ + " -c listen_addresses= -c fsync=off -c max_connections=50", "start"}) == 0;
  return running_;
}

bool PostgresServer::stop() {
  // running_ stays true if the stop fails, so the destructor still tries an immediate stop.
  const bool stopped = run_as_owner({bin_ + "/pg_ctl", "-D", data_, "-m", "fast", "-w", "stop"}) == 0;
  if (stopped) running_ = false;
  return stopped;
}

bool PostgresServer::restart() { return stop() && start(); }

int PostgresServer::run_as_owner(const std::vector<std::string>& command) const {
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int log = ::open((folder_ + "/tool.log").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    if (log >= 0) {
      ::dup2(log, 1);
      ::dup2(log, 2);
    }
    // setgroups and setgid must come before setuid, because the lowered user can no longer change
    // groups; 126 marks a failed drop or chdir and 127 a failed execv.
    if (uid_ >= 0) {
      if (::setgroups(0, nullptr) != 0 || ::setgid(static_cast<gid_t>(gid_)) != 0 ||
          ::setuid(static_cast<uid_t>(uid_)) != 0) {
        ::_exit(126);
      }
    }
    if (::chdir(folder_.c_str()) != 0) ::_exit(126);
    std::vector<char*> argv;
    // execv takes non-const pointers; the strings stay alive because `command` outlives the call.
    for (const std::string& part : command) argv.push_back(const_cast<char*>(part.c_str()));
    argv.push_back(nullptr);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  int status = 0;
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid) return -1;
  // Returns the tool's exit code, or -1 when fork or waitpid fails or the child ended by a signal.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace korvalo::test
