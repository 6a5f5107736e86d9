/*
 * Answers the owner questions on POSIX systems through gethostname, getpid and kill.
 */
#include "history/run_owner.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>

namespace korvalo {

std::string machine_name() {
  char host[256] = {};
  // One byte is held back, so the name stays terminated even when cut short.
  if (::gethostname(host, sizeof host - 1) != 0) return {};
  return host;
}

std::int64_t this_process_id() { return static_cast<std::int64_t>(::getpid()); }

bool process_exists(std::int64_t pid) {
  if (pid <= 0 || pid != static_cast<pid_t>(pid)) return false;
  // Signal 0 only probes; EPERM means the process exists under another user.
  return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

}  // namespace korvalo
