#pragma once
// One result list: a grid of text cells behind a QTableView.
//
// The rows and columns change on the GUI thread only. Cells are written from
// any thread (the rank queries write their own rows): each write is taken
// whole under the store's lock, and the views hear of it in batches, one
// dataChanged for everything written in the last 50 ms, delivered on the GUI
// thread. No call here waits on the GUI thread, so a worker never blocks
// behind a wait of the run loop.

#include <QAbstractTableModel>
#include <QTimer>

#include <mutex>
#include <string_view>
#include <vector>

#include "query/query_context.h"
#include "text/text.h"
#include "ui/csv_export.h"

namespace korvalo {

struct ColumnSpec {
  Text title;
  int width = 100;
};

class ResultTableModel : public QAbstractTableModel, public ResultSink, public TableReader {
  Q_OBJECT

public:
  explicit ResultTableModel(std::vector<ColumnSpec> columns, QObject* parent = nullptr);

  // GUI thread: the shape of the list.
  void clear_rows();
  int append_row();  // the new row's position
  // Appends one row per keyword: cell 0 the 1-based number, cell 1 the keyword.
  void append_keyword_rows(std::vector<Text> keywords);
  void insert_column(int position, const Text& title, int width);
  void delete_column(int position);
  ColumnSpec column_spec(int column) const;

  // Any thread. A write outside the table is dropped.
  void set_cell(int row, int column, const Text& text) override;
  Text cell(int row, int column) const override;
  int row_count() const override;
  int column_count() const override;

  // GUI thread: delivers the pending change signal now instead of at the
  // next tick.
  void flush_changes();

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

signals:
  // A column was inserted or deleted: the views lay out their widths again.
  void column_layout_changed();

private:
  void note_change_locked(int row, int column);
  void start_flush_timer();

  mutable std::mutex mutex_;
  std::vector<ColumnSpec> columns_;
  std::vector<Text> cells_;  // row by row, columns_.size() cells per row
  int rows_ = 0;

  // Rectangle written since the last change signal; empty when top > bottom.
  int dirty_top_ = 1, dirty_bottom_ = 0, dirty_left_ = 1, dirty_right_ = 0;
  bool flush_posted_ = false;
  QTimer flush_timer_;
};

}  // namespace korvalo
