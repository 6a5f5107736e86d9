#include "ui/run_control.h"

#include "query/search_engine.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPalette>
#include <QPushButton>
#include <QSpinBox>

#include <QTime>
#include <QTimer>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>

#include "ui/program_state.h"
#include "query/engine_host.h"
#include "query/answer_kind.h"
#include "query/query_context.h"
#include "query/search_session.h"
#include "run/keyword_loop.h"
#include "run/proxy_pool.h"
#include "run/rank_tasks.h"
#include "run/statistics.h"
#include "ui/box_number.h"
#include "ui/main_window.h"
#include "ui/qt_text.h"
#include "ui/window_alerts.h"
#include "ui/window_history.h"

namespace korvalo {

namespace {

const QString kIdle = QStringLiteral("开始查询");
const QString kRunning = QStringLiteral("暂停查询");
const QString kPaused = QStringLiteral("恢复查询");
const QString kRunText = QStringLiteral("状态：正在给力查询中,请稍等...(如网速太慢会导致结果显示不全)");

constexpr std::int64_t kStopWait = 1000;
constexpr std::int64_t kEndPoll = 50;

// After a run, so that a window left watching for weeks stays the size it
// was after its first: the history lets go of the pages it keeps between
// questions, and the allocator gives back the memory it kept free in its
// arenas (the workers' arenas fill up over the first runs). A few
// milliseconds.
void give_memory_back(HistoryStore* history) {
  if (history != nullptr) history->release_memory();
#if defined(__GLIBC__)
  malloc_trim(0);
#endif
}

}  // namespace

// The keyword loop's view of the window: the pacing boxes as they stand, the
// event-pumping waits, and the status line.
class RunControl::WindowHost : public RunHost {
public:
  // With `proxies` the boxes pace each proxy (they are handed to the pool
  // before every row), and the loop hands rows over without a wait.
  WindowHost(RunControl& control, ProxyPool* proxies) : control_(control), proxies_(proxies) {}

  Pacing pacing() override {
    MainWindow& w = control_.window_;
    Pacing p;
    p.interval_ms = box_number(w.interval_box()->text());
    p.smart_wait = w.smart_wait_box()->isChecked();
    p.block_size = box_number(w.block_size_box()->text());
    p.wait_minutes = box_number(w.wait_minutes_box()->text());
    if (proxies_ == nullptr) return p;
    p.interval_ms = static_cast<std::int64_t>(static_cast<double>(p.interval_ms) * control_.waits_.time_scale());
    proxies_->set_pacing(p);
    return Pacing{};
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
    control_.set_status(QStringLiteral("状态：为防止频繁查询被") + control_.engine_name() +
                        QStringLiteral("限制，正在等待") +
                        control_.window_.wait_minutes_box()->text() +
                        QStringLiteral("分钟后，软件会继续自动查询,请稍候..."));
  }

  void smart_wait_ended() override { control_.set_run_text(control_.run_text_); }

private:
  RunControl& control_;
  ProxyPool* proxies_;
};

RunControl::RunControl(MainWindow& window) : window_(window) {}

QString RunControl::engine_name() const {
  return utf8_qstring((run_engine_ ? run_engine_ : &window_.search_engine())->name_utf8());
}

void RunControl::set_status(const QString& text) {
  window_.status_label()->setText(text);
  emit status_changed(text);
}

void RunControl::set_run_text(const QString& text) {
  run_text_ = text;
  if (!block_wait_running()) {
    set_status(text);
  } else if (window_.status_label()->text() != block_text_) {
    set_status(block_text_);  // after a smart wait's notice, say
  }
}

bool RunControl::block_wait_running() const {
  return std::chrono::steady_clock::now() < block_until_ && window_.start_button()->text() == kRunning;
}

void RunControl::set_caption(const QString& text) { window_.start_button()->setText(text); }

bool RunControl::idle() const { return window_.start_button()->text() == kIdle; }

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
  stopped_run_ = runs_begun_;
  if (const auto recording = window_.history().current()) recording->mark_stopped();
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
    // A pause ends a wait for the engine's block too: on resume the held
    // keywords are asked at once.
    if (const auto control = pool.current_control()) control->release_hold();
    if (block_wait_running()) {
      block_until_ = {};
      set_status(run_text_);
    }
    set_caption(kPaused);
    return;
  }
  if (caption == kPaused) {
    pool.resume();
    set_caption(kRunning);
    return;
  }

  // A new run; what the window holds is kept first.
  w.save_settings();
  set_caption(kRunning);
  // The queries of an earlier run end before the lists are rebuilt: their
  // cells write straight into the table store, and a late result must not
  // land in a row of the new run. (The reset below would end them anyway.)
  pool.stop();
  w.history().close_current();
  ResultTableModel& table = multi_site ? w.multi_site_table() : w.single_site_table();
  if (multi_site) w.build_site_columns();
  w.import_keywords();
  w.history().begin_run(table, multi_site);
  block_until_ = {};
  set_run_text(kRunText);
  pool.reset(box_number(w.thread_count_box()->currentText()));

  std::vector<int> rows(static_cast<std::size_t>(table.row_count()));
  for (std::size_t i = 0; i < rows.size(); ++i) rows[i] = static_cast<int>(i) + 1;
  run_rows(table, multi_site, rows, true);
}

void RunControl::requery_unanswered(ResultTableModel& table) {
  if (closing_) return;
  MainWindow& w = window_;
  if (w.start_button()->text() != kIdle) {
    w.message_boxes().show(QStringLiteral("正在查询中，请在查询完成或停止后再重查"));
    return;
  }
  const bool multi_site = &table == &w.multi_site_table();
  const int columns = table.column_count();
  std::vector<int> rows;
  for (int r = 0; r < table.row_count(); ++r) {
    for (int c = 2; c < (multi_site ? columns : 3); ++c) {
      const Text cell = table.cell(r, c);
      if (cell == answer_text::kBlocked || cell == answer_text::kFailed) {
        rows.push_back(r + 1);
        break;
      }
    }
  }
  if (rows.empty()) return;
  // The rows are asked again in place; their old answers go first, so that
  // what shows is never an answer of the earlier run.
  for (const int row_number : rows) {
    for (int c = 2; c < columns; ++c) table.set_cell(row_number - 1, c, Text());
  }
  set_caption(kRunning);
  block_until_ = {};
  set_run_text(kRunText);
  ThreadPool& pool = w.state().worker_pool;
  pool.reset(box_number(w.thread_count_box()->currentText()));
  run_rows(table, multi_site, rows, false);
}

void RunControl::run_again(ResultTableModel& table, bool multi_site, const std::vector<int>& rows) {
  if (closing_ || window_.start_button()->text() != kIdle) return;
  if (rows.empty()) {
    window_.history().run_ended();
    return;
  }
  set_caption(kRunning);
  block_until_ = {};
  set_run_text(kRunText);
  window_.state().worker_pool.reset(box_number(window_.thread_count_box()->currentText()));
  run_rows(table, multi_site, rows, true);
}

void RunControl::run_rows(ResultTableModel& table, bool multi_site, const std::vector<int>& rows, bool count) {
  // The outcome of the latest run begun is the one told when the last run
  // under way leaves (a new start inside a stopped run ends before it).
  struct UnderWay {
    RunControl& control;
    const int serial;
    RunOutcome outcome = RunOutcome::cut_short;
    explicit UnderWay(RunControl& c) : control(c), serial(++c.runs_begun_) {
      control.finishing_ = false;
      if (control.runs_under_way_++ == 0) emit control.run_began();
    }
    ~UnderWay() {
      if (serial == control.runs_begun_) {
        control.last_outcome_ = outcome;
        control.finishing_ = false;
      }
      if (--control.runs_under_way_ == 0) emit control.run_left(control.last_outcome_);
    }
  } under_way(*this);
  MainWindow& w = window_;
  ProgramState& state = w.state();
  ThreadPool& pool = state.worker_pool;
  auto context = std::make_shared<QueryContext>();
  context->sink = &table.table();
  context->inputs = &w.query_inputs();
  context->engine_host = engine_host();
  // The engine box is read as the run starts; the run keeps its engine.
  run_engine_ = &w.search_engine();
  std::optional<SearchSessionSettings> session;
  if (const EngineBaseParse engine = engine_base(*run_engine_); engine.base) {  // one session per run
    session.emplace();
    session->engine = *engine.base;
    session->search_engine = run_engine_;
    context->session = std::make_shared<SearchSession>(*session);
  }
  context->sites = state.site_list;  // this run's sites, kept by its tasks
  context->depth = w.depth_box()->value();

  // With proxies, one session per proxy instead of the run's one.
  std::shared_ptr<ProxyPool> proxies;
  if (!w.proxies().empty()) {
    proxies = std::make_shared<ProxyPool>(w.proxies(), session, Pacing{});
    proxies->set_minute_length(std::chrono::milliseconds(static_cast<std::int64_t>(60000 * waits_.time_scale())));
    proxies->on_notice = [this](const ProxyNotice& notice) {
      QMetaObject::invokeMethod(this, [this, notice] { proxy_notice(notice); }, Qt::QueuedConnection);
    };
  }
  WindowHost host(*this, proxies.get());
  if (proxies) host.pacing();  // the first rows are paced too
  const RunMode mode = multi_site ? RunMode::multi_site : RunMode::single_site;
  const RetryPolicy policy = retry_policy();
  auto watch = std::make_shared<RetryWatch>();
  watch->proxies = proxies;
  watch->on_block = [this](std::chrono::steady_clock::time_point until) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    QMetaObject::invokeMethod(this, [this, left] { block_wait_started(left.count()); }, Qt::QueuedConnection);
  };
  // The rows go into the history of the run the table shows, as they end.
  std::shared_ptr<HistoryRun> recording = w.history().current();
  if (recording && !recording->records(table.table())) recording.reset();
  // A row is recorded only with its final answer: a task stopped (the stop
  // button, the window closing) may have written part of it, a single-site
  // rank before its landing address.
  auto ended = std::make_shared<std::atomic<int>>(0);
  const LoopResult loop = hand_over_rows(pool, host, rows, [&](int row_number) {
    TaskRoutine task = rank_task(context, table.cell(row_number - 1, 1), mode, policy, watch);
    return [task = std::move(task), recording, ended](int row, TaskControl& control) {
      task(row, control);
      if (recording && !control.is_stopped()) recording->row_ended(row - 1);
      ended->fetch_add(1);
    };
  });
  if (loop.cut_short) return;

  if (under_way.serial == runs_begun_) finishing_ = true;
  set_run_text(QStringLiteral("查询即将完成..."));
  // The run ends when every row has its final answer (a slow engine, deep
  // paging, a landing lookup, a retry or a block wait take their time), or
  // when it is stopped; a pause only holds it. (The poll is not a pause of
  // the run: it lasts as long under the tests' time scale.)
  const auto poll = static_cast<std::int64_t>(static_cast<double>(kEndPoll) / std::max(waits_.time_scale(), 1e-6));
  while (ended->load() < loop.started && (!pool.is_stopped() || w.start_button()->text() == kPaused)) {
    if (!delay_pumping(poll)) return;
  }
  under_way.outcome = stopped_run_ == under_way.serial ? RunOutcome::stopped : RunOutcome::finished;
  if (proxies && w.proxy_window()) w.proxy_window()->show_counts(*proxies);
  block_until_ = {};
  set_status(QStringLiteral("查询已完成！"));
  set_caption(kIdle);
  QPalette palette = w.status_label()->palette();
  palette.setColor(QPalette::WindowText, QColor(255, 0, 0));
  w.status_label()->setPalette(palette);
  if (count) {
    if (const int unstored = w.history().run_ended(); unstored > 0) {
      under_way.outcome = RunOutcome::unstored;
      set_status(QStringLiteral("状态：查询已完成，但有%1个结果未能写入查询历史，本次查询记为未完成，可在下次启动时继续")
                     .arg(unstored));
    } else {
      w.alerts().run_ended(w.history().current());
    }
  } else {
    w.history().flush_current();
  }
  give_memory_back(w.history().store());

  if (multi_site) return;  // the queries still running finish on their own

  if (count) count_statistics();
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
  add(StatisticsBar::kBlockedPanel, counts.blocked);
  add(StatisticsBar::kFailedPanel, counts.failed);
}

RetryPolicy RunControl::retry_policy() const {
  const double scale = waits_.time_scale();
  const auto scaled = [scale](std::int64_t ms) {
    return std::chrono::milliseconds(static_cast<std::int64_t>(static_cast<double>(ms) * scale));
  };
  RetryPolicy policy;
  policy.block_wait = scaled(static_cast<std::int64_t>(std::max(0, box_number(window_.block_wait_box()->text()))) * 60000);
  policy.failed_wait = scaled(5000);
  return policy;
}

void RunControl::proxy_notice(const ProxyNotice& notice) {
  if (closing_ || window_.start_button()->text() == kIdle) return;
  const QString name = QString::fromStdString(notice.proxy);
  switch (notice.kind) {
    case ProxyNotice::Kind::resting: {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(notice.until - std::chrono::steady_clock::now());
      const QString until = QTime::currentTime()
                                .addMSecs(static_cast<int>(std::clamp<std::int64_t>(left.count(), 0, 86400000)))
                                .toString(QStringLiteral("HH:mm:ss"));
      set_status(QStringLiteral("状态：代理 ") + name + QStringLiteral(" 遇到") + engine_name() + QStringLiteral("安全验证，休息至 ") + until +
                 QStringLiteral("，其他代理继续查询..."));
      break;
    }
    case ProxyNotice::Kind::set_aside:
      set_status(QStringLiteral("状态：代理 ") + name + QStringLiteral(" 连续%1次失败，本次查询不再使用")
                                                       .arg(ProxyPool::kFailuresToSetAside));
      break;
    case ProxyNotice::Kind::none_left:
      set_status(QStringLiteral("状态：所有代理都已停用，其余关键词记为失败"));
      break;
  }
}

void RunControl::block_wait_started(std::int64_t ms) {
  if (closing_ || window_.start_button()->text() != kRunning) return;
  // Several keywords may meet the block at once: the latest end is told.
  const auto until_time = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max<std::int64_t>(ms, 0));
  if (until_time <= block_until_) return;
  block_until_ = until_time;
  const QString until = QTime::currentTime().addMSecs(static_cast<int>(std::min<std::int64_t>(ms, 86400000)))
                            .toString(QStringLiteral("HH:mm:ss"));
  block_text_ = QStringLiteral("状态：") + engine_name() + QStringLiteral("要求安全验证，新的查询暂停至 ") + until +
                QStringLiteral("，之后自动继续...");
  set_status(block_text_);
  ++block_notices_;
  const int notice = block_notices_;
  QTimer::singleShot(std::chrono::milliseconds(std::max<std::int64_t>(ms, 0)), this, [this, notice] {
    // Back to what the run was saying (running, about to end), unless a
    // later block, a pause or the end of the run has said something since.
    if (notice != block_notices_ || closing_ || window_.start_button()->text() != kRunning) return;
    if (block_until_ == std::chrono::steady_clock::time_point{}) return;
    block_until_ = {};
    set_status(run_text_);
  });
}

}  // namespace korvalo
