/*
 * Builds one menu shared by both result views and shows it when either is right-clicked. The click
 * records the view in clicked_list_ and enables the row items for it; each item then reads that
 * view's selected row through acting_list. The texts that name the engine are set at construction
 * and again by engine_changed.
 */
#include "ui/result_list_menu.h"

#include <QAction>
#include <QCheckBox>
#include <QCursor>
#include <QLineEdit>
#include <QMenu>

#include "query/engine_host.h"
#include "query/page_fetch.h"
#include "query/search_engine.h"
#include "ui/history_window.h"
#include "ui/main_window.h"
#include "ui/qt_text.h"
#include "ui/result_table_view.h"
#include "ui/run_control.h"
#include "ui/window_alerts.h"

namespace korvalo {

namespace {

// The keyword column, the same in both lists.
constexpr int kKeywordColumn = 1;
constexpr int kLandingColumn = 3;  // of the single-site list

}  // namespace

ResultListMenu::ResultListMenu(MainWindow& window) : QObject(&window), window_(window) {
  menu_ = new QMenu(QStringLiteral("打开百度"), &window);
  menu_->setObjectName(QStringLiteral("打开百度"));
  search_action_ = menu_->addAction(QStringLiteral("百度搜索此关键词"), this, &ResultListMenu::search_keyword_selected);
  open_url_action_ = menu_->addAction(QStringLiteral("浏览器打开此URL"), this, &ResultListMenu::open_url_selected);
  requery_action_ = menu_->addAction(QStringLiteral("重查拦截/失败"), this, &ResultListMenu::requery_unanswered);
  trend_action_ = menu_->addAction(QStringLiteral("查看排名走势"), this, &ResultListMenu::show_trend_selected);
  // This item and the requery item are never disabled: neither needs a selected row.
  moves_action_ = menu_->addAction(QStringLiteral("查看变化"), this, [this] { window_.alerts().show_moves(); });
  // Sets the texts for the engine chosen when the menu is built.
  engine_changed();

  for (ResultTableView* list : {window.single_site_view(), window.multi_site_view()}) {
    list->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(list, &QWidget::customContextMenuRequested, this, [this, list] { list_right_clicked(list); });
  }
}

void ResultListMenu::engine_changed() {
  const QString name = utf8_qstring(window_.search_engine().name_utf8());
  menu_->setTitle(QStringLiteral("打开") + name);
  search_action_->setText(name + QStringLiteral("搜索此关键词"));
}

void ResultListMenu::list_right_clicked(ResultTableView* list) {
  clicked_list_ = list;
  const bool selected = list->selected_row() >= 0;
  search_action_->setEnabled(selected);
  // The multi-site list has no address column.
  open_url_action_->setEnabled(selected && list == window_.single_site_view());
  trend_action_->setEnabled(selected);
  menu_->popup(QCursor::pos());
}

ResultTableView* ResultListMenu::acting_list() const {
  if (clicked_list_) return clicked_list_;
  // clicked_list_ is a QPointer, so a destroyed view reads null, and the view of the current mode,
  // by the multi-site box, acts instead.
  return window_.multi_site_box()->isChecked() ? window_.multi_site_view() : window_.single_site_view();
}

void ResultListMenu::requery_unanswered() {
  ResultTableView* list = acting_list();
  if (list != nullptr) window_.run_control().requery_unanswered(*list->table());
}

void ResultListMenu::show_trend_selected() {
  ResultTableView* list = acting_list();
  const int row = list->selected_row();
  if (row < 0) return;
  HistoryWindow* history = window_.open_history_window();
  if (history == nullptr) return;
  const Text keyword = list->table()->cell(row, kKeywordColumn);
  if (list == window_.single_site_view()) {
    // The single-site list's trend is the keyword for the domain in the domain box; the multi-site
    // list passes the keyword alone.
    history->show_keyword(keyword, to_text(window_.domain_box()->text()));
  } else {
    history->show_trend({keyword}, std::nullopt);
  }
}

void ResultListMenu::search_keyword_selected() {
  ResultTableView* list = acting_list();
  const int row = list->selected_row();
  if (row < 0) return;
  const Text address = browser_search_address(window_.search_engine(), list->table()->cell(row, kKeywordColumn));
  // Each byte of the built address becomes one character.
  window_.desktop_opener().open(QString::fromLatin1(address.data(), static_cast<qsizetype>(address.size())));
}

void ResultListMenu::open_url_selected() {
  ResultTableView* list = acting_list();
  // Only the single-site list has the landing column, whatever the item's enabled state.
  if (list != window_.single_site_view()) return;
  const int row = list->selected_row();
  if (row < 0) return;
  // The landing cell is core text, so it goes through to_qstring.
  window_.desktop_opener().open(to_qstring(list->table()->cell(row, kLandingColumn)));
}

}  // namespace korvalo
