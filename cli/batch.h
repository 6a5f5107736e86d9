#pragma once
// One batch run of the command line: the same pool, pacing and rank tasks as
// a window run, but it waits for every task before the results are written.

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "cli/options.h"
#include "query/query_context.h"
#include "ui/csv_export.h"

namespace korvalo::cli {

class Progress;

// The result rows: written by the tasks, read by the export.
class ResultTable : public ResultSink, public TableReader {
public:
  // Single-site: "序号", keyword, rank, landing. Multi-site: "序号", keyword,
  // one column per site.
  ResultTable(const std::vector<Text>& keywords, int result_columns);

  void set_cell(int row, int column, const Text& text) override;
  void page_fetched(int row, bool result_page) override;

  int row_count() const override;
  int column_count() const override;
  Text cell(int row, int column) const override;

  // Rows whose last fetch brought a result page.
  int rows_with_result_page() const;

private:
  mutable std::mutex mutex_;
  int columns_;
  std::vector<std::vector<Text>> rows_;
  std::vector<char> result_page_;
};

// The TOP-N counters of a single-site run, counted as the window's status bar
// counts them.
struct TopCounts {
  int top1 = 0, top3 = 0, top5 = 0, top10 = 0, top30 = 0, top50 = 0, top80 = 0, top100 = 0, total = 0;
};
TopCounts count_tops(const TableReader& table);
std::string describe_tops(const TopCounts& counts);

struct BatchResult {
  int started = 0;        // tasks handed to the pool
  int finished = 0;       // tasks that ended
  bool interrupted = false;
};

struct BatchSettings {
  Options options;
  Text engine_host;
  Text domain;                                    // single-site
  std::shared_ptr<const std::vector<Text>> sites;  // multi-site
};

// Walks the keywords with the pacing rules of a window run, then waits for
// every task. `interrupt` (set by a signal handler) stops the pool and ends
// the run early; every row obtained so far stays in `table`.
BatchResult run_batch(const BatchSettings& settings, const std::vector<Text>& keywords, ResultTable& table,
                      Progress* progress, const std::atomic<bool>& interrupt);

}  // namespace korvalo::cli
