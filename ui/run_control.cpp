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

#include "ui/program_state.h"
#include "query/engine_host.h"
#include "query/query_context.h"
#include "query/search_session.h"
#include "run/keyword_loop.h"
#include "run/rank_tasks.h"
#include "run/statistics.h"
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

}  // namespace

// The keyword loop's view of the window: the pacing boxes as they stand, the
// event-pumping waits, and the status line.
class RunControl::WindowHost : public RunHost {
public:
  explicit WindowHost(RunControl& control) : control_(control) {}

  Pacing pacing() override {
    MainWindow& w = control_.window_;
    Pacing p;
    p.interval_ms = box_number(w.interval_box()->text());
    p.smart_wait = w.smart_wait_box()->isChecked();
    p.block_size = box_number(w.block_size_box()->text());
    p.wait_minutes = box_number(w.wait_minutes_box()->text());
    return p;
  }

  bool wait(std::int64_t ms) override { return control_.delay_pumping(ms); }

  bool row_handed_over(int row_number) override {
    if (control_.closing_) return false;
    process_pending_messages();
    if (control_.closing_) return false;
    emit control_.row_handed_over(row_number);
    return true;
  }

  void smart_wait_started(std::int64_t /*minutes*/) override {
    control_.set_status(QStringLiteral("状态：为防止频繁查询被百度限制，正在等待") +
                        control_.window_.wait_minutes_box()->text() +
                        QStringLiteral("分钟后，软件会继续自动查询,请稍候..."));
  }

  void smart_wait_ended() override { control_.set_status(kRunText); }

private:
  RunControl& control_;
};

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

  auto context = std::make_shared<QueryContext>();
  context->sink = &table.table();
  context->inputs = &w.query_inputs();
  context->engine_host = engine_host();
  if (const EngineBaseParse engine = engine_base(); engine.base) {  // one session per run
    SearchSessionSettings session;
    session.engine = *engine.base;
    context->session = std::make_shared<SearchSession>(session);
  }
  context->sites = state.site_list;  // this run's sites, kept by its tasks

  WindowHost host(*this);
  const RunMode mode = multi_site ? RunMode::multi_site : RunMode::single_site;
  const LoopResult loop = hand_over_rows(pool, host, table.row_count(), [&](int row_number) {
    return rank_task(context, table.cell(row_number - 1, 1), mode);
  });
  if (loop.cut_short) return;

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
  // The counter panels of TOP1, TOP3, … TOP100, in the order of kTopLimits;
  // panel 17 counts every row. The counts add to what the panels show.
  constexpr std::array<int, kTopLimits.size()> kPanels{15, 13, 11, 9, 7, 5, 3, 1};
  const TopCounts counts = count_tops(window_.single_site_table().table());
  StatisticsBar* bar = window_.statistics_bar();
  auto add = [bar](int panel, std::int64_t count) {
    const std::int64_t now = box_number(bar->panel_text(panel)) + count;
    bar->set_panel_text(panel, QString::number(now));
  };
  for (std::size_t i = 0; i < kPanels.size(); ++i) add(kPanels[i], counts.within[i]);
  add(17, counts.total);
}

}  // namespace korvalo
