/*
 * Joins this machine's host name and this process's id as "host:pid", using POSIX calls.
 */
#include "history/process_name.h"

#include <unistd.h>

namespace korvalo {

std::string host_and_process() {
  char host[256] = {};
  ::gethostname(host, sizeof host - 1);
  return std::string(host) + ":" + std::to_string(static_cast<long>(::getpid()));
}

}  // namespace korvalo
