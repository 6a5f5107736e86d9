#include "history/process_name.h"

#include <windows.h>

namespace korvalo {

std::string host_and_process() {
  // The NetBIOS name in the ANSI code page would lose letters; the UTF-8 of
  // the wide one does not.
  wchar_t wide[MAX_COMPUTERNAME_LENGTH + 1] = {};
  DWORD length = MAX_COMPUTERNAME_LENGTH + 1;
  std::string host;
  if (GetComputerNameW(wide, &length) && length > 0) {
    const int bytes = WideCharToMultiByte(CP_UTF8, 0, wide, static_cast<int>(length), nullptr, 0, nullptr, nullptr);
    host.resize(static_cast<std::size_t>(bytes));
    WideCharToMultiByte(CP_UTF8, 0, wide, static_cast<int>(length), host.data(), bytes, nullptr, nullptr);
  }
  return host + ":" + std::to_string(static_cast<unsigned long>(GetCurrentProcessId()));
}

}  // namespace korvalo
