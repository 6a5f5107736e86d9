/*
 * A read-only QTableView for one result list: single whole-row selection, fixed 18-pixel rows, and
 * column widths taken from the model's specs, applied at construction and again on
 * column_layout_changed.
 */
#include "ui/result_table_view.h"

#include <QHeaderView>
#include <QItemSelectionModel>

namespace korvalo {

ResultTableView::ResultTableView(ResultTableModel* model, QWidget* parent) : QTableView(parent), table_(model) {
  setModel(model);
  setSelectionBehavior(QAbstractItemView::SelectRows);
  setSelectionMode(QAbstractItemView::SingleSelection);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setShowGrid(false);
  setWordWrap(false);
  setCornerButtonEnabled(false);
  setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
  verticalHeader()->hide();
  verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  verticalHeader()->setDefaultSectionSize(18);
  horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
  horizontalHeader()->setHighlightSections(false);
  horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  horizontalHeader()->setStretchLastSection(false);
  connect(model, &ResultTableModel::column_layout_changed, this, &ResultTableView::apply_column_widths);
  apply_column_widths();
}

void ResultTableView::apply_column_widths() {
  // Widths come from column_spec, so a column added by insert_column gets the width it was given.
  for (int c = 0; c < table_->column_count(); ++c) horizontalHeader()->resizeSection(c, table_->column_spec(c).width);
}

int ResultTableView::selected_row() const {
  // With single selection there is at most one selected row; no selection model or no selection
  // gives -1.
  const QModelIndexList rows = selectionModel() ? selectionModel()->selectedRows() : QModelIndexList();
  return rows.isEmpty() ? -1 : rows.first().row();
}

}  // namespace korvalo
