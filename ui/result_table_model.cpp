#include "ui/result_table_model.h"

#include <QMetaObject>

#include <algorithm>
#include <string>

#include "ui/qt_text.h"

namespace korvalo {

namespace {
constexpr int kFlushMilliseconds = 50;
}

ResultTableModel::ResultTableModel(std::vector<ColumnSpec> columns, QObject* parent)
    : QAbstractTableModel(parent), columns_(std::move(columns)) {
  flush_timer_.setSingleShot(true);
  flush_timer_.setInterval(kFlushMilliseconds);
  connect(&flush_timer_, &QTimer::timeout, this, &ResultTableModel::flush_changes);
}

void ResultTableModel::clear_rows() {
  beginResetModel();
  {
    std::lock_guard lock(mutex_);
    cells_.clear();
    cells_.shrink_to_fit();
    rows_ = 0;
    dirty_top_ = dirty_left_ = 1;
    dirty_bottom_ = dirty_right_ = 0;
  }
  endResetModel();
}

int ResultTableModel::append_row() {
  int row;
  {
    std::lock_guard lock(mutex_);
    row = rows_;
  }
  beginInsertRows(QModelIndex(), row, row);
  {
    std::lock_guard lock(mutex_);
    cells_.resize(cells_.size() + columns_.size());
    ++rows_;
  }
  endInsertRows();
  return row;
}

void ResultTableModel::append_keyword_rows(std::vector<Text> keywords) {
  if (keywords.empty()) return;
  int first;
  {
    std::lock_guard lock(mutex_);
    first = rows_;
  }
  const int count = static_cast<int>(keywords.size());
  beginInsertRows(QModelIndex(), first, first + count - 1);
  {
    std::lock_guard lock(mutex_);
    const std::size_t width = columns_.size();
    cells_.resize(cells_.size() + keywords.size() * width);
    for (int i = 0; i < count; ++i) {
      Text* row = &cells_[static_cast<std::size_t>(first + i) * width];
      if (width > 0) row[0] = std::to_string(first + i + 1);
      if (width > 1) row[1] = std::move(keywords[static_cast<std::size_t>(i)]);
    }
    rows_ += count;
  }
  endInsertRows();
}

void ResultTableModel::insert_column(int position, const Text& title, int width) {
  int columns;
  {
    std::lock_guard lock(mutex_);
    columns = static_cast<int>(columns_.size());
  }
  position = std::clamp(position, 0, columns);
  beginInsertColumns(QModelIndex(), position, position);
  {
    std::lock_guard lock(mutex_);
    const std::size_t old_width = columns_.size();
    std::vector<Text> cells;
    cells.reserve(static_cast<std::size_t>(rows_) * (old_width + 1));
    for (int r = 0; r < rows_; ++r) {
      auto row = cells_.begin() + static_cast<std::ptrdiff_t>(static_cast<std::size_t>(r) * old_width);
      for (int c = 0; c < position; ++c) cells.push_back(std::move(row[c]));
      cells.emplace_back();
      for (std::size_t c = static_cast<std::size_t>(position); c < old_width; ++c) cells.push_back(std::move(row[c]));
    }
    cells_ = std::move(cells);
    columns_.insert(columns_.begin() + position, ColumnSpec{title, width});
    dirty_top_ = dirty_left_ = 1;
    dirty_bottom_ = dirty_right_ = 0;
  }
  endInsertColumns();
  emit column_layout_changed();
}

void ResultTableModel::delete_column(int position) {
  {
    std::lock_guard lock(mutex_);
    if (position < 0 || position >= static_cast<int>(columns_.size())) return;
  }
  beginRemoveColumns(QModelIndex(), position, position);
  {
    std::lock_guard lock(mutex_);
    const std::size_t old_width = columns_.size();
    std::vector<Text> cells;
    cells.reserve(static_cast<std::size_t>(rows_) * (old_width - 1));
    for (int r = 0; r < rows_; ++r) {
      auto row = cells_.begin() + static_cast<std::ptrdiff_t>(static_cast<std::size_t>(r) * old_width);
      for (std::size_t c = 0; c < old_width; ++c) {
        if (static_cast<int>(c) != position) cells.push_back(std::move(row[c]));
      }
    }
    cells_ = std::move(cells);
    columns_.erase(columns_.begin() + position);
    dirty_top_ = dirty_left_ = 1;
    dirty_bottom_ = dirty_right_ = 0;
  }
  endRemoveColumns();
  emit column_layout_changed();
}

ColumnSpec ResultTableModel::column_spec(int column) const {
  std::lock_guard lock(mutex_);
  if (column < 0 || column >= static_cast<int>(columns_.size())) return {};
  return columns_[static_cast<std::size_t>(column)];
}

void ResultTableModel::set_cell(int row, int column, const Text& text) {
  bool post = false;
  {
    std::lock_guard lock(mutex_);
    const int columns = static_cast<int>(columns_.size());
    if (row < 0 || row >= rows_ || column < 0 || column >= columns) return;
    cells_[static_cast<std::size_t>(row) * columns_.size() + static_cast<std::size_t>(column)] = text;
    note_change_locked(row, column);
    if (!flush_posted_) {
      flush_posted_ = true;
      post = true;
    }
  }
  // The timer belongs to the GUI thread: ask that thread to start it.
  if (post) QMetaObject::invokeMethod(this, &ResultTableModel::start_flush_timer, Qt::QueuedConnection);
}

void ResultTableModel::note_change_locked(int row, int column) {
  if (dirty_top_ > dirty_bottom_) {
    dirty_top_ = dirty_bottom_ = row;
    dirty_left_ = dirty_right_ = column;
    return;
  }
  dirty_top_ = std::min(dirty_top_, row);
  dirty_bottom_ = std::max(dirty_bottom_, row);
  dirty_left_ = std::min(dirty_left_, column);
  dirty_right_ = std::max(dirty_right_, column);
}

void ResultTableModel::start_flush_timer() {
  if (!flush_timer_.isActive()) flush_timer_.start();
}

void ResultTableModel::flush_changes() {
  flush_timer_.stop();
  int top, bottom, left, right;
  {
    std::lock_guard lock(mutex_);
    top = dirty_top_;
    bottom = std::min(dirty_bottom_, rows_ - 1);
    left = dirty_left_;
    right = std::min(dirty_right_, static_cast<int>(columns_.size()) - 1);
    dirty_top_ = dirty_left_ = 1;
    dirty_bottom_ = dirty_right_ = 0;
    flush_posted_ = false;
  }
  if (top <= bottom && left <= right) emit dataChanged(index(top, left), index(bottom, right), {Qt::DisplayRole});
}

Text ResultTableModel::cell(int row, int column) const {
  std::lock_guard lock(mutex_);
  const int columns = static_cast<int>(columns_.size());
  if (row < 0 || row >= rows_ || column < 0 || column >= columns) return Text();
  return cells_[static_cast<std::size_t>(row) * columns_.size() + static_cast<std::size_t>(column)];
}

int ResultTableModel::row_count() const {
  std::lock_guard lock(mutex_);
  return rows_;
}

int ResultTableModel::column_count() const {
  std::lock_guard lock(mutex_);
  return static_cast<int>(columns_.size());
}

int ResultTableModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : row_count(); }

int ResultTableModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : column_count();
}

QVariant ResultTableModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || role != Qt::DisplayRole) return QVariant();
  return to_qstring(cell(index.row(), index.column()));
}

QVariant ResultTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return QVariant();
  return to_qstring(column_spec(section).title);
}

}  // namespace korvalo
