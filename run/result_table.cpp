#include "run/result_table.h"

#include <algorithm>
#include <string>

namespace korvalo {

ResultTable::ResultTable(int columns) : columns_(std::max(columns, 0)) {}

ResultTable::ResultTable(const std::vector<Text>& keywords, int columns) : ResultTable(columns) {
  append_keyword_rows(keywords);
}

void ResultTable::forget_changes_locked() { dirty_ = Changes{}; }

void ResultTable::clear_rows() {
  std::lock_guard lock(mutex_);
  cells_.clear();
  cells_.shrink_to_fit();
  result_page_.clear();
  result_page_.shrink_to_fit();
  rows_ = 0;
  forget_changes_locked();
}

int ResultTable::append_row() {
  std::lock_guard lock(mutex_);
  cells_.resize(cells_.size() + static_cast<std::size_t>(columns_));
  result_page_.push_back(0);
  return rows_++;
}

void ResultTable::append_keyword_rows(std::vector<Text> keywords) {
  std::lock_guard lock(mutex_);
  const std::size_t width = static_cast<std::size_t>(columns_);
  const int first = rows_;
  cells_.resize(cells_.size() + keywords.size() * width);
  for (std::size_t i = 0; i < keywords.size(); ++i) {
    Text* row = &cells_[(static_cast<std::size_t>(first) + i) * width];
    if (width > 0) row[0] = std::to_string(static_cast<std::size_t>(first) + i + 1);
    if (width > 1) row[1] = std::move(keywords[i]);
  }
  rows_ += static_cast<int>(keywords.size());
  result_page_.resize(static_cast<std::size_t>(rows_), 0);
}

void ResultTable::insert_column(int position) {
  std::lock_guard lock(mutex_);
  position = std::clamp(position, 0, columns_);
  const std::size_t old_width = static_cast<std::size_t>(columns_);
  std::vector<Text> cells;
  cells.reserve(static_cast<std::size_t>(rows_) * (old_width + 1));
  for (int r = 0; r < rows_; ++r) {
    auto row = cells_.begin() + static_cast<std::ptrdiff_t>(static_cast<std::size_t>(r) * old_width);
    for (int c = 0; c < position; ++c) cells.push_back(std::move(row[c]));
    cells.emplace_back();
    for (std::size_t c = static_cast<std::size_t>(position); c < old_width; ++c) cells.push_back(std::move(row[c]));
  }
  cells_ = std::move(cells);
  ++columns_;
  forget_changes_locked();
}

void ResultTable::delete_column(int position) {
  std::lock_guard lock(mutex_);
  if (position < 0 || position >= columns_) return;
  const std::size_t old_width = static_cast<std::size_t>(columns_);
  std::vector<Text> cells;
  cells.reserve(static_cast<std::size_t>(rows_) * (old_width - 1));
  for (int r = 0; r < rows_; ++r) {
    auto row = cells_.begin() + static_cast<std::ptrdiff_t>(static_cast<std::size_t>(r) * old_width);
    for (std::size_t c = 0; c < old_width; ++c) {
      if (static_cast<int>(c) != position) cells.push_back(std::move(row[c]));
    }
  }
  cells_ = std::move(cells);
  --columns_;
  forget_changes_locked();
}

void ResultTable::set_cell(int row, int column, const Text& text) {
  std::function<void()> call;
  {
    std::lock_guard lock(mutex_);
    if (row < 0 || row >= rows_ || column < 0 || column >= columns_) return;
    cells_[static_cast<std::size_t>(row) * static_cast<std::size_t>(columns_) + static_cast<std::size_t>(column)] =
        text;
    if (dirty_.empty()) {
      dirty_ = Changes{row, row, column, column};
    } else {
      dirty_.top = std::min(dirty_.top, row);
      dirty_.bottom = std::max(dirty_.bottom, row);
      dirty_.left = std::min(dirty_.left, column);
      dirty_.right = std::max(dirty_.right, column);
    }
    if (!listener_called_ && listener_) {
      listener_called_ = true;
      call = listener_;
    }
  }
  if (call) call();
}

void ResultTable::page_fetched(int row, bool result_page) {
  std::lock_guard lock(mutex_);
  if (row < 0 || row >= rows_) return;
  result_page_[static_cast<std::size_t>(row)] = result_page ? 1 : 0;
}

Text ResultTable::cell(int row, int column) const {
  std::lock_guard lock(mutex_);
  if (row < 0 || row >= rows_ || column < 0 || column >= columns_) return Text();
  return cells_[static_cast<std::size_t>(row) * static_cast<std::size_t>(columns_) + static_cast<std::size_t>(column)];
}

int ResultTable::row_count() const {
  std::lock_guard lock(mutex_);
  return rows_;
}

int ResultTable::column_count() const {
  std::lock_guard lock(mutex_);
  return columns_;
}

int ResultTable::rows_with_result_page() const {
  std::lock_guard lock(mutex_);
  int n = 0;
  for (const char got : result_page_) n += got;
  return n;
}

ResultTable::Changes ResultTable::take_changes() {
  std::lock_guard lock(mutex_);
  Changes taken = dirty_;
  taken.bottom = std::min(taken.bottom, rows_ - 1);
  taken.right = std::min(taken.right, columns_ - 1);
  forget_changes_locked();
  listener_called_ = false;
  if (taken.empty()) return Changes{};
  return taken;
}

void ResultTable::set_change_listener(std::function<void()> listener) {
  std::lock_guard lock(mutex_);
  listener_ = std::move(listener);
  listener_called_ = false;
}

}  // namespace korvalo
