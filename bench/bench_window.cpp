// The main window at scale: 100,000 keywords pasted and imported, the
// program's resident memory with that many filled rows, scrolling while 50
// threads write cells, and the GUI thread's processor time while it waits.
// Scale100k takes one list through its whole life: import, every row filled
// from worker threads, export, with the program's peak resident memory over
// all of it; Fill100kRowsThroughThePool fills the rows from pool tasks.
//
// Run offscreen (QT_QPA_PLATFORM is set to "offscreen" unless given).

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QFileInfo>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTemporaryDir>

#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "ui/program_state.h"
#include "pool/thread_pool.h"
#include "ui/event_pumping.h"
#include "ui/main_window.h"
#include "ui/result_export.h"
#include "ui/run_control.h"
#include "ui/window_look.h"
#include "bench/process_memory.h"
#include "bench/window_bench_main.h"

namespace {

using namespace korvalo;

constexpr int kRows = 100000;

QString keyword_box_text(int rows) {
  QString text;
  for (int i = 1; i <= rows; ++i) text += QStringLiteral("关键词 %1 长尾搜索\r\n").arg(i);
  return text;
}

using bench::resident_megabytes;
using bench::status_megabytes;

// The highest resident memory since the last reset_peak_resident().
double peak_resident_megabytes() { return status_megabytes("VmHWM:"); }

void reset_peak_resident() { std::ofstream("/proc/self/clear_refs") << "5"; }

double seconds_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

double thread_cpu_milliseconds() {
  rusage usage{};
  getrusage(RUSAGE_THREAD, &usage);
  return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
}

// Paste 100,000 lines into the keyword box, then import them into the list.
void BM_PasteAndImport100k(benchmark::State& state) {
  ProgramState program;
  MainWindow window(program);
  window.show();
  const QString text = keyword_box_text(kRows);
  double paste_ms = 0, import_ms = 0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    set_box_text(window.keyword_box(), text);
    const auto t1 = std::chrono::steady_clock::now();
    window.import_keywords();
    QCoreApplication::processEvents();
    const auto t2 = std::chrono::steady_clock::now();
    paste_ms += std::chrono::duration<double, std::milli>(t1 - t0).count();
    import_ms += std::chrono::duration<double, std::milli>(t2 - t1).count();
  }
  if (window.single_site_table().row_count() != kRows) state.SkipWithError("wrong row count");
  state.counters["paste_ms"] = paste_ms / static_cast<double>(state.iterations());
  state.counters["import_ms"] = import_ms / static_cast<double>(state.iterations());
}
BENCHMARK(BM_PasteAndImport100k)->Unit(benchmark::kMillisecond)->Iterations(3);

// Resident memory of the whole program with 100,000 rows whose rank and
// landing cells are filled, as after a run.
void BM_ResidentMemory100kRows(benchmark::State& state) {
  ProgramState program;
  MainWindow window(program);
  window.show();
  set_box_text(window.keyword_box(), keyword_box_text(kRows));
  for (auto _ : state) {
    window.import_keywords();
    ResultTableModel& table = window.single_site_table();
    for (int row = 0; row < kRows; ++row) {
      table.set_cell(row, 2, std::to_string(row % 101));
      table.set_cell(row, 3, "http://www.example.com/landing/page-" + std::to_string(row) + ".html");
    }
    QCoreApplication::processEvents();
    table.flush_changes();
    window.single_site_view()->scrollToBottom();
    QCoreApplication::processEvents();
  }
  state.counters["rss_mb"] = resident_megabytes();
}
BENCHMARK(BM_ResidentMemory100kRows)->Unit(benchmark::kMillisecond)->Iterations(1);

// One scroll step of the list (scroll, deliver the pending changes, paint)
// while 50 threads write cells of random rows, each about 1000 times a second
// (far more than 50 queries ever write).
void BM_ScrollWhile50ThreadsWrite(benchmark::State& state) {
  ProgramState program;
  MainWindow window(program);
  window.show();
  set_box_text(window.keyword_box(), keyword_box_text(kRows));
  window.import_keywords();
  ResultTableModel& table = window.single_site_table();
  std::atomic<bool> writing{true};
  std::atomic<long> writes{0};
  std::vector<std::thread> writers;
  for (int t = 0; t < 50; ++t) {
    writers.emplace_back([&, t] {
      std::mt19937 random(static_cast<unsigned>(t));
      while (writing) {
        const int row = static_cast<int>(random() % kRows);
        table.set_cell(row, 2, std::to_string(row % 100));
        table.set_cell(row, 3, "http://www.example.com/" + std::to_string(row));
        ++writes;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    });
  }
  QCoreApplication::processEvents();
  QScrollBar* bar = window.single_site_view()->verticalScrollBar();
  if (bar->maximum() < kRows / 2) state.SkipWithError("the list did not lay out its rows");
  double worst_ms = 0;
  int step = 0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    bar->setValue((step++ * 997) % std::max(1, bar->maximum()));
    QCoreApplication::processEvents();
    window.single_site_view()->viewport()->repaint();
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    worst_ms = std::max(worst_ms, ms);
  }
  writing = false;
  for (auto& writer : writers) writer.join();
  state.counters["worst_step_ms"] = worst_ms;
  state.counters["cell_writes"] = static_cast<double>(writes.load());
}
BENCHMARK(BM_ScrollWhile50ThreadsWrite)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(300);

// Processor time the GUI thread spends in one second of delay_pumping: it
// sleeps in the event dispatcher rather than spinning.
void BM_GuiThreadCpuDuringWait(benchmark::State& state) {
  ProgramState program;
  MainWindow window(program);
  window.show();
  double cpu_ms = 0;
  for (auto _ : state) {
    const double before = thread_cpu_milliseconds();
    window.run_control().delay_pumping(1000);
    cpu_ms += thread_cpu_milliseconds() - before;
  }
  state.counters["gui_cpu_ms_per_s"] = cpu_ms / static_cast<double>(state.iterations());
}
BENCHMARK(BM_GuiThreadCpuDuringWait)->Unit(benchmark::kMillisecond)->Iterations(2);

// Writes every row's rank and landing cells as a rank task does: through the
// task control, so that a stopped task writes nothing.
void write_row_cells(ResultTableModel& table, int row_number, TaskControl& control) {
  const int at = row_number - 1;
  control.run_if_running([&] { table.set_cell(at, 2, std::to_string(row_number % 101)); });
  control.run_if_running([&] {
    table.set_cell(at, 3, "http://www.example.com/landing/page-" + std::to_string(row_number) + ".html");
  });
}

bool rows_filled(const ResultTableModel& table) {
  return table.cell(0, 2) == "1" && table.cell(kRows - 1, 3) == "http://www.example.com/landing/page-100000.html";
}

// One list of 100,000 keywords through its whole life in a fresh window:
// pasted and imported; every row's rank and landing cells written from 32
// worker threads while the GUI thread pumps events, until the list shows
// them all; exported through the export button's handler. Peak resident
// memory is the whole program's over the three steps.
void BM_Scale100kImportFillExport(benchmark::State& state) {
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("export.csv"));
  const QString text = keyword_box_text(kRows);
  double import_s = 0, fill_s = 0, export_s = 0;
  for (auto _ : state) {
    reset_peak_resident();
    ProgramState program;
    MainWindow window(program);
    window.show();
    window.message_boxes().set_standing_answer(Answer::ok);
    QCoreApplication::processEvents();

    auto t0 = std::chrono::steady_clock::now();
    set_box_text(window.keyword_box(), text);
    window.import_keywords();
    QCoreApplication::processEvents();
    import_s = seconds_since(t0);

    ResultTableModel& table = window.single_site_table();
    t0 = std::chrono::steady_clock::now();
    {
      constexpr int kWorkers = 32;
      TaskControl control;
      QtMessagePump pump;
      std::atomic<int> working{kWorkers};
      std::vector<std::thread> workers;
      for (int w = 0; w < kWorkers; ++w) {
        workers.emplace_back([&, w] {
          for (int row = 1 + w; row <= kRows; row += kWorkers) write_row_cells(table, row, control);
          working.fetch_sub(1);
          pump.wake();
        });
      }
      while (working.load() > 0) pump.pump_once();
      for (auto& worker : workers) worker.join();
    }
    table.flush_changes();
    QCoreApplication::processEvents();
    fill_s = seconds_since(t0);
    if (!rows_filled(table)) state.SkipWithError("rows were not filled");

    window.export_dialog().set_next_file_name(path);
    t0 = std::chrono::steady_clock::now();
    export_results(window);
    export_s = seconds_since(t0);
    if (QFileInfo(path).size() < kRows * 40) state.SkipWithError("the export was not written");
  }
  state.counters["import_s"] = import_s;
  state.counters["fill_s"] = fill_s;
  state.counters["export_s"] = export_s;
  state.counters["peak_rss_mb"] = peak_resident_megabytes();
}
BENCHMARK(BM_Scale100kImportFillExport)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

// The same fill, each row by a task of its own on the worker pool (32
// threads, one thread per task, as a run hands them out with no interval):
// the list's figure above plus the making of 100,000 threads.
void BM_Fill100kRowsThroughThePool(benchmark::State& state) {
  ProgramState program;
  MainWindow window(program);
  window.show();
  set_box_text(window.keyword_box(), keyword_box_text(kRows));
  window.import_keywords();
  ResultTableModel& table = window.single_site_table();
  double fill_s = 0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    {
      QtMessagePump pump;
      ThreadPool pool(&pump);
      pool.reset(32);
      std::atomic<int> done{0};
      for (int row = 1; row <= kRows; ++row) {
        pool.add_task(
            [&table, &done](int r, TaskControl& control) {
              write_row_cells(table, r, control);
              done.fetch_add(1);
            },
            row);
      }
      while (done.load() < kRows) pump.pump_once();
      pool.shut_down();
    }
    table.flush_changes();
    QCoreApplication::processEvents();
    fill_s = seconds_since(t0);
  }
  if (!rows_filled(table)) state.SkipWithError("rows were not filled");
  state.counters["fill_s"] = fill_s;
  state.counters["us_per_task"] = fill_s * 1e6 / kRows;
}
BENCHMARK(BM_Fill100kRowsThroughThePool)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace

int main(int argc, char** argv) { return run_window_benchmarks(argc, argv); }
