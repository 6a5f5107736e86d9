#pragma once
// The history window (查询历史): the runs kept in the history, the keywords of
// the selected run, and a line chart of the selected keywords' ranks over the
// runs. Rank 1 is at the top; "not ranked" lies on the bottom edge; answers
// the engine never gave (拦截, 失败) are marks of their own, never points of a
// line. "导出数据" writes the chart's data as a CSV file.

#include <QByteArray>
#include <QStringList>
#include <QWidget>

#include <cstdint>

#include <optional>
#include <vector>

#include "history/history.h"
#include "history/trend_csv.h"
#include "ui/file_dialog.h"

class QLabel;
class QListWidget;
class QPushButton;
class QTableWidget;

namespace korvalo {

class EngineRanksTable;
class MessageBoxes;
class TrendChart;

// What the user chose in the history window, kept from one session to the
// next: its place and size, the run selected, the keywords selected.
struct HistoryWindowChoices {
  QByteArray geometry;
  std::int64_t run_id = 0;  // 0: none (the last run is selected)
  QStringList keywords;
};

class HistoryWindow : public QWidget {
  Q_OBJECT

public:
  // `store` and `boxes` must outlive the window.
  HistoryWindow(HistoryStore& store, MessageBoxes& boxes, QWidget* parent);

  // Reads the runs again; the last one is selected.
  void reload_runs();

  HistoryWindowChoices choices() const;
  // Takes the chosen place and size, and selects the chosen run and keywords
  // where they are still there (and draws their trend).
  void apply(const HistoryWindowChoices& choices);
  // Draws the trend of `keywords` (at `site` only, when given).
  void show_trend(const std::vector<Text>& keywords, const std::optional<Text>& site);
  // Selects the keyword in the list of the selected run, if it is there, and
  // draws its trend at `site`.
  void show_keyword(const Text& keyword, const Text& site);

  // The chart's data as drawn.
  const std::vector<TrendLine>& lines() const { return lines_; }
  // The value on the rank axis where "not ranked" and the marks are drawn.
  double bottom_edge() const;

  // The export (导出数据): asks for a file name and writes the chart's data.
  void export_data();

  QTableWidget* runs_table() const { return runs_table_; }
  QListWidget* keyword_list() const { return keyword_list_; }
  TrendChart* chart() const { return chart_; }
  QPushButton* export_button() const { return export_button_; }
  // 各引擎排名: the site's ranks on each engine side by side, in a window of
  // its own; the button opens it at the selected run's first site.
  QPushButton* engine_ranks_button() const { return engine_ranks_button_; }
  EngineRanksTable* engine_ranks() const { return engine_ranks_; }
  FileDialog& export_dialog() { return export_dialog_; }

private:
  void run_selected();
  void keywords_selected();
  void draw();

  HistoryStore& store_;
  MessageBoxes& boxes_;
  FileDialog export_dialog_;
  std::vector<RunSummary> runs_;
  std::vector<TrendLine> lines_;

  QTableWidget* runs_table_;
  QListWidget* keyword_list_;
  TrendChart* chart_;
  QLabel* note_;
  QPushButton* export_button_;
  QPushButton* engine_ranks_button_;
  EngineRanksTable* engine_ranks_;
};

}  // namespace korvalo
