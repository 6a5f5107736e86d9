// A window left watching: one window session runs a 1,000-keyword list on a
// schedule, 100 times, against a local engine (fast_engine, a process of its
// own), recording every run into its history file as the program does. The
// program's resident memory after run 1 and after run 100 shows whether a
// window watching for weeks grows.
//
// The schedule is driven through its clock seam (every hour, the hour
// passing at once), and the window's waits are shortened; the runs
// themselves are the program's: pool, queries, table, history.
// BM_KeepAndLoad100kKeywords: the settings kept and read again with
// 100,000 keywords in the box.
//
// Run offscreen (QT_QPA_PLATFORM is set to "offscreen" unless given).

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTemporaryDir>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>

#include "bench/fast_engine_child.h"
#include "bench/process_memory.h"
#include "bench/window_bench_main.h"
#include "history/history.h"
#include "ui/main_window.h"
#include "ui/program_state.h"
#include "ui/run_control.h"
#include "ui/window_look.h"
#include "ui/window_memory.h"
#include "ui/window_watch.h"


namespace {

using namespace korvalo;

constexpr int kKeywords = 1000;
constexpr int kRuns = 100;
constexpr int kPageKb = 60;
constexpr int kThreads = 10;

using bench::resident_megabytes;

void BM_WatchHundredRunsOf1000Keywords(benchmark::State& state) {
  bench::FastEngineChild engine(kPageKb);
  if (engine.host().empty()) {
    state.SkipWithError("fast_engine did not start");
    return;
  }
  setenv("KORVALO_ENGINE_HOST", engine.host().c_str(), 1);
  QTemporaryDir dir;
  double after_first = 0, after_half = 0, after_last = 0;
  int runs_done = 0;
  for (auto _ : state) {
    ProgramState program;
    std::string error;
    program.history = open_sqlite_history(dir.filePath(QStringLiteral("history.db")).toStdString(), error);
    if (!program.history) {
      state.SkipWithError(error.c_str());
      return;
    }
    MainWindow window(program);
    window.message_boxes().set_standing_answer(Answer::ok);
    window.run_control().set_time_scale(0.001);
    window.show();
    QString keywords;
    for (int i = 1; i <= kKeywords; ++i) keywords += QStringLiteral("关键词 %1 长尾\r\n").arg(i);
    set_box_text(window.keyword_box(), keywords);
    window.domain_box()->setText(QStringLiteral("www.site37.example"));
    window.landing_box()->setChecked(false);
    window.interval_box()->setText(QStringLiteral("0"));
    window.thread_count_box()->setCurrentText(QString::number(kThreads));

    QDateTime now = QDateTime::currentDateTime();
    window.watch().set_clock_source([&now] { return now; });
    WatchRule hourly;
    hourly.kind = WatchRule::Kind::every_hours;
    hourly.hours = 1;
    window.watch().set_rule(hourly);
    for (int run = 1; run <= kRuns; ++run) {
      now = now.addSecs(3600);
      window.watch().check();  // the whole run, as the due time starts it
      while (window.run_control().running()) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
      QCoreApplication::processEvents();
      if (!window.status_label()->text().startsWith(QStringLiteral("查询已完成！")) ||
          window.single_site_table().cell(kKeywords - 1, 2) != "37") {
        state.SkipWithError(("run " + std::to_string(run) + " did not finish with every rank").c_str());
        return;
      }
      ++runs_done;
      if (run == 1) after_first = resident_megabytes();
      if (run == kRuns / 2) after_half = resident_megabytes();
    }
    after_last = resident_megabytes();
  }
  state.counters["rss_mb_after_run_1"] = after_first;
  state.counters["rss_mb_after_run_50"] = after_half;
  state.counters["rss_mb_after_run_100"] = after_last;
  state.counters["growth_pct"] = after_first > 0 ? (after_last - after_first) * 100.0 / after_first : 0;
  state.counters["runs"] = runs_done;
}
BENCHMARK(BM_WatchHundredRunsOf1000Keywords)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);

// The settings kept at exit and read at start with 100,000 lines in the
// keyword box: the list is one plain file beside the settings.
void BM_KeepAndLoad100kKeywords(benchmark::State& state) {
  QTemporaryDir dir;
  QString keywords;
  for (int i = 1; i <= 100000; ++i) keywords += QStringLiteral("关键词 %1 长尾搜索\r\n").arg(i);
  double save_ms = 0, load_ms = 0;
  for (auto _ : state) {
    {
      ProgramState program;
      MainWindow window(program);
      window.remember_in(dir.path());
      set_box_text(window.keyword_box(), keywords);
      const auto t0 = std::chrono::steady_clock::now();
      window.save_settings();
      save_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    }
    ProgramState program;
    MainWindow window(program);
    const auto t0 = std::chrono::steady_clock::now();
    window.remember_in(dir.path());
    load_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    if (window.keyword_box()->blockCount() < 100000) state.SkipWithError("the keywords did not come back");
  }
  state.counters["save_ms"] = save_ms;
  state.counters["load_ms"] = load_ms;
}
BENCHMARK(BM_KeepAndLoad100kKeywords)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace

int main(int argc, char** argv) { return run_window_benchmarks(argc, argv); }
