#include "ui/run_control.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPalette>
#include <QPushButton>

#include <array>
#include <cstdlib>
#include <memory>

#include "app/program_state.h"
#include "query/engine_host.h"
#include "query/query_context.h"
#include "query/rank_query.h"
#include "ui/box_number.h"
#include "ui/main_window.h"
#include "ui/qt_text.h"

namespace korvalo {

namespace {

const QString kIdle = QStringLiteral("开始查询");
const QString kRunning = QStringLiteral("暂停查询");
const QString kPaused = QStringLiteral("恢复查询");
const QString kRunText = QStringLiteral("状态：正在给力查询中,请稍等...(如网速太慢会导致结果显示不全)");

constexpr std::int64_t kFinishingWait = 5000;
constexpr std::int64_t kStopWait = 1000;
constexpr std::int64_t kMinute = 60000;

}  // namespace

RunControl::RunControl(MainWindow& window) : window_(window) {}

void RunControl::set_status(const QString& text) {
  window_.status_label()->setText(text);
  emit status_changed(text);
}

void RunControl::set_caption(const QString& text) { window_.start_button()->setText(text); }

bool RunControl::delay_pumping(std::int64_t ms) {
  if (closing_) return false;
  return waits_.delay(ms) && !closing_;
}

void RunControl::window_closing() {
  closing_ = true;
  window_.state().worker_pool.stop();
  waits_.cancel_all();
}

void RunControl::stop_button_clicked() {
  if (closing_) return;
  window_.state().worker_pool.stop();
  set_caption(kIdle);
}

void RunControl::start_button_clicked() {
  if (closing_) return;
  MainWindow& w = window_;
  ProgramState& state = w.state();
  ThreadPool& pool = state.worker_pool;

  const bool multi_site = w.multi_site_box()->isChecked();
  if (!multi_site) {
    if (w.domain_box()->text().isEmpty()) {
      w.message_boxes().show(QStringLiteral("请填入正确的网站域名"));
      return;
    }
    w.single_site_view()->show();
    w.multi_site_view()->hide();
  } else {
    w.single_site_view()->hide();
    w.multi_site_view()->show();
    if (w.site_window_text().isEmpty()) {
      w.message_boxes().show(QStringLiteral("请填入正确的网站域名"));
      return;
    }
  }
  if (w.keyword_text().isEmpty()) {
    w.message_boxes().show(QStringLiteral("请先输入要查询的关键词"));
    return;
  }

  const QString caption = w.start_button()->text();
  if (caption == kRunning) {
    pool.pause();
    set_caption(kPaused);
    return;
  }
  if (caption == kPaused) {
    pool.resume();
    set_caption(kRunning);
    return;
  }

  // A new run.
  set_caption(kRunning);
  // The queries of an earlier run end before the lists are rebuilt: their
  // cells write straight into the table store, and a late result must not
  // land in a row of the new run. (The reset below would end them anyway.)
  pool.stop();
  ResultTableModel& table = multi_site ? w.multi_site_table() : w.single_site_table();
  if (multi_site) w.build_site_columns();
  w.import_keywords();
  set_status(kRunText);
  pool.reset(box_number(w.thread_count_box()->currentText()));

  QueryContext context;
  context.sink = &table;
  context.inputs = &w.query_inputs();
  context.engine_host = engine_host();
  context.sites = state.site_list;  // this run's sites, kept by its tasks

  const int rows = table.row_count();
  for (int r = 1; r <= rows; ++r) {
    // The keyword travels with the task: it queries exactly this text even
    // when it starts long after being added.
    const Text keyword = table.cell(r - 1, 1);
    TaskRoutine routine;
    if (multi_site) {
      routine = [context, keyword](int row, TaskControl& control) {
        run_multi_site_query(row, keyword, context, control);
      };
    } else {
      routine = [context, keyword](int row, TaskControl& control) {
        run_single_site_query(row, keyword, context, control);
      };
    }
    pool.add_task(std::move(routine), r);
    if (closing_) return;
    process_pending_messages();
    if (closing_) return;
    emit row_handed_over(r);

    if (!delay_pumping(box_number(w.interval_box()->text()))) return;

    if (w.smart_wait_box()->isChecked()) {
      // A block size of 0 makes no block: the smart wait is skipped.
      const int block = std::abs(box_number(w.block_size_box()->text()));
      if (block != 0 && (static_cast<std::int64_t>(r) + 1) % block == 0) {
        pool.pause();
        set_status(QStringLiteral("状态：为防止频繁查询被百度限制，正在等待") + w.wait_minutes_box()->text() +
                   QStringLiteral("分钟后，软件会继续自动查询,请稍候..."));
        if (!delay_pumping(static_cast<std::int64_t>(box_number(w.wait_minutes_box()->text())) * kMinute)) return;
        pool.resume();
        set_status(kRunText);
      }
    }
  }

  set_status(QStringLiteral("查询即将完成..."));
  if (!delay_pumping(kFinishingWait)) return;
  set_status(QStringLiteral("查询已完成！"));
  set_caption(kIdle);
  QPalette palette = w.status_label()->palette();
  palette.setColor(QPalette::WindowText, QColor(255, 0, 0));
  w.status_label()->setPalette(palette);

  if (multi_site) return;  // the queries still running finish on their own

  count_statistics();
  if (!delay_pumping(kStopWait)) return;
  pool.stop();
}

void RunControl::count_statistics() {
  // Counter panels of TOP1, TOP3, TOP5, TOP10, TOP30, TOP50, TOP80, TOP100
  // and their limits; panel 17 counts every row.
  constexpr std::array<int, 8> kPanels{15, 13, 11, 9, 7, 5, 3, 1};
  constexpr std::array<int, 8> kLimits{1, 3, 5, 10, 30, 50, 80, 100};
  std::array<std::int64_t, 8> raised{};
  std::int64_t total = 0;

  ResultTableModel& table = window_.single_site_table();
  const int rows = table.row_count();
  for (int r = 0; r < rows; ++r) {
    const Text rank = table.cell(r, 2);
    ++total;
    if (rank == "-") continue;
    const int v = box_number(to_qstring(rank));
    if (v == 1) ++raised[0];
    for (std::size_t i = 1; i < kLimits.size(); ++i) {
      if (v <= kLimits[i]) ++raised[i];
    }
  }

  StatisticsBar* bar = window_.statistics_bar();
  auto add = [bar](int panel, std::int64_t count) {
    const std::int64_t now = box_number(bar->panel_text(panel)) + count;
    bar->set_panel_text(panel, QString::number(now));
  };
  for (std::size_t i = 0; i < kPanels.size(); ++i) add(kPanels[i], raised[i]);
  add(17, total);
}

}  // namespace korvalo
