#pragma once
// The main window: the inputs of a batch, both result lists, the status line
// and the statistics bar, laid out in fixed pixels under the controls'
// designer names (their object names).

#include <QMainWindow>
#include <QPointer>

#include <memory>

#include "ui/desktop_opener.h"
#include "ui/history_window.h"
#include "ui/file_dialog.h"
#include "ui/message_boxes.h"
#include "ui/result_table_model.h"
#include "ui/result_table_view.h"
#include "net/proxy_address.h"
#include "ui/proxy_window.h"
#include "ui/site_list_window.h"
#include "ui/statistics_bar.h"
#include "ui/window_query_inputs.h"

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QSpinBox;
class QMenu;
class QPlainTextEdit;
class QPushButton;

namespace korvalo {

class SearchEngine;
struct ProgramState;
class HistoryWindow;
class ResultListMenu;
class RunControl;
class WindowAlerts;
class WindowHistory;
class WindowMemory;
class WindowWatch;

class MainWindow : public QMainWindow {
  Q_OBJECT

public:
  explicit MainWindow(ProgramState& state);
  ~MainWindow() override;

  // The created handler: runs once, right after the window is built.
  void main_window_created();

  ProgramState& state() { return state_; }
  MessageBoxes& message_boxes() { return message_boxes_; }
  FileDialog& export_dialog() { return export_dialog_; }  // 通用对话框1
  DesktopOpener& desktop_opener() { return desktop_opener_; }
  ResultListMenu& result_list_menu() { return *result_list_menu_; }  // 打开百度
  RunControl& run_control() { return *run_control_; }
  WindowHistory& history() { return *history_; }
  WindowWatch& watch() { return *watch_; }  // 定时查询
  // What moved after each run, 查看变化 and the 提醒 settings.
  WindowAlerts& alerts() { return *alerts_; }
  const WindowQueryInputs& query_inputs() const { return query_inputs_; }

  // Controls, by their roles.
  QLineEdit* domain_box() const { return domain_box_; }
  QCheckBox* multi_site_box() const { return multi_site_box_; }
  QComboBox* thread_count_box() const { return thread_count_box_; }
  QComboBox* engine_box() const { return engine_box_; }  // 搜索引擎: one item per engine, its id as data
  // The engine chosen in the engine box.
  const SearchEngine& search_engine() const;
  QCheckBox* landing_box() const { return landing_box_; }
  QLineEdit* interval_box() const { return interval_box_; }
  QCheckBox* smart_wait_box() const { return smart_wait_box_; }
  QLineEdit* block_size_box() const { return block_size_box_; }
  QLineEdit* wait_minutes_box() const { return wait_minutes_box_; }
  QLineEdit* block_wait_box() const { return block_wait_box_; }
  QSpinBox* depth_box() const { return depth_box_; }
  QPlainTextEdit* keyword_box() const { return keyword_box_; }
  QPushButton* import_button() const { return import_button_; }
  ResultTableView* single_site_view() const { return single_site_view_; }
  ResultTableView* multi_site_view() const { return multi_site_view_; }
  ResultTableModel& single_site_table() { return *single_site_table_; }
  ResultTableModel& multi_site_table() { return *multi_site_table_; }
  QLabel* status_label() const { return status_label_; }
  QPushButton* start_button() const { return start_button_; }
  QPushButton* stop_button() const { return stop_button_; }
  QPushButton* export_button() const { return export_button_; }
  StatisticsBar* statistics_bar() const { return statistics_bar_; }
  QMenu* help_menu() const { return help_menu_; }
  SiteListWindow* site_list_window() const { return site_list_window_; }  // nullptr when absent
  QPushButton* watch_button() const { return watch_button_; }
  QLabel* watch_label() const { return watch_label_; }
  QPushButton* proxy_button() const { return proxy_button_; }
  ProxyWindow* proxy_window() const { return proxy_window_; }  // nullptr until first opened
  // The proxies confirmed in the proxy window; empty: the runs go out directly.
  const std::vector<ProxyAddress>& proxies() const { return proxies_; }
  // Their text as confirmed (passwords included).
  const QString& proxy_list_text() const { return proxy_list_text_; }

  // Keeps the window's settings in `folder` from now on (window_memory.h)
  // and sets the controls to what was kept there.
  void remember_in(const QString& folder);
  const WindowMemory* memory() const { return memory_.get(); }
  // Keeps what the window holds, when it remembers; a failure is said in a
  // message box.
  void save_settings();
  // Kept settings coming back: the confirmed sites (and the multi-site
  // switch, on only with sites), the confirmed proxies.
  void restore_sites(const QString& text, bool multi_site);
  void restore_proxies(const QString& text);
  // Whether the user set the depth (查询深度) rather than leaving its default.
  bool depth_typed() const { return depth_typed_; }
  void set_depth_typed(bool typed) { depth_typed_ = typed; }
  // The history window's choices: the open window's, else the kept ones.
  HistoryWindowChoices history_choices() const;
  void set_history_choices(const HistoryWindowChoices& choices) { history_choices_ = choices; }
  // Hides the site-list, proxy, schedule and history windows.
  void hide_child_windows();

  // The keyword box's text with CR LF line ends; empty means no character.
  QString keyword_text() const;
  // The site-list window's box; "" when the window does not exist.
  QString site_window_text() const;

  // The history window (查询历史), opened if need be and brought to the
  // front; nullptr (and a message) when the window runs without a history.
  HistoryWindow* open_history_window();

  // Handlers.
  void import_keywords();
  void build_site_columns();
  void multi_site_clicked();
  void site_list_confirmed();
  void site_list_window_closing();
  void proxy_button_clicked();
  void proxy_list_confirmed();
  void proxy_check_clicked();
  // The engine box changed: the depth box shows the engine's default unless
  // the user has set a depth, and the texts naming the engine name it.
  void engine_changed();

signals:
  // The window is closing: every run must end where it stands.
  void closing();

protected:
  void closeEvent(QCloseEvent* event) override;

private:
  void build_controls();
  // The site-list window, made (hidden) the first time it is needed.
  SiteListWindow& made_site_list_window();

  ProgramState& state_;
  MessageBoxes message_boxes_;
  FileDialog export_dialog_;
  DesktopOpener desktop_opener_;
  WindowQueryInputs query_inputs_;

  QLineEdit* domain_box_ = nullptr;
  QCheckBox* multi_site_box_ = nullptr;
  QComboBox* thread_count_box_ = nullptr;
  QComboBox* engine_box_ = nullptr;
  bool setting_depth_ = false;   // the window sets the depth box itself: not the user's depth
  QCheckBox* landing_box_ = nullptr;
  QLineEdit* interval_box_ = nullptr;
  QCheckBox* smart_wait_box_ = nullptr;
  QLineEdit* block_size_box_ = nullptr;
  QLineEdit* wait_minutes_box_ = nullptr;
  QLineEdit* block_wait_box_ = nullptr;
  QSpinBox* depth_box_ = nullptr;
  QPlainTextEdit* keyword_box_ = nullptr;
  QPushButton* import_button_ = nullptr;
  ResultTableModel* single_site_table_ = nullptr;
  ResultTableModel* multi_site_table_ = nullptr;
  ResultTableView* single_site_view_ = nullptr;
  ResultTableView* multi_site_view_ = nullptr;
  QLabel* status_label_ = nullptr;
  QLabel* limit_label_ = nullptr;  // 标签12, naming the engine
  QPushButton* start_button_ = nullptr;
  QPushButton* stop_button_ = nullptr;
  QPushButton* export_button_ = nullptr;
  StatisticsBar* statistics_bar_ = nullptr;
  QMenu* help_menu_ = nullptr;
  ResultListMenu* result_list_menu_ = nullptr;
  QPointer<SiteListWindow> site_list_window_;
  QPushButton* proxy_button_ = nullptr;
  QPointer<ProxyWindow> proxy_window_;
  std::vector<ProxyAddress> proxies_;
  std::unique_ptr<RunControl> run_control_;
  std::unique_ptr<WindowHistory> history_;
  QPointer<HistoryWindow> history_window_;
  HistoryWindowChoices history_choices_;
  QPushButton* watch_button_ = nullptr;
  QLabel* watch_label_ = nullptr;
  std::unique_ptr<WindowWatch> watch_;
  std::unique_ptr<WindowMemory> memory_;
  QString proxy_list_text_;
  bool depth_typed_ = false;
  WindowAlerts* alerts_ = nullptr;  // a child of the window
};

}  // namespace korvalo
