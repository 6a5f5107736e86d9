// The export of a full single-site list: 100,000 rows with their rank and
// landing cells filled, from the window's own table, through the export
// button's handler (the save dialog answered by its seam) to the file.
//
// Run offscreen (QT_QPA_PLATFORM is set to "offscreen" unless given).

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "ui/program_state.h"
#include "ui/main_window.h"
#include "ui/qt_text.h"
#include "ui/result_export.h"
#include "ui/window_look.h"
#include "bench/window_bench_main.h"

namespace {

using namespace korvalo;

constexpr int kRows = 100000;

void fill_single_site_list(MainWindow& window) {
  std::vector<Text> keywords;
  keywords.reserve(kRows);
  const Text word = to_text(QStringLiteral("关键词长尾搜索"));
  for (int i = 1; i <= kRows; ++i) keywords.push_back(word + " " + std::to_string(i));
  ResultTableModel& table = window.single_site_table();
  table.clear_rows();
  table.append_keyword_rows(std::move(keywords));
  for (int row = 0; row < kRows; ++row) {
    if (row % 3 == 2) {
      table.set_cell(row, 2, "-");
      table.set_cell(row, 3, " ");
    } else {
      table.set_cell(row, 2, std::to_string(row % 101));
      table.set_cell(row, 3, "http://www.example.com/landing/page-" + std::to_string(row) + ".html?from=rank");
    }
  }
  table.flush_changes();
}

// One click's work: dialog (answered), build, one write, the message (answered).
void BM_ExportSingleSite100k(benchmark::State& state) {
  ProgramState program;
  MainWindow window(program);
  window.message_boxes().set_standing_answer(Answer::ok);
  fill_single_site_list(window);
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("export.csv"));
  double worst_ms = 0;
  for (auto _ : state) {
    window.export_dialog().set_next_file_name(path);
    const auto t0 = std::chrono::steady_clock::now();
    export_results(window);
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    worst_ms = std::max(worst_ms, ms);
  }
  const qint64 bytes = QFileInfo(path).size();
  if (bytes < kRows * 40) state.SkipWithError("the file was not written");
  if (window.message_boxes().answered_texts().size() != static_cast<qsizetype>(state.iterations())) {
    state.SkipWithError("an export did not succeed");
  }
  state.counters["worst_ms"] = worst_ms;
  state.counters["file_mb"] = static_cast<double>(bytes) / (1024.0 * 1024.0);
}
BENCHMARK(BM_ExportSingleSite100k)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

}  // namespace

int main(int argc, char** argv) { return run_window_benchmarks(argc, argv); }
