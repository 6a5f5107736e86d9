#include "cli/console.h"

#include <fcntl.h>
#include <io.h>
#include <windows.h>
#include <shellapi.h>

#include <algorithm>
#include <cstdlib>

namespace korvalo::cli {

namespace {

std::atomic<bool>* interrupt_flag = nullptr;
UINT console_code_page = 0;

BOOL WINAPI on_console_event(DWORD event) {
  if (interrupt_flag == nullptr) return FALSE;
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
      interrupt_flag->store(true);
      return TRUE;
    default:
      return FALSE;
  }
}

// The console window outlives the program: it gets its own code page back.
void give_back_code_page() {
  if (console_code_page != 0) SetConsoleOutputCP(console_code_page);
}

std::string utf8(const wchar_t* text) {
  const int length = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  if (length <= 1) return {};
  std::string out(static_cast<std::size_t>(length), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), length, nullptr, nullptr);
  out.pop_back();  // the NUL
  return out;
}

}  // namespace

std::vector<std::string> start_console(int argc, char** argv) {
  // Line ends are the program's to write: a CSV's CRLF stays CRLF, an LF
  // stays LF, and standard input is read as the bytes it holds.
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stdin), _O_BINARY);
  console_code_page = GetConsoleOutputCP();
  if (console_code_page != 0 && console_code_page != CP_UTF8 && SetConsoleOutputCP(CP_UTF8)) {
    std::atexit(give_back_code_page);
  } else {
    console_code_page = 0;
  }

  // argv holds the arguments in the ANSI code page, which cannot say every
  // name; the wide command line can.
  int count = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (wide == nullptr) return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
  std::vector<std::string> arguments;
  for (int i = 1; i < count; ++i) arguments.push_back(utf8(wide[i]));
  LocalFree(wide);
  return arguments;
}

void catch_interrupt(std::atomic<bool>& flag) {
  interrupt_flag = &flag;
  SetConsoleCtrlHandler(on_console_event, TRUE);
}

bool is_terminal(std::FILE* stream) { return _isatty(_fileno(stream)) != 0; }

bool write_standard_output(std::string_view bytes) {
  std::fflush(stdout);
  std::size_t done = 0;
  while (done < bytes.size()) {
    const std::size_t chunk = std::min<std::size_t>(bytes.size() - done, 1u << 30);
    const int n = _write(_fileno(stdout), bytes.data() + done, static_cast<unsigned>(chunk));
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace korvalo::cli
