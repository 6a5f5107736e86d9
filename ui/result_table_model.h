#pragma once
// One result list: a Qt view of a run's result table (run/result_table.h).
//
// The rows and columns change on the GUI thread only. Cells are written from
// any thread into the table; the views hear of them in batches, one
// dataChanged for everything written in the last 50 ms, delivered on the GUI
// thread.

#include <QAbstractTableModel>
#include <QTimer>

#include <mutex>
#include <vector>

#include "run/result_table.h"
#include "text/text.h"

namespace korvalo {

struct ColumnSpec {
  Text title;
  int width = 100;
};

class ResultTableModel : public QAbstractTableModel, public ResultSink, public TableReader {
  Q_OBJECT

public:
  explicit ResultTableModel(std::vector<ColumnSpec> columns, QObject* parent = nullptr);

  // The table the run's tasks write into.
  ResultTable& table() { return table_; }
  const ResultTable& table() const { return table_; }

  // GUI thread: the shape of the list.
  void clear_rows();
  int append_row();  // the new row's position
  // Appends one row per keyword: cell 0 the 1-based number, cell 1 the keyword.
  void append_keyword_rows(std::vector<Text> keywords);
  void insert_column(int position, const Text& title, int width);
  void delete_column(int position);
  ColumnSpec column_spec(int column) const;

  // Any thread: the table's cells.
  void set_cell(int row, int column, const Text& text) override { table_.set_cell(row, column, text); }
  Text cell(int row, int column) const override { return table_.cell(row, column); }
  int row_count() const override { return table_.row_count(); }
  int column_count() const override { return table_.column_count(); }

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
  void start_flush_timer();

  ResultTable table_;
  mutable std::mutex columns_mutex_;  // the titles are read by views only, but kept whole
  std::vector<ColumnSpec> columns_;
  QTimer flush_timer_;
};

}  // namespace korvalo
