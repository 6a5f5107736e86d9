/*
 * Gives the POSIX side of the console. Arguments pass through as given, SIGINT and SIGTERM set the
 * shared flag, and standard output is written with write(2) until every byte is out.
 */
#include "cli/console.h"

#include <unistd.h>

#include <cerrno>
#include <csignal>

namespace korvalo::cli {

namespace {

std::atomic<bool>* interrupt_flag = nullptr;

extern "C" void on_interrupt(int) {
  if (interrupt_flag != nullptr) interrupt_flag->store(true);
}

}  // namespace

std::vector<std::string> start_console(int argc, char** argv) {
  // Skips the program's name; when argc is 0 the range is empty.
  return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
}

void catch_interrupt(std::atomic<bool>& flag) {
  interrupt_flag = &flag;
  struct sigaction action {};
  action.sa_handler = on_interrupt;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

bool is_terminal(std::FILE* stream) { return ::isatty(::fileno(stream)) != 0; }

bool write_standard_output(std::string_view bytes) {
  std::fflush(stdout);
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(STDOUT_FILENO, bytes.data() + done, bytes.size() - done);
    // A write interrupted by a signal such as Ctrl-C is retried rather than ending the output.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace korvalo::cli
