#pragma once
// The main() of the benchmarks that drive real windows: an offscreen
// application (unless a platform is chosen) with the program's font.

#include <benchmark/benchmark.h>

#include <QApplication>

#include <cstdlib>

#include "ui/window_look.h"

inline int run_window_benchmarks(int argc, char** argv) {
  if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QApplication app(argc, argv);
  app.setFont(korvalo::window_font());
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
