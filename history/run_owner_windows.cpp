/*
 * Answers the owner questions on Windows through the computer name, the process id and a limited
 * query handle to the process.
 */
#include "history/run_owner.h"

#include <windows.h>

namespace korvalo {

std::string machine_name() {
  char host[MAX_COMPUTERNAME_LENGTH + 1] = {};
  // `size` goes in as the buffer's length and comes back as the name's length without its
  // terminator, which the string then copies.
  DWORD size = sizeof host;
  if (!GetComputerNameA(host, &size)) return {};
  return std::string(host, size);
}

std::int64_t this_process_id() { return static_cast<std::int64_t>(GetCurrentProcessId()); }

bool process_exists(std::int64_t pid) {
  if (pid <= 0 || pid > 0xFFFFFFFFLL) return false;
  HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid));
  // Access denied still means a process of that id exists.
  if (process == nullptr) return GetLastError() == ERROR_ACCESS_DENIED;
  DWORD code = 0;
  // A handle can still open for a process that has ended; only the STILL_ACTIVE exit code counts
  // as running.
  const bool running = GetExitCodeProcess(process, &code) && code == STILL_ACTIVE;
  CloseHandle(process);
  return running;
}

}  // namespace korvalo
