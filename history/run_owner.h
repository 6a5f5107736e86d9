#pragma once
// Who asks a run. Each run being asked has one owner, a process on a
// machine, kept in the history with a lease the owner renews while it asks
// (HistoryRecorder::hold). Another process may take the run only once its
// owner is gone: the lease ran out, or the owner was a process on this
// machine that no longer exists. A run of the queue is its workers' for as
// long as it has jobs.

#include <cstdint>
#include <optional>
#include <string>

namespace korvalo {

struct RunOwner {
  std::string host;      // the machine's name
  std::int64_t pid = 0;  // the process; 0: the queue's workers
  std::string token;     // this owner's own: a process id is given again once it ends, a token never
};

// How long an owner's lease lasts, and how often it is renewed meanwhile.
inline constexpr int kRunLeaseSeconds = 60;
inline constexpr int kRunLeaseRenewSeconds = 15;

// An owner for a run this process is about to ask: this machine, this
// process, a new token.
RunOwner new_run_owner();

// This machine's name ("" when it has none).
std::string machine_name();
// This process's id.
std::int64_t this_process_id();
// Whether a process of that id exists on this machine (one of another user
// counts).
bool process_exists(std::int64_t pid);

// Whether the owner of a run is gone, its lease ending `lease_left` seconds
// from now (0 or less: ran out).
bool owner_gone(const RunOwner& owner, std::int64_t lease_left);

// The owner as a message names it: "process 4242 on host-a", or "the
// queue's workers".
std::string owner_text(const RunOwner& owner);

// Whether a take of a run succeeded, or who holds it.
struct RunTake {
  bool taken = false;
  std::optional<RunOwner> holder;  // when not taken and the store answered
};

}  // namespace korvalo
