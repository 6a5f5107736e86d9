#include "tests/support/postgres_server.h"

// The Windows tests run under Wine on the Linux machine, where a server of
// its own cannot be started from a Windows program: the PostgreSQL history
// is tested by the Linux build, and these tests say so.
namespace korvalo::test {

PostgresServer::PostgresServer()
    : problem_("no PostgreSQL server is started by the Windows tests; the Linux tests cover it") {}

PostgresServer::~PostgresServer() = default;

std::string PostgresServer::url(const std::string&) const { return {}; }
bool PostgresServer::create_database(const std::string&) { return false; }
bool PostgresServer::restart() { return false; }
bool PostgresServer::stop() { return false; }
bool PostgresServer::start() { return false; }
int PostgresServer::run_as_owner(const std::vector<std::string>&) const { return -1; }

}  // namespace korvalo::test
