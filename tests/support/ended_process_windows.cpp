/*
 * Gets the id of a process that has ended by starting cmd.exe with "/c exit 0" and no window,
 * waiting for it to finish, and returning its id. If the process cannot be started it returns 0.
 */
#include "tests/support/ended_process.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <string>

namespace korvalo::test {

std::int64_t ended_process_id() {
  wchar_t system[MAX_PATH] = {};
  // The full system directory path makes sure the system's own cmd.exe is the one started.
  GetSystemDirectoryW(system, MAX_PATH);
  std::wstring command = L"\"" + std::wstring(system) + L"\\cmd.exe\" /c exit 0";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  // CreateProcessW may write into its command line, so a mutable buffer is passed rather than a
  // literal.
  if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr,
                      nullptr, &startup, &process))
    return 0;
  WaitForSingleObject(process.hProcess, INFINITE);
  const auto id = static_cast<std::int64_t>(process.dwProcessId);
  // Both handles are closed once the id is read, so nothing keeps the ended process object alive.
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return id;
}

}  // namespace korvalo::test
