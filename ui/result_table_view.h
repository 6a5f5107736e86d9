#pragma once
// A report-style list over a ResultTableModel: whole-row selection, no
// editing, fixed row height (so 100,000 rows scroll without measuring), and
// the column widths the model gives.

#include <QTableView>

#include "ui/result_table_model.h"

namespace korvalo {

class ResultTableView : public QTableView {
  Q_OBJECT

public:
  ResultTableView(ResultTableModel* model, QWidget* parent);
  ResultTableModel* table() const { return table_; }
  int selected_row() const;  // -1 when none

private:
  void apply_column_widths();

  ResultTableModel* table_;
};

}  // namespace korvalo
