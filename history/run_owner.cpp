/*
 * Builds and judges the owners of runs being asked. A new owner pairs this machine's name and
 * process id with a token. A run counts as abandoned once its lease runs out, or once its process
 * is gone from this machine.
 */
#include "history/run_owner.h"

#include <cstdio>
#include <random>

namespace korvalo {

RunOwner new_run_owner() {
  RunOwner owner;
  owner.host = machine_name();
  owner.pid = this_process_id();
  std::random_device random;
  char token[40];
  // Two random 32-bit draws as 16 hex digits, then the process id, e.g. "0a1b2c3d4e5f6071-4242".
  std::snprintf(token, sizeof token, "%08x%08x-%lld", static_cast<unsigned>(random()), static_cast<unsigned>(random()),
                static_cast<long long>(owner.pid));
  owner.token = token;
  return owner;
}

bool owner_gone(const RunOwner& owner, std::int64_t lease_left) {
  if (lease_left <= 0) return true;
  // While a lease still runs, only a process on this machine can be checked; pid 0, the queue's
  // workers, is then never gone.
  return owner.pid > 0 && owner.host == machine_name() && !process_exists(owner.pid);
}

std::string owner_text(const RunOwner& owner) {
  if (owner.pid == 0) return "the queue's workers";
  return "process " + std::to_string(owner.pid) + " on " + (owner.host.empty() ? "an unnamed machine" : owner.host);
}

}  // namespace korvalo
