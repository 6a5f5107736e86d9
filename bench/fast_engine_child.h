#pragma once
// fast_engine as a child process for the benchmarks that need a local
// engine: started with the given page size, its host read from the first
// line it prints, and stopped by closing its standard input. host() is
// empty when it did not start.
//
// KORVALO_FAST_ENGINE_PATH names the fast_engine executable.

#include <sys/wait.h>
#include <unistd.h>

#include <cstddef>
#include <string>

#ifndef KORVALO_FAST_ENGINE_PATH
#error "KORVALO_FAST_ENGINE_PATH names the fast_engine executable"
#endif

namespace korvalo::bench {

class FastEngineChild {
public:
  explicit FastEngineChild(int page_kb) {
    int to_child[2], from_child[2];
    if (::pipe(to_child) != 0 || ::pipe(from_child) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(to_child[0], STDIN_FILENO);
      ::dup2(from_child[1], STDOUT_FILENO);
      ::close(to_child[1]);
      ::close(from_child[0]);
      const std::string kb = std::to_string(page_kb);
      ::execl(KORVALO_FAST_ENGINE_PATH, KORVALO_FAST_ENGINE_PATH, "--page-kb", kb.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(to_child[0]);
    ::close(from_child[1]);
    stdin_ = to_child[1];
    char line[64] = {};
    std::size_t got = 0;
    while (got + 1 < sizeof line) {
      const ssize_t n = ::read(from_child[0], line + got, 1);
      if (n <= 0 || line[got] == '\n') break;
      got += static_cast<std::size_t>(n);
    }
    ::close(from_child[0]);
    host_.assign(line, got);
  }
  ~FastEngineChild() {
    if (stdin_ != -1) ::close(stdin_);
    if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
  }
  FastEngineChild(const FastEngineChild&) = delete;
  FastEngineChild& operator=(const FastEngineChild&) = delete;

  const std::string& host() const { return host_; }

private:
  pid_t pid_ = -1;
  int stdin_ = -1;
  std::string host_;
};

}  // namespace korvalo::bench
