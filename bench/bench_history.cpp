// The rank history: what keeping a run costs it, and how fast a keyword's
// trend comes back from a long history.
//
//   BM_Record100000Rows   a run of 100,000 keywords begun in a fresh file,
//                         every row handed to the recorder as a task would,
//                         then the recorder's end (everything written) and
//                         the run finished: what the history adds to a run
//   BM_Trend1000Runs      one keyword's trend over 1,000 runs of 1,000
//                         keywords each

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "history/history.h"
#include "history/recorder.h"
#include "run/result_table.h"

namespace {

using namespace korvalo;
namespace fs = std::filesystem;

fs::path bench_folder(const std::string& name) {
  const fs::path folder = fs::temp_directory_path() / ("korvalo-bench-history-" + std::to_string(::getpid()) + name);
  fs::remove_all(folder);
  fs::create_directories(folder);
  return folder;
}

std::vector<Text> keywords(int count) {
  std::vector<Text> list;
  list.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) list.push_back("keyword " + std::to_string(i));
  return list;
}

RunSettings settings() {
  RunSettings s;
  s.sites = {"www.site7.example"};
  s.engine = "https://www.baidu.com";
  return s;
}

void BM_Record100000Rows(benchmark::State& state) {
  constexpr int kRows = 100000;
  const std::vector<Text> list = keywords(kRows);
  ResultTable table(list, 4);
  for (int row = 0; row < kRows; ++row) {
    table.set_cell(row, 2, row % 3 ? std::to_string(row % 100 + 1) : "-");
    table.set_cell(row, 3, row % 3 ? "http://www.site7.example/page" + std::to_string(row) : " ");
  }
  const fs::path folder = bench_folder("record");
  int round = 0;
  for (auto _ : state) {
    std::string error;
    auto store = open_sqlite_history((folder / ("h" + std::to_string(round++) + ".db")).string(), error);
    if (!store) return state.SkipWithError(error.c_str());
    const auto run = store->begin_run(settings(), list, error);
    {
      HistoryRecorder recorder(*store, *run, table, RunMode::single_site, 1);
      for (int row = 0; row < kRows; ++row) recorder.row_finished(row);
    }
    store->finish_run(*run, error);
  }
  state.counters["rows"] = kRows;
  fs::remove_all(folder);
}
BENCHMARK(BM_Record100000Rows)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_Trend1000Runs(benchmark::State& state) {
  constexpr int kRuns = 1000;
  constexpr int kKeywords = 1000;
  const fs::path folder = bench_folder("trend");
  std::string error;
  auto store = open_sqlite_history((folder / "h.db").string(), error);
  if (!store) return state.SkipWithError(error.c_str());
  const std::vector<Text> list = keywords(kKeywords);
  for (int r = 0; r < kRuns; ++r) {
    const auto run = store->begin_run(settings(), list, error);
    std::vector<RowAnswer> answers(kKeywords);
    for (int row = 0; row < kKeywords; ++row) {
      RowAnswer& a = answers[static_cast<std::size_t>(row)];
      a.row = row;
      a.kind = AnswerRecord::ranked;
      a.rank_cell = std::to_string((row + r) % 100 + 1);
      a.landing = "http://www.site7.example/page";
      a.asked_at = "2026-01-01T00:00:00Z";
    }
    store->record(*run, answers, error);
    store->finish_run(*run, error);
  }
  std::size_t points = 0;
  for (auto _ : state) {
    points = store->trend("keyword 500", std::nullopt, "", error).size();
    benchmark::DoNotOptimize(points);
  }
  state.counters["points"] = static_cast<double>(points);
  store.reset();
  fs::remove_all(folder);
}
BENCHMARK(BM_Trend1000Runs)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
