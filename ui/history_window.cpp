/*
 * Shows the stored runs, the keywords of the selected run and a chart of the chosen keywords'
 * ranks. reload_runs reads the runs into runs_ and the table and selects the last one, and
 * run_selected then lists that run's keywords. A keyword selection goes through keywords_selected
 * to show_trend, which groups the store's trend points into lines_ and hands them to draw for the
 * chart. The export writes lines_ as they stand, and choices and apply carry the selections from
 * one session to the next. Wherever the code changes a selection itself, it blocks signals and
 * then calls the matching handler once by hand.
 */
#include "ui/history_window.h"

#include <QDateTime>
#include <QFile>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdlib>
#include <map>

#include "query/search_engine.h"
#include "run/output_file.h"
#include "ui/engine_ranks_table.h"
#include "ui/message_boxes.h"
#include "ui/qt_text.h"
#include "ui/trend_chart.h"
#include "ui/window_look.h"

namespace korvalo {

namespace {

// Any mode other than multi_site is named 单站点.
QString mode_name(RunMode mode) { return mode == RunMode::multi_site ? QStringLiteral("多站点") : QStringLiteral("单站点"); }

QString sites_text(const std::vector<Text>& sites) {
  QStringList names;
  for (const Text& site : sites) names << to_qstring(site);
  return names.join(QStringLiteral(" "));
}

// A stored UTC time as the local time of day, to the minute.
QString local_minute(const std::string& utc) {
  // An empty time, as for a run with no end, shows as an empty cell; a time that does not parse is
  // shown as stored.
  if (utc.empty()) return {};
  const QDateTime time = QDateTime::fromString(QString::fromStdString(utc), Qt::ISODate);
  if (!time.isValid()) return QString::fromStdString(utc);
  return time.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm"));
}

// The engine as the window names it.
QString engine_name(const std::string& search_engine) {
  const SearchEngine* engine = find_engine(search_engine);
  // An engine id not in the list is shown as the stored id rather than dropped.
  if (engine == nullptr) return QString::fromStdString(search_engine);
  return utf8_qstring(engine->name_utf8());
}

qint64 time_of(const std::string& asked_at) {
  // Milliseconds since the epoch of the query's stored ISO time; this places the point along the
  // chart's time axis.
  return QDateTime::fromString(QString::fromStdString(asked_at), Qt::ISODate).toMSecsSinceEpoch();
}

}  // namespace

HistoryWindow::HistoryWindow(HistoryStore& store, MessageBoxes& boxes, QWidget* parent)
    : QWidget(parent, Qt::Window), store_(store), boxes_(boxes) {
  setWindowTitle(QStringLiteral("查询历史"));
  setObjectName(QStringLiteral("查询历史"));
  setFont(window_font());
  resize(980, 640);

  runs_table_ = new QTableWidget(this);
  runs_table_->setColumnCount(10);
  runs_table_->setHorizontalHeaderLabels({QStringLiteral("编号"), QStringLiteral("开始"), QStringLiteral("结束"),
                                          QStringLiteral("模式"), QStringLiteral("搜索引擎"), QStringLiteral("网站"), QStringLiteral("关键词"),
                                          QStringLiteral("已完成"), QStringLiteral("拦截"), QStringLiteral("失败")});
  runs_table_->setSelectionBehavior(QAbstractItemView::SelectRows);
  runs_table_->setSelectionMode(QAbstractItemView::SingleSelection);
  runs_table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  runs_table_->verticalHeader()->hide();
  runs_table_->horizontalHeader()->setStretchLastSection(true);
  runs_table_->setMaximumHeight(200);

  keyword_list_ = new QListWidget(this);
  keyword_list_->setSelectionMode(QAbstractItemView::ExtendedSelection);
  keyword_list_->setFixedWidth(180);

  chart_ = new TrendChart(this);

  note_ = new QLabel(QStringLiteral("排名 1 在最上；底边的点表示无排名；红色方块表示拦截或失败（不是排名）"), this);
  export_button_ = new QPushButton(QStringLiteral("导出数据"), this);

  auto* chart_row = new QHBoxLayout;
  auto* keyword_column = new QVBoxLayout;
  keyword_column->addWidget(new QLabel(QStringLiteral("关键词（可多选）："), this));
  keyword_column->addWidget(keyword_list_);
  chart_row->addLayout(keyword_column);
  chart_row->addWidget(chart_, 1);
  auto* bottom_row = new QHBoxLayout;
  bottom_row->addWidget(note_, 1);
  bottom_row->addWidget(export_button_);
  engine_ranks_button_ = new QPushButton(QStringLiteral("各引擎排名"), this);
  bottom_row->addWidget(engine_ranks_button_);
  // Made once as a child window and reused; the button below reloads its sites before each
  // showing.
  engine_ranks_ = new EngineRanksTable(store_, boxes_, this);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(runs_table_);
  layout->addLayout(chart_row, 1);
  layout->addLayout(bottom_row);

  export_dialog_.set_filter(QStringLiteral("CSV文件(*.csv)"));
  export_dialog_.set_default_extension(QStringLiteral("csv"));

  connect(runs_table_, &QTableWidget::itemSelectionChanged, this, &HistoryWindow::run_selected);
  connect(keyword_list_, &QListWidget::itemSelectionChanged, this, &HistoryWindow::keywords_selected);
  connect(export_button_, &QPushButton::clicked, this, &HistoryWindow::export_data);
  connect(engine_ranks_button_, &QPushButton::clicked, this, [this] {
    // Sites are read again first, so runs finished since the last opening appear in the box.
    engine_ranks_->reload_sites();
    const int row = runs_table_->currentRow();
    // With no row selected, or a selected run without sites, the window opens at whatever site it
    // showed last.
    if (row >= 0 && row < static_cast<int>(runs_.size()) && !runs_[static_cast<std::size_t>(row)].settings.sites.empty()) {
      engine_ranks_->show_site(runs_[static_cast<std::size_t>(row)].settings.sites.front());
    }
    engine_ranks_->show();
    engine_ranks_->raise();
  });
  reload_runs();
}

double HistoryWindow::bottom_edge() const { return chart_->bottom_rank(); }

void HistoryWindow::reload_runs() {
  std::string error;
  // An error is shown, but the table is still rebuilt from whatever runs came back.
  runs_ = store_.runs(error);
  if (!error.empty()) boxes_.show(to_qstring(error));
  // Held to the end of the function, so neither the refill nor selecting the last row reaches
  // run_selected through the signal; it is called once below.
  const QSignalBlocker blocker(runs_table_);
  runs_table_->setRowCount(static_cast<int>(runs_.size()));
  for (int r = 0; r < static_cast<int>(runs_.size()); ++r) {
    const RunSummary& run = runs_[static_cast<std::size_t>(r)];
    const QStringList cells{QString::number(run.id), local_minute(run.started), local_minute(run.ended),
                            mode_name(run.settings.mode), engine_name(run.settings.search_engine),
                            sites_text(run.settings.sites), QString::number(run.keywords),
                            QString::number(run.answered), QString::number(run.blocked), QString::number(run.failed)};
    for (int c = 0; c < cells.size(); ++c) runs_table_->setItem(r, c, new QTableWidgetItem(cells[c]));
  }
  runs_table_->resizeColumnsToContents();
  if (!runs_.empty()) {
    // The last run in the list is selected and its keywords listed.
    runs_table_->selectRow(static_cast<int>(runs_.size()) - 1);
    run_selected();
  }
}

HistoryWindowChoices HistoryWindow::choices() const {
  HistoryWindowChoices choices;
  choices.geometry = saveGeometry();
  const int row = runs_table_->currentRow();
  // With no valid row, run_id stays 0.
  if (row >= 0 && row < static_cast<int>(runs_.size())) choices.run_id = runs_[static_cast<std::size_t>(row)].id;
  for (int i = 0; i < keyword_list_->count(); ++i) {
    if (keyword_list_->item(i)->isSelected()) choices.keywords << keyword_list_->item(i)->text();
  }
  return choices;
}

void HistoryWindow::apply(const HistoryWindowChoices& choices) {
  // An empty geometry leaves the size set in the constructor.
  if (!choices.geometry.isEmpty()) restoreGeometry(choices.geometry);
  // A run that no longer exists leaves the selection reload_runs made.
  const auto run = std::find_if(runs_.begin(), runs_.end(), [&](const RunSummary& r) { return r.id == choices.run_id; });
  if (run != runs_.end()) {
    {
      const QSignalBlocker blocker(runs_table_);
      runs_table_->selectRow(static_cast<int>(run - runs_.begin()));
    }
    run_selected();
  }
  // Without saved keywords the chart stays as it is.
  if (choices.keywords.isEmpty()) return;
  {
    // Items are selected with signals blocked, and the chart is drawn once afterwards rather than
    // once per item.
    const QSignalBlocker blocker(keyword_list_);
    for (int i = 0; i < keyword_list_->count(); ++i) {
      keyword_list_->item(i)->setSelected(choices.keywords.contains(keyword_list_->item(i)->text()));
    }
  }
  keywords_selected();
}

void HistoryWindow::run_selected() {
  const int row = runs_table_->currentRow();
  // Clearing the list with signals blocked does not redraw: the chart keeps its lines until
  // keywords are selected again.
  const QSignalBlocker blocker(keyword_list_);
  keyword_list_->clear();
  if (row < 0 || row >= static_cast<int>(runs_.size())) return;
  std::string error;
  for (const Text& keyword : store_.keywords_of(runs_[static_cast<std::size_t>(row)].id, error)) {
    keyword_list_->addItem(to_qstring(keyword));
  }
}

void HistoryWindow::keywords_selected() {
  std::vector<Text> keywords;
  for (int i = 0; i < keyword_list_->count(); ++i) {
    if (keyword_list_->item(i)->isSelected()) keywords.push_back(to_text(keyword_list_->item(i)->text()));
  }
  std::optional<Text> site;
  const int row = runs_table_->currentRow();
  if (row >= 0 && row < static_cast<int>(runs_.size())) {
    const RunSettings& settings = runs_[static_cast<std::size_t>(row)].settings;
    // Only a single-site run limits the trend to its site; a multi-site run passes no site, so
    // each site the keyword was asked for gets its own line.
    if (settings.mode == RunMode::single_site && !settings.sites.empty()) site = settings.sites.front();
  }
  show_trend(keywords, site);
}

void HistoryWindow::show_keyword(const Text& keyword, const Text& site) {
  {
    const QSignalBlocker blocker(keyword_list_);
    const QString name = to_qstring(keyword);
    // Every other item is deselected; when the keyword is not in the list nothing stays selected,
    // but its trend is still drawn.
    for (int i = 0; i < keyword_list_->count(); ++i) keyword_list_->item(i)->setSelected(keyword_list_->item(i)->text() == name);
  }
  show_trend({keyword}, site);
}

void HistoryWindow::show_trend(const std::vector<Text>& keywords, const std::optional<Text>& site) {
  // lines_ is replaced as a whole, and it is what export_data writes.
  lines_.clear();
  std::string error;
  for (const Text& keyword : keywords) {
    // One line per site the keyword was asked for, in the order first met.
    std::vector<TrendLine> by_site;
    for (TrendPoint& point : store_.trend(keyword, site, "", error)) {
      // Points arrive in the store's order and are split by site: sites A, B, A give line A with
      // two points and line B with one, A first.
      auto it = std::find_if(by_site.begin(), by_site.end(), [&](const TrendLine& l) { return l.site == point.site; });
      if (it == by_site.end()) it = by_site.insert(by_site.end(), TrendLine{keyword, point.site, {}});
      it->points.push_back(std::move(point));
    }
    for (TrendLine& line : by_site) lines_.push_back(std::move(line));
  }
  // One message after all keywords, so a failing store opens one box, not one per keyword.
  if (!error.empty()) boxes_.show(to_qstring(error));
  draw();
}

void HistoryWindow::draw() {
  std::vector<ChartLine> chart_lines;
  chart_lines.reserve(lines_.size());
  for (const TrendLine& line : lines_) {
    ChartLine& drawn = chart_lines.emplace_back();
    drawn.name = to_qstring(line.keyword) + QStringLiteral(" (") + to_qstring(line.site) + QStringLiteral(")");
    drawn.points.reserve(line.points.size());
    for (const TrendPoint& point : line.points) {
      // answer_record_of sorts the stored cell into ranked, not ranked, or a mark for an answer
      // the engine never gave.
      const std::optional<AnswerRecord> kind = answer_record_of(point.rank_cell);
      if (!kind) continue;  // a cell no answer reads as: nothing to draw
      ChartPoint& p = drawn.points.emplace_back();
      p.time_ms = time_of(point.asked_at);
      QString answer;
      if (kind == AnswerRecord::ranked) {
        p.kind = ChartPoint::Kind::ranked;
        // The rank is the number at the head of the cell; atoi stops at the first non-digit.
        p.rank = std::atoi(point.rank_cell.c_str());
        answer = QStringLiteral("排名 %1").arg(p.rank);
      } else if (kind == AnswerRecord::not_ranked) {
        p.kind = ChartPoint::Kind::not_ranked;
        answer = QStringLiteral("无排名");
      } else {
        p.kind = ChartPoint::Kind::no_answer;
        answer = to_qstring(point.rank_cell);  // 拦截 or 失败
      }
      // The tooltip repeats the line's name, the local minute of the query and the answer in
      // words.
      p.tip = drawn.name + QStringLiteral("\n") + local_minute(point.asked_at) + QStringLiteral("  ") + answer;
    }
  }
  chart_->set_lines(std::move(chart_lines));
}

void HistoryWindow::export_data() {
  const std::optional<QString> path = export_dialog_.get_save_file_name(this);
  if (!path) return;
  // The CSV is built from lines_, so it holds what the chart last drew.
  const std::string error = write_file_replacing(path_text(*path), build_trend_csv(lines_));
  // Success and failure both end in a message box; a cancel in the dialog returns before anything
  // is written.
  boxes_.show(error.empty() ? QStringLiteral("导出成功") : QStringLiteral("导出失败：") + QString::fromStdString(error));
}

}  // namespace korvalo
