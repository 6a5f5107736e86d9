#pragma once
// One run of korvalo-cli in a child process, its standard streams on files
// in a folder of the test. KORVALO_CLI_PATH is the program, set by the
// test's build.

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

namespace korvalo::test {

inline std::string read_all(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// "k1\n" to "k<count>\n": a keyword list of that many lines.
inline std::string keyword_list(int count) {
  std::string list;
  for (int i = 1; i <= count; ++i) list += "k" + std::to_string(i) + "\n";
  return list;
}

inline void write_all(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

struct Outcome {
  int status = -1;  // exit code, or -1 when it did not exit normally
  std::string out;
  std::string err;
};

class CliProcess {
public:
  // `program` is the command that runs korvalo-cli: the program built here
  // unless it names another (a runner and its program, for instance).
  CliProcess(const std::filesystem::path& folder, const std::vector<std::string>& args, const std::string& input = "",
             const std::vector<std::string>& program = {KORVALO_CLI_PATH})
      : out_(folder / "stdout"), err_(folder / "stderr") {
    const std::filesystem::path in = folder / "stdin";
    write_all(in, input);
    pid_ = ::fork();
    if (pid_ == 0) {
      const int in_fd = ::open(in.c_str(), O_RDONLY);
      const int out_fd = ::open(out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      const int err_fd = ::open(err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (in_fd < 0 || out_fd < 0 || err_fd < 0) ::_exit(126);
      ::dup2(in_fd, 0);
      ::dup2(out_fd, 1);
      ::dup2(err_fd, 2);
      ::unsetenv("KORVALO_ENGINE_HOST");
      std::vector<char*> argv;
      for (const auto& p : program) argv.push_back(const_cast<char*>(p.c_str()));
      for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
  }
  ~CliProcess() {
    if (pid_ > 0 && !waited_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  CliProcess(const CliProcess&) = delete;
  CliProcess& operator=(const CliProcess&) = delete;

  void signal(int number) { ::kill(pid_, number); }
  pid_t pid() const { return pid_; }

  Outcome wait() {
    int status = 0;
    ::waitpid(pid_, &status, 0);
    waited_ = true;
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, read_all(out_), read_all(err_)};
  }

  // As wait(), but a process still running after `limit` is killed: its
  // outcome says so in `err`. For a limit that only tells a hang from a busy
  // machine.
  Outcome wait(std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    int status = 0;
    while (::waitpid(pid_, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > deadline) {
        ::kill(pid_, SIGKILL);
        Outcome hung = wait();
        hung.err += "\n[still running after " + std::to_string(limit.count()) + " s: killed]";
        return hung;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    waited_ = true;
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, read_all(out_), read_all(err_)};
  }

private:
  std::filesystem::path out_, err_;
  pid_t pid_ = -1;
  bool waited_ = false;
};

}  // namespace korvalo::test
