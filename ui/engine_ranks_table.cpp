/*
 * Builds a window of its own that sets, for one site, the ranks each search engine gave side by
 * side. reload_sites fills the editable site box from the finished runs in the store. Every change
 * of the box's text calls fill, which asks engine_ranks for the columns and cells and rebuilds the
 * table from nothing. show_site lets the history window choose a site from outside. Store errors
 * go to the shared message boxes and leave the table empty.
 */
#include "ui/engine_ranks_table.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QSignalBlocker>
#include <QTableWidget>
#include <QVBoxLayout>

#include "history/engine_ranks.h"
#include "ui/message_boxes.h"
#include "ui/qt_text.h"
#include "ui/window_look.h"

namespace korvalo {

EngineRanksTable::EngineRanksTable(HistoryStore& store, MessageBoxes& boxes, QWidget* parent)
    : QWidget(parent, Qt::Window), store_(store), boxes_(boxes) {
  setWindowTitle(QStringLiteral("各引擎排名"));
  setObjectName(QStringLiteral("各引擎排名"));
  setFont(window_font());
  resize(640, 480);

  site_box_ = new QComboBox(this);
  site_box_->setEditable(true);
  site_box_->setInsertPolicy(QComboBox::NoInsert);
  site_box_->setMinimumWidth(240);
  table_ = new QTableWidget(this);
  table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  table_->verticalHeader()->hide();
  table_->horizontalHeader()->setStretchLastSection(true);
  note_ = new QLabel(QStringLiteral("每个搜索引擎取该网站最近一次已完成的查询；空格表示那次查询没有这个关键词"), this);
  note_->setWordWrap(true);

  auto* site_row = new QHBoxLayout;
  site_row->addWidget(new QLabel(QStringLiteral("网站："), this));
  site_row->addWidget(site_box_, 1);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(site_row);
  layout->addWidget(table_, 1);
  layout->addWidget(note_);

  // The box is editable, so each typed change of its text refills the table, not only a pick from
  // the list.
  connect(site_box_, &QComboBox::currentTextChanged, this, &EngineRanksTable::fill);
  reload_sites();
}

void EngineRanksTable::reload_sites() {
  std::string error;
  const std::vector<RunSummary> runs = store_.runs(error);
  if (!error.empty()) boxes_.show(to_qstring(error));
  QStringList sites;
  for (const RunSummary& run : runs) {
    if (run.ended.empty()) continue;
    for (const Text& site : run.settings.sites) {
      const QString name = to_qstring(site).trimmed();
      // Sites are trimmed and deduplicated ignoring case, so example.com and Example.com give one
      // entry, spelled as first met.
      if (!name.isEmpty() && !sites.contains(name, Qt::CaseInsensitive)) sites << name;
    }
  }
  const QString current = site_box_->currentText();
  {
    // Blocked so that clearing and refilling the box does not call fill for each passing text;
    // fill runs once, after the block.
    const QSignalBlocker blocker(site_box_);
    site_box_->clear();
    site_box_->addItems(sites);
    // A text typed or chosen before is kept even when it is no longer in the list; only an empty
    // box takes the first site.
    site_box_->setCurrentText(current.isEmpty() && !sites.isEmpty() ? sites.front() : current);
  }
  fill(site_box_->currentText());
}

void EngineRanksTable::show_site(const Text& site) {
  const QString name = to_qstring(site);
  // setCurrentText with the text already shown emits no change, so fill is called directly to
  // bring the table up to date.
  if (site_box_->currentText() == name) {
    fill(name);
  } else {
    site_box_->setCurrentText(name);  // fills through currentTextChanged
  }
}

void EngineRanksTable::fill(const QString& site) {
  table_->clear();
  table_->setRowCount(0);
  table_->setColumnCount(0);
  if (site.trimmed().isEmpty()) return;
  std::string error;
  const EngineRanks ranks = engine_ranks(store_, to_text(site), error);
  if (!error.empty()) {
    boxes_.show(to_qstring(error));
    return;
  }
  QStringList titles{QStringLiteral("关键词")};
  // Each engine's title has two lines: its name, then the date of the run its ranks come from.
  for (const EngineRankColumn& column : ranks.columns) {
    titles << to_qstring(column.name) + QLatin1Char('\n') + QString::fromStdString(column.date);
  }
  table_->setColumnCount(static_cast<int>(titles.size()));
  table_->setHorizontalHeaderLabels(titles);
  table_->setRowCount(static_cast<int>(ranks.keywords.size()));
  for (std::size_t k = 0; k < ranks.keywords.size(); ++k) {
    const int row = static_cast<int>(k);
    table_->setItem(row, 0, new QTableWidgetItem(to_qstring(ranks.keywords[k])));
    // Cells of row k go to columns 1 onward, column 0 holding the keyword; a row with fewer cells
    // leaves the rest of its columns empty.
    for (std::size_t c = 0; c < ranks.cells[k].size(); ++c) {
      auto* item = new QTableWidgetItem(to_qstring(ranks.cells[k][c]));
      item->setTextAlignment(Qt::AlignCenter);
      table_->setItem(row, static_cast<int>(c) + 1, item);
    }
  }
  table_->resizeColumnsToContents();
}

}  // namespace korvalo
