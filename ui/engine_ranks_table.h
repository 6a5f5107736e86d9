#pragma once
// Desktop and mobile side by side (各引擎排名): for a chosen site, one line a
// keyword with the site's rank on each engine, from that engine's latest
// finished run for the site, its date in the column's title. A window of
// its own, opened from the history window.

#include <QWidget>

#include "history/history.h"
#include "text/text.h"

class QComboBox;
class QLabel;
class QTableWidget;

namespace korvalo {

class MessageBoxes;

class EngineRanksTable : public QWidget {
  Q_OBJECT

public:
  // `store` and `boxes` must outlive the window.
  EngineRanksTable(HistoryStore& store, MessageBoxes& boxes, QWidget* parent);

  // Reads the sites of the finished runs into the site box again.
  void reload_sites();
  // Chooses `site` and fills the table with its ranks.
  void show_site(const Text& site);

  QComboBox* site_box() const { return site_box_; }
  QTableWidget* table() const { return table_; }

private:
  void fill(const QString& site);

  HistoryStore& store_;
  MessageBoxes& boxes_;
  QComboBox* site_box_;
  QTableWidget* table_;
  QLabel* note_;
};

}  // namespace korvalo
