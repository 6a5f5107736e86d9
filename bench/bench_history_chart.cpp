// The history window's trend of one keyword over 1,000 runs: reading the
// answers, building the series and drawing the chart into a picture, from
// the click to the pixels. The history is kept in memory (the window tests'
// store), so that what is measured is the window's own work.
//
// Run offscreen (QT_QPA_PLATFORM is set to "offscreen" unless given).

#include <benchmark/benchmark.h>

#include <QDateTime>
#include <QImage>
#include <QPainter>

#include <string>

#include "bench/window_bench_main.h"
#include "query/answer_kind.h"
#include "tests/gui/memory_history.h"
#include "ui/history_window.h"
#include "ui/message_boxes.h"
#include "ui/trend_chart.h"

namespace {

using namespace korvalo;

void TrendOf1000Runs(benchmark::State& state) {
  test::MemoryHistory store;
  RunSettings settings;
  settings.sites = {"www.target.example"};
  const QDateTime start = QDateTime::fromString(QStringLiteral("2024-01-01T08:00:00Z"), Qt::ISODate);
  for (int i = 0; i < 1000; ++i) {
    RowAnswer answer;
    // Mostly ranks that wander, some not ranked, a few blocked or failed.
    if (i % 50 == 7) {
      answer.rank_cell = Text(answer_text::kBlocked);
      answer.kind = AnswerRecord::blocked;
    } else if (i % 50 == 21) {
      answer.rank_cell = Text(answer_text::kFailed);
      answer.kind = AnswerRecord::failed;
    } else if (i % 13 == 0) {
      answer.rank_cell = "-";
      answer.kind = AnswerRecord::not_ranked;
    } else {
      answer.rank_cell = std::to_string(1 + (i * 37) % 60);
      answer.kind = AnswerRecord::ranked;
    }
    answer.landing = " ";
    const std::string time = start.addSecs(3600LL * 24 * i / 3).toString(Qt::ISODate).toStdString();
    store.add_run(settings, {"keyword"}, {answer}, time, true);
  }
  MessageBoxes boxes;
  boxes.set_standing_answer(Answer::ok);
  HistoryWindow window(store, boxes, nullptr);
  window.resize(980, 640);
  window.show();
  QImage picture(window.chart()->size(), QImage::Format_ARGB32_Premultiplied);
  for (auto _ : state) {
    window.show_trend({"keyword"}, Text("www.target.example"));
    QPainter painter(&picture);
    window.chart()->render(&painter);
  }
  state.counters["points"] = static_cast<double>(window.lines().at(0).points.size());
}
BENCHMARK(TrendOf1000Runs)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

int main(int argc, char** argv) { return run_window_benchmarks(argc, argv); }
