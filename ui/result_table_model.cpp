/*
 * Exposes a ResultTable to Qt views. Row and column changes run on the GUI thread between the
 * model's begin and end calls; cell writes go straight into table_ from any thread, and its change
 * listener posts start_flush_timer to the GUI thread. When the 50 ms single-shot timer fires,
 * flush_changes takes the rectangle of all cells written since the last flush and emits one
 * dataChanged for it.
 */
#include "ui/result_table_model.h"

#include <QMetaObject>

#include <algorithm>

#include "ui/qt_text.h"

namespace korvalo {

namespace {
constexpr int kFlushMilliseconds = 50;
}

ResultTableModel::ResultTableModel(std::vector<ColumnSpec> columns, QObject* parent)
    : QAbstractTableModel(parent), table_(static_cast<int>(columns.size())), columns_(std::move(columns)) {
  flush_timer_.setSingleShot(true);
  flush_timer_.setInterval(kFlushMilliseconds);
  connect(&flush_timer_, &QTimer::timeout, this, &ResultTableModel::flush_changes);
  // The first write after a flush, from whichever thread, asks the GUI
  // thread to start the timer; the writes until it fires join that batch.
  table_.set_change_listener(
      [this] { QMetaObject::invokeMethod(this, &ResultTableModel::start_flush_timer, Qt::QueuedConnection); });
}

void ResultTableModel::clear_rows() {
  beginResetModel();
  table_.clear_rows();
  endResetModel();
}

int ResultTableModel::append_row() {
  const int row = table_.row_count();
  beginInsertRows(QModelIndex(), row, row);
  table_.append_row();
  endInsertRows();
  return row;
}

void ResultTableModel::append_keyword_rows(std::vector<Text> keywords) {
  if (keywords.empty()) return;
  const int first = table_.row_count();
  beginInsertRows(QModelIndex(), first, first + static_cast<int>(keywords.size()) - 1);
  table_.append_keyword_rows(std::move(keywords));
  endInsertRows();
}

void ResultTableModel::insert_column(int position, const Text& title, int width) {
  // Out-of-range positions are clamped: -1 inserts first, and a position past the end appends.
  position = std::clamp(position, 0, table_.column_count());
  beginInsertColumns(QModelIndex(), position, position);
  table_.insert_column(position);
  {
    std::lock_guard lock(columns_mutex_);
    columns_.insert(columns_.begin() + position, ColumnSpec{title, width});
  }
  endInsertColumns();
  emit column_layout_changed();
}

void ResultTableModel::delete_column(int position) {
  // An out-of-range position is ignored without any signal.
  if (position < 0 || position >= table_.column_count()) return;
  beginRemoveColumns(QModelIndex(), position, position);
  table_.delete_column(position);
  {
    std::lock_guard lock(columns_mutex_);
    columns_.erase(columns_.begin() + position);
  }
  endRemoveColumns();
  emit column_layout_changed();
}

ColumnSpec ResultTableModel::column_spec(int column) const {
  std::lock_guard lock(columns_mutex_);
  // Outside the columns, a default spec: empty title, width 100.
  if (column < 0 || column >= static_cast<int>(columns_.size())) return {};
  return columns_[static_cast<std::size_t>(column)];
}

void ResultTableModel::start_flush_timer() {
  // An active timer is not restarted, so steady writing cannot delay delivery past 50 ms.
  if (!flush_timer_.isActive()) flush_timer_.start();
}

void ResultTableModel::flush_changes() {
  // Stopped because flush_changes may be called directly before the tick.
  flush_timer_.stop();
  const ResultTable::Changes changed = table_.take_changes();
  if (!changed.empty()) {
    emit dataChanged(index(changed.top, changed.left), index(changed.bottom, changed.right), {Qt::DisplayRole});
  }
}

// Flat table: a valid parent has no rows.
int ResultTableModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : row_count(); }

int ResultTableModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : column_count();
}

QVariant ResultTableModel::data(const QModelIndex& index, int role) const {
  // Only the display role is served; any other role gets an empty value.
  if (!index.isValid() || role != Qt::DisplayRole) return QVariant();
  return to_qstring(cell(index.row(), index.column()));
}

QVariant ResultTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return QVariant();
  return to_qstring(column_spec(section).title);
}

}  // namespace korvalo
