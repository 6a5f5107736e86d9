#pragma once
// The pop-up menu of both result lists ("打开百度", which the menu bar does
// not show; its texts name the chosen engine): "百度搜索此关键词" opens the
// chosen engine's search page for the selected row's keyword, "浏览器打开此URL" the row's landing address, both in
// the default browser.

#include <QObject>
#include <QPointer>

class QAction;
class QMenu;

namespace korvalo {

class MainWindow;
class ResultTableView;

class ResultListMenu : public QObject {
  Q_OBJECT

public:
  // Builds the menu and hooks it to both lists of `window`.
  explicit ResultListMenu(MainWindow& window);

  QMenu* menu() const { return menu_; }
  // The window's engine changed: the texts name the new one.
  void engine_changed();
  QAction* search_action() const { return search_action_; }
  QAction* open_url_action() const { return open_url_action_; }
  QAction* requery_action() const { return requery_action_; }
  QAction* trend_action() const { return trend_action_; }
  QAction* moves_action() const { return moves_action_; }

  // The right-click handler of either list: sets the items for `list` and
  // shows the menu at the mouse pointer.
  void list_right_clicked(ResultTableView* list);

  // The items act on the selected row of the list the menu was shown for
  // (before any right-click, the list of the current mode).
  void search_keyword_selected();
  void open_url_selected();
  // Asks again the rows of the list that read 拦截 or 失败.
  void requery_unanswered();
  // Opens the history window on the selected row's keyword (查看排名走势).
  void show_trend_selected();

private:
  ResultTableView* acting_list() const;

  MainWindow& window_;
  QMenu* menu_;
  QAction* search_action_;
  QAction* open_url_action_;
  QAction* requery_action_;
  QAction* trend_action_;
  QAction* moves_action_;
  QPointer<ResultTableView> clicked_list_;
};

}  // namespace korvalo
