#pragma once
// The proxy window (代理): the proxies of the window's runs, one per line,
// as the site-list window takes its sites. "检测" tries each proxy once
// against the engine and shows the answer kind and the time; after a run
// the table shows each proxy's counts. "确定" hands the list to the main
// window, which keeps it for its runs. Closing the window only hides it.
// Passwords in the box show as *** unless "显示密码" is on; the box then
// holds the list read-only, and what the window hands on is the real text.

#include <QWidget>

#include <memory>
#include <thread>
#include <vector>

#include "net/proxy_address.h"
#include "pool/task_control.h"
#include "run/proxy_check.h"
#include "run/proxy_pool.h"

class QCheckBox;
class QPlainTextEdit;
class QPushButton;
class QTableWidget;

namespace korvalo {

// `text` with the password of each proxy line written as ***; everything
// else (comments, blank lines, line ends) as it was.
QString mask_proxy_passwords(const QString& text);

class ProxyWindow : public QWidget {
  Q_OBJECT

public:
  // Table columns.
  enum Column { kName, kCheck, kCheckTime, kQueries, kResults, kBlocked, kFailed, kMeanTime, kColumns };

  explicit ProxyWindow(QWidget* owner);
  ~ProxyWindow() override;

  QString proxy_text() const;  // the list's real text, line ends as CR LF
  // Puts `text` in the box (its passwords masked unless shown).
  void set_proxy_text(const QString& text);
  QPlainTextEdit* proxy_box() const { return proxy_box_; }
  QCheckBox* show_password_box() const { return show_password_box_; }
  QPushButton* check_button() const { return check_button_; }
  QPushButton* ok_button() const { return ok_button_; }
  QTableWidget* table() const { return table_; }

  // Tries each of `proxies` against `search_engine` at `engine`, one after
  // the other on a thread of the window's own; rows fill as answers come. A
  // try under way when the window goes is stopped.
  void check(const std::vector<ProxyAddress>& proxies, const EngineBase& engine, const SearchEngine& search_engine);
  bool checking() const { return checks_left_ > 0; }
  // A run's counts, one row per proxy.
  void show_counts(const ProxyPool& pool);

signals:
  void ok_clicked();
  void check_clicked();
  void check_finished();

protected:
  void closeEvent(QCloseEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

private:
  void list_names(const std::vector<std::string>& names);
  void show_check(int row, const ProxyCheck& check);
  void stop_checking();
  // Shows `real_text_`, masked when passwords are hidden and there are any.
  void show_real_text();
  // Passwords typed into the box while they are hidden are masked once the
  // box is left.
  void mask_typed_passwords();

  QPlainTextEdit* proxy_box_;
  QCheckBox* show_password_box_;
  QString real_text_;  // the list while the box shows it masked
  bool masked_ = false;
  QPushButton* check_button_;
  QPushButton* ok_button_;
  QTableWidget* table_;
  std::shared_ptr<TaskControl> check_control_;
  std::thread checker_;
  int checks_left_ = 0;
};

}  // namespace korvalo
