// The whole batch: korvalo-cli over 5,000 keywords with 32 threads, no
// interval and no landing pages, against a local engine (fast_engine) that
// answers every search with the same 300 KB result page. Beside it, in the
// same run and against the same engine, the floor: curl fetching the same
// 5,000 addresses 32 at a time (--parallel) into /dev/null.
//
// Both run as child processes; their wall time and processor time (user +
// system, all threads) are taken from wait4. Each side runs twice, taking
// turns, and the better figure of each counts, so that a passing load on the
// machine weighs less. The ratios are printed as wall_x_curl and
// cpu_x_curl.

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "bench/fast_engine_child.h"
#include "query/page_fetch.h"
#include "text/text.h"

#ifndef KORVALO_CLI_PATH
#error "KORVALO_CLI_PATH names the korvalo-cli executable"
#endif

namespace {

namespace fs = std::filesystem;
using namespace korvalo;

constexpr int kKeywords = 5000;
constexpr int kThreads = 32;
constexpr int kPageKb = 300;
constexpr int kRounds = 2;
// The page ranks www.site37.example/ at 37.
const char* const kSite = "www.site37.example/";

struct ChildRun {
  int status = -1;
  double wall_s = 0;
  double cpu_s = 0;
};

// Runs `args` with standard output and error sent to `out_path` and
// standard input from /dev/null; waits for it.
ChildRun run_child(const std::vector<std::string>& args, const std::string& out_path) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const auto t0 = std::chrono::steady_clock::now();
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int in = ::open("/dev/null", O_RDONLY);
    const int out = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(in, STDIN_FILENO);
    ::dup2(out, STDOUT_FILENO);
    ::dup2(out, STDERR_FILENO);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  ChildRun run;
  rusage usage{};
  int status = 0;
  if (pid > 0 && ::wait4(pid, &status, 0, &usage) == pid) {
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    run.cpu_s = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  }
  run.wall_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  return run;
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Rows of the CSV whose rank cell is 37.
int rows_ranked_37(const std::string& csv) {
  int rows = 0;
  std::istringstream lines(csv);
  std::string line;
  while (std::getline(lines, line)) {
    std::vector<std::string> cells;
    std::stringstream cellstream(line);
    std::string cell;
    while (std::getline(cellstream, cell, ',')) cells.push_back(cell);
    rows += cells.size() >= 3 && cells[2] == "37";
  }
  return rows;
}

void BM_WholeBatchAgainstCurl(benchmark::State& state) {
  const fs::path dir = fs::temp_directory_path() / ("korvalo-bench-batch-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  bench::FastEngineChild engine(kPageKb);
  if (engine.host().empty()) {
    state.SkipWithError("fast_engine did not start");
    return;
  }

  // The keywords, and the same addresses for curl.
  {
    std::ofstream keywords(dir / "keywords.txt", std::ios::binary);
    std::ofstream config(dir / "curl.cfg", std::ios::binary);
    for (int n = 1; n <= kKeywords; ++n) {
      const std::string keyword = "\xE5\x85\xB3\xE9\x94\xAE\xE8\xAF\x8D " + std::to_string(n) + " seo";  // 关键词 N seo
      keywords << keyword << "\n";
      config << "url = \"" << search_address(utf8_to_ansi(keyword), engine.host()) << "\"\noutput = \"/dev/null\"\n";
    }
  }
  const std::vector<std::string> curl = {"/usr/bin/curl", "--parallel", "--parallel-max", std::to_string(kThreads),
                                         "--silent", "--show-error", "--fail", "--config", (dir / "curl.cfg").string()};
  const std::vector<std::string> cli = {KORVALO_CLI_PATH, "--site", kSite, "--threads", std::to_string(kThreads),
                                        "--interval", "0", "--no-landing", "--engine", engine.host(),
                                        "--encoding", "utf-8", "--output", (dir / "ranks.csv").string(),
                                        (dir / "keywords.txt").string()};

  ChildRun best_curl{0, 1e9, 1e9}, best_cli{0, 1e9, 1e9};
  for (auto _ : state) {
    for (int round = 0; round < kRounds; ++round) {
      const ChildRun c = run_child(curl, (dir / "curl.log").string());
      if (c.status != 0) {
        state.SkipWithError(("curl failed: " + read_file(dir / "curl.log")).c_str());
        break;
      }
      best_curl.wall_s = std::min(best_curl.wall_s, c.wall_s);
      best_curl.cpu_s = std::min(best_curl.cpu_s, c.cpu_s);

      fs::remove(dir / "ranks.csv");
      const ChildRun k = run_child(cli, (dir / "cli.log").string());
      const int ranked = rows_ranked_37(read_file(dir / "ranks.csv"));
      if (k.status != 0 || ranked != kKeywords) {
        state.SkipWithError(("korvalo-cli: exit " + std::to_string(k.status) + ", " + std::to_string(ranked) +
                             " rows ranked 37 of " + std::to_string(kKeywords))
                                .c_str());
        break;
      }
      best_cli.wall_s = std::min(best_cli.wall_s, k.wall_s);
      best_cli.cpu_s = std::min(best_cli.cpu_s, k.cpu_s);
    }
  }
  fs::remove_all(dir);

  state.counters["keywords"] = kKeywords;
  state.counters["curl_wall_s"] = best_curl.wall_s;
  state.counters["cli_wall_s"] = best_cli.wall_s;
  state.counters["wall_x_curl"] = best_cli.wall_s / best_curl.wall_s;
  state.counters["curl_cpu_us_kw"] = best_curl.cpu_s * 1e6 / kKeywords;
  state.counters["cli_cpu_us_kw"] = best_cli.cpu_s * 1e6 / kKeywords;
  state.counters["cpu_x_curl"] = best_cli.cpu_s / best_curl.cpu_s;
}
BENCHMARK(BM_WholeBatchAgainstCurl)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
