/*
 * Keeps one HistoryRun, current_, for the run the lists show. It is either begun from the window's
 * inputs or taken back from the store, and close_current always runs before another is made.
 * start_up looks only at the newest stored run and offers to continue it unless another process
 * holds it. resume refills the inputs and the table from the store and hands the unanswered rows
 * to run control. run_ended waits in 100 ms steps, with events dispatched meanwhile, until the
 * recorder has stored all answers or its patience runs out. Store errors go through
 * show_store_error, which speaks only once per WindowHistory.
 */
#include "ui/window_history.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QSpinBox>

#include <chrono>

#include "query/engine_host.h"
#include "query/search_engine.h"
#include "ui/box_number.h"
#include "ui/main_window.h"
#include "ui/program_state.h"
#include "ui/qt_text.h"
#include "ui/run_control.h"
#include "ui/window_look.h"

namespace korvalo {

namespace {

// CR LF goes between lines and never after the last; no lines give an empty text.
Text joined_lines(const std::vector<Text>& lines) {
  Text out;
  for (const Text& line : lines) {
    if (!out.empty()) out += "\r\n";
    out += line;
  }
  return out;
}

// Milliseconds per wait step handed to delay_pumping while run_ended waits.
constexpr std::int64_t kStorePoll = 100;

// Who asks the last run instead of this window.
QString held_text(const RunOwner& holder) {
  // A pid of 0 stands for the queue's worker, which has no host to name.
  if (holder.pid == 0) return QStringLiteral("上次未完成的查询正由队列的工作程序进行，不能继续");
  return QStringLiteral("上次未完成的查询正由 %1 上的进程 %2 进行，不能继续")
      .arg(QString::fromStdString(holder.host))
      .arg(holder.pid);
}

// Any other record, or a cell that is no record at all, means the row is asked again.
bool final_answer(const Text& cell) {
  const std::optional<AnswerRecord> kind = answer_record_of(cell);
  return kind == AnswerRecord::ranked || kind == AnswerRecord::not_ranked;
}

}  // namespace

WindowHistory::WindowHistory(MainWindow& window) : window_(window) {}

HistoryStore* WindowHistory::store() const { return window_.state().history.get(); }

void WindowHistory::show_store_error(const std::string& error) {
  // error_shown_ is never reset, so later errors only go unheard.
  if (error_shown_) return;
  error_shown_ = true;
  window_.status_label()->setText(QStringLiteral("状态：查询历史无法使用，本次不记录历史"));
  window_.message_boxes().show(QStringLiteral("查询历史无法使用，本次不记录历史：\n") + to_qstring(error));
}

void WindowHistory::start_up() {
  const ProgramState& state = window_.state();
  if (!state.history) {
    if (!state.history_error.empty()) show_store_error(state.history_error);
    return;
  }
  std::string error;
  const std::vector<RunSummary> runs = state.history->runs(error);
  if (!error.empty()) {
    show_store_error(error);
    return;
  }
  // Nothing is offered without runs or when the newest has ended; older unfinished runs are not
  // looked at.
  if (runs.empty() || !runs.back().ended.empty()) return;
  const RunSummary& last = runs.back();
  // A run another process still asks is not offered: it is not to be taken.
  const std::optional<RunOwner> holder = state.history->run_holder(last.id, error);
  if (!error.empty()) {
    show_store_error(error);
    return;
  }
  if (holder) {
    window_.status_label()->setText(QStringLiteral("状态：") + held_text(*holder));
    return;
  }
  const QString question = QStringLiteral("上次查询未完成（%1/%2），是否继续？").arg(last.answered).arg(last.keywords);
  // Any answer but yes leaves the stored run unfinished as it was.
  if (window_.message_boxes().show(question, true) != Answer::yes) return;
  resume(last);
}

void WindowHistory::resume(const RunSummary& run) {
  MainWindow& w = window_;
  HistoryStore& store = *w.state().history;
  const RunSettings& settings = run.settings;
  const bool multi_site = settings.mode == RunMode::multi_site;
  std::string error;
  // The shown run takes no more rows before its table is filled anew; the
  // run to continue is taken first (another process may have taken it since
  // the offer), then read.
  close_current();
  ResultTableModel& table = multi_site ? w.multi_site_table() : w.single_site_table();
  std::optional<RunOwner> holder;
  // Multi-site lists get -1, no change column; the single-site list uses kChangeColumn. On refusal
  // holder says who has the run, if anyone.
  current_ = HistoryRun::resume(store, run, table.table(), multi_site ? -1 : kChangeColumn, error, &holder);
  if (!current_) {
    if (holder) {
      w.message_boxes().show(held_text(*holder));
    } else {
      show_store_error(error);
    }
    return;
  }
  const std::vector<Text> keywords = store.keywords_of(run.id, error);
  const std::vector<RowAnswer> answers = store.answers_of(run.id, error);
  // Any failed read drops the run just taken, so no half-filled table is asked.
  if (!error.empty()) {
    current_.reset();
    show_store_error(error);
    return;
  }

  // The window as the run was asked: its inputs, then its rows.
  w.thread_count_box()->setEditText(QString::number(settings.threads));
  w.interval_box()->setText(QString::number(settings.interval_ms));
  w.smart_wait_box()->setChecked(settings.smart_wait);
  w.block_size_box()->setText(QString::number(settings.smart_block));
  w.wait_minutes_box()->setText(QString::number(settings.smart_minutes));
  w.landing_box()->setChecked(settings.landing);
  // An engine the box no longer offers leaves the current choice.
  if (const int engine = w.engine_box()->findData(QString::fromStdString(settings.search_engine)); engine >= 0) {
    w.engine_box()->setCurrentIndex(engine);
  }
  w.depth_box()->setValue(settings.depth);
  set_box_text(w.keyword_box(), to_qstring(joined_lines(keywords)));
  // The site columns are rebuilt from the stored sites before the rows come in, so the site cells
  // have columns to land in.
  if (multi_site) {
    w.multi_site_box()->setChecked(true);
    w.domain_box()->setEnabled(false);
    w.state().site_list_text = joined_lines(settings.sites);
    w.build_site_columns();
  } else if (!settings.sites.empty()) {
    w.multi_site_box()->setChecked(false);
    w.domain_box()->setEnabled(true);
    w.domain_box()->setText(to_qstring(settings.sites.front()));
  }
  w.single_site_view()->setVisible(!multi_site);
  w.multi_site_view()->setVisible(multi_site);
  table.clear_rows();
  table.append_keyword_rows(keywords);
  for (const RowAnswer& answer : answers) {
    if (multi_site) {
      // Columns 0 and 1 come before the sites, so site s is column 2 + s; a single-site list keeps
      // only site 0, with its landing page in column 3.
      table.set_cell(answer.row, 2 + answer.site, answer.rank_cell);
    } else if (answer.site == 0) {
      table.set_cell(answer.row, 2, answer.rank_cell);
      table.set_cell(answer.row, 3, answer.landing);
    }
  }


  // Rows without a final answer in every site are asked again.
  const int sites = multi_site ? static_cast<int>(settings.sites.size()) : 1;
  std::vector<int> rest;
  for (int r = 0; r < table.row_count(); ++r) {
    bool done = true;
    for (int s = 0; s < sites && done; ++s) done = final_answer(table.cell(r, 2 + s));
    if (done) {
      // Rows kept from the stored run get their change shown at once.
      current_->show_change(r);
    } else {
      // A row asked again loses all its answers, not only the missing ones.
      for (int c = 2; c < table.column_count(); ++c) table.set_cell(r, c, Text());
      // Row numbers handed on count from 1: table row 4 goes as 5.
      rest.push_back(r + 1);
    }
  }
  // The refilled cells are flushed before run control starts on the rest.
  table.flush_changes();
  w.run_control().run_again(table, multi_site, rest);
}

RunSettings WindowHistory::settings_from_window(bool multi_site) const {
  const MainWindow& w = window_;
  RunSettings settings;
  settings.mode = multi_site ? RunMode::multi_site : RunMode::single_site;
  if (multi_site) {
    // A multi-site run requires state().site_list to hold a list.
    settings.sites = *window_.state().site_list;
  } else {
    settings.sites = {to_text(w.domain_box()->text())};
  }
  const SearchEngine& search_engine = w.search_engine();
  const EngineBaseParse engine = engine_base(search_engine);
  // The engine's own base origin when it parses to one, else engine_host().
  settings.engine = engine.base ? engine.base->origin() : engine_host();
  settings.search_engine = std::string(search_engine.id());
  settings.depth = w.depth_box()->value();
  // At least one thread, even when the box holds 0 or no number.
  settings.threads = std::max(1, box_number(w.thread_count_box()->currentText()));
  settings.interval_ms = box_number(w.interval_box()->text());
  settings.smart_wait = w.smart_wait_box()->isChecked();
  settings.smart_block = box_number(w.block_size_box()->text());
  settings.smart_minutes = box_number(w.wait_minutes_box()->text());
  settings.landing = w.landing_box()->isChecked();
  return settings;
}

void WindowHistory::begin_run(ResultTableModel& table, bool multi_site) {
  // Closed first, even without a store, so the earlier run takes no rows of the new one.
  close_current();
  HistoryStore* history = store();
  if (history == nullptr) return;
  std::vector<Text> keywords;
  keywords.reserve(static_cast<std::size_t>(table.row_count()));
  // Column 1 holds the keyword of each row.
  for (int r = 0; r < table.row_count(); ++r) keywords.push_back(table.cell(r, 1));
  std::string error;
  current_ = HistoryRun::begin(*history, settings_from_window(multi_site), keywords, table.table(),
                               multi_site ? -1 : kChangeColumn, error);
  // On refusal current_ stays empty and the table runs unrecorded.
  if (!current_) show_store_error(error);
}

void WindowHistory::close_current() {
  if (!current_) return;
  const std::string error = current_->close();
  current_.reset();
  if (!error.empty()) show_store_error(error);
}

void WindowHistory::flush_current() {
  if (!current_) return;
  const std::string error = current_->flush();
  if (!error.empty()) show_store_error(error);
}

int WindowHistory::run_ended() {
  // The copy keeps this run alive while the waits below may let a click replace current_.
  const std::shared_ptr<HistoryRun> run = current_;  // a click meanwhile may begin another
  // Nothing to wait for: 0 answers are unstored.
  if (!run || run->stopped()) return 0;
  run->start_finish();
  const auto deadline = std::chrono::steady_clock::now() + run->patience();
  StoreOutcome outcome = run->outcome();
  // delay_pumping returning false ends the wait before the deadline.
  while (!(outcome.unstored == 0 && outcome.finished) && std::chrono::steady_clock::now() < deadline) {
    if (!window_.run_control().delay_pumping(kStorePoll)) break;
    outcome = run->outcome();
  }
  // Shown only when every answer is stored but the run could not be marked finished.
  if (!outcome.finished && outcome.unstored == 0 && !outcome.error.empty()) show_store_error(outcome.error);
  // A nonzero count leaves the run unfinished in the history.
  return outcome.unstored;
}

}  // namespace korvalo
