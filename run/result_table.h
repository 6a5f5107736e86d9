#pragma once
// The result table of a run: rows × columns of texts, whoever shows it.
//
// The shape (rows, columns) changes on one thread, the front end's. Cells
// are written from any thread (each rank task writes its own row): each
// write is taken whole under the table's lock. Front ends hear of writes in
// batches: the first write after take_changes() calls the change listener
// once (on the writing thread, outside the lock); the front end then takes
// the rectangle written since, whenever it likes. No call here waits on a
// front end, so a task never blocks behind the window's waits.

#include <functional>
#include <mutex>
#include <vector>

#include "query/query_context.h"
#include "run/csv_export.h"
#include "text/text.h"

namespace korvalo {

class ResultTable : public ResultSink, public TableReader {
public:
  explicit ResultTable(int columns = 0);
  // Rows "1", "2", … with the keywords in column 1, `columns` cells each.
  ResultTable(const std::vector<Text>& keywords, int columns);

  // The front end's thread: the shape of the table.
  void clear_rows();
  int append_row();  // the new row's position
  // One row per keyword: cell 0 the 1-based number, cell 1 the keyword.
  void append_keyword_rows(std::vector<Text> keywords);
  void insert_column(int position);  // clamped into the table
  void delete_column(int position);  // a position outside the table is ignored

  // Any thread. A write outside the table is dropped.
  void set_cell(int row, int column, const Text& text) override;
  void page_fetched(int row, bool result_page) override;
  Text cell(int row, int column) const override;
  int row_count() const override;
  int column_count() const override;

  // Rows whose last fetch brought a result page.
  int rows_with_result_page() const;

  // The rectangle written since the last call (rows and columns from 0,
  // clipped to the table); empty when nothing was.
  struct Changes {
    int top = 1, bottom = 0, left = 1, right = 0;
    bool empty() const { return top > bottom || left > right; }
  };
  Changes take_changes();

  // Called once for the first write after take_changes() (or after the
  // listener is set). Set it before any task writes.
  void set_change_listener(std::function<void()> listener);

private:
  void forget_changes_locked();

  mutable std::mutex mutex_;
  int columns_;
  int rows_ = 0;
  std::vector<Text> cells_;          // row by row, columns_ cells per row
  std::vector<char> result_page_;    // per row
  Changes dirty_;
  bool listener_called_ = false;
  std::function<void()> listener_;
};

}  // namespace korvalo
