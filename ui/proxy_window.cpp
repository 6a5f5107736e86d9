/*
 * Edits the proxy list with passwords shown as *** and tries each proxy on a thread of the
 * window's own. While masked_ is set, real_text_ holds the true list; show_real_text derives the
 * box's text and read-only state from it. check starts checker_, which posts each result to the
 * GUI thread, where show_check fills a row and counts checks_left_ down to check_finished.
 * stop_checking stops and joins that thread, and runs before every new check, every count display
 * and destruction.
 */
#include "ui/proxy_window.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QHeaderView>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableWidget>

#include "query/answer_kind.h"
#include "ui/qt_text.h"
#include "ui/window_look.h"

namespace korvalo {

namespace {

QString kind_text(AnswerKind kind) {
  switch (kind) {
    case AnswerKind::result_page: return QStringLiteral("正常");
    case AnswerKind::verification: return QStringLiteral("拦截");
    case AnswerKind::failed: return QStringLiteral("失败");
  }
  return {};
}


// The password of one line: the text after the first ':' of the user part,
// which ends at the last '@' before the path.
QString mask_line(const QString& line) {
  // Blank and '#' lines come back untouched; the index work below uses the untrimmed line, so the
  // parts that are kept keep their spacing.
  const QString trimmed = line.trimmed();
  if (trimmed.isEmpty() || trimmed.startsWith(QLatin1Char('#'))) return line;
  const qsizetype scheme_end = line.indexOf(QLatin1String("://"));
  const qsizetype authority = scheme_end < 0 ? 0 : scheme_end + 3;
  qsizetype authority_end = line.indexOf(QLatin1Char('/'), authority);
  if (authority_end < 0) authority_end = line.size();
  // The last '@' before the path ends the user part, so a password holding '@' is masked whole: in
  // u:p@q@h, colon 1 and '@' 5 give u:***@h.
  const qsizetype at = line.lastIndexOf(QLatin1Char('@'), authority_end - 1);
  if (at < authority) return line;
  const qsizetype colon = line.indexOf(QLatin1Char(':'), authority);
  if (colon < 0 || colon > at) return line;
  return line.left(colon + 1) + QStringLiteral("***") + line.mid(at);
}

}  // namespace

QString mask_proxy_passwords(const QString& text) {
  QStringList lines = text.split(QLatin1Char('\n'));
  for (QString& line : lines) {
    // A trailing CR is cut before masking and put back afterwards, so CR LF line ends come out as
    // they went in.
    const bool cr = line.endsWith(QLatin1Char('\r'));
    line = mask_line(cr ? line.chopped(1) : line) + (cr ? QStringLiteral("\r") : QString());
  }
  return lines.join(QLatin1Char('\n'));
}

ProxyWindow::ProxyWindow(QWidget* owner) : QWidget(owner, Qt::Window) {
  setObjectName(QStringLiteral("代理"));
  setWindowTitle(QStringLiteral("代理"));
  setFont(window_font());
  setFixedSize(856, 340);

  place(new QLabel(QStringLiteral("代理（一行一个，如 http://用户:密码@主机:端口）"), this), "标签1", 13, 10, 300, 24);
  proxy_box_ = place(new QPlainTextEdit(this), "编辑框_代理列表", 8, 40, 260, 238);
  proxy_box_->setLineWrapMode(QPlainTextEdit::NoWrap);
  proxy_box_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  proxy_box_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);

  table_ = place(new QTableWidget(0, kColumns, this), "列表_代理统计", 278, 40, 570, 238);
  table_->setHorizontalHeaderLabels({QStringLiteral("代理"), QStringLiteral("检测"), QStringLiteral("用时(毫秒)"),
                                     QStringLiteral("查询"), QStringLiteral("结果"), QStringLiteral("拦截"),
                                     QStringLiteral("失败"), QStringLiteral("平均用时(毫秒)")});
  table_->verticalHeader()->hide();
  constexpr int kWidths[kColumns] = {180, 70, 64, 40, 40, 40, 40, 90};
  for (int column = 0; column < kColumns; ++column) table_->setColumnWidth(column, kWidths[column]);
  table_->horizontalHeader()->setStretchLastSection(true);

  proxy_box_->installEventFilter(this);

  show_password_box_ = place(new QCheckBox(QStringLiteral("显示密码"), this), "选择框_显示密码", 278, 293, 100, 24);
  connect(show_password_box_, &QCheckBox::toggled, this, [this](bool shown) {
    // On hiding, an unmasked box is editable and may hold new typing, so its text becomes
    // real_text_ before it is shown masked.
    if (!shown && !masked_) real_text_ = box_text(proxy_box_);
    show_real_text();
  });

  check_button_ = place(new QPushButton(QStringLiteral("检测"), this), "按钮_检测", 53, 291, 102, 29);
  ok_button_ = place(new QPushButton(QStringLiteral("确定"), this), "按钮_确定", 165, 291, 102, 29);
  connect(check_button_, &QPushButton::clicked, this, &ProxyWindow::check_clicked);
  connect(ok_button_, &QPushButton::clicked, this, &ProxyWindow::ok_clicked);
}

// The checker thread captures this, so it is stopped and joined before any member goes.
ProxyWindow::~ProxyWindow() { stop_checking(); }

// While masked, the box holds ***, so the real list is real_text_; otherwise the editable box is
// the list.
QString ProxyWindow::proxy_text() const { return masked_ ? real_text_ : box_text(proxy_box_); }

void ProxyWindow::set_proxy_text(const QString& text) {
  real_text_ = text;
  show_real_text();
}

void ProxyWindow::show_real_text() {
  const QString masked = mask_proxy_passwords(real_text_);
  // A list without any password is not masked, so the box stays editable even with passwords
  // hidden.
  masked_ = !show_password_box_->isChecked() && masked != real_text_;
  set_box_text(proxy_box_, masked_ ? masked : real_text_);
  // A masked list cannot be edited line by line: what is typed over *** would
  // be taken for the password.
  proxy_box_->setReadOnly(masked_);
  proxy_box_->setToolTip(masked_ ? QStringLiteral("勾选“显示密码”后可修改") : QString());
}

void ProxyWindow::mask_typed_passwords() {
  if (masked_ || show_password_box_->isChecked()) return;
  const QString text = box_text(proxy_box_);
  // Any password in the typed text makes that text the real list and shows it masked and
  // read-only.
  if (mask_proxy_passwords(text) != text) set_proxy_text(text);
}

bool ProxyWindow::eventFilter(QObject* watched, QEvent* event) {
  if (watched == proxy_box_ && event->type() == QEvent::FocusOut) mask_typed_passwords();
  return QWidget::eventFilter(watched, event);
}

void ProxyWindow::stop_checking() {
  // Stop comes before join so the loop ends after the try under way; the join then blocks the GUI
  // thread until check_proxy returns.
  if (check_control_) check_control_->stop();
  if (checker_.joinable()) checker_.join();
  check_control_.reset();
  checks_left_ = 0;
}

void ProxyWindow::list_names(const std::vector<std::string>& names) {
  // Emptying first drops every old item, so no cell of the previous list survives into the new
  // rows.
  table_->setRowCount(0);
  table_->setRowCount(static_cast<int>(names.size()));
  for (int row = 0; row < table_->rowCount(); ++row) {
    table_->setItem(row, kName, read_only_cell(QString::fromStdString(names[static_cast<std::size_t>(row)])));
  }
}

void ProxyWindow::check(const std::vector<ProxyAddress>& proxies, const EngineBase& engine,
                        const SearchEngine& search_engine) {
  stop_checking();
  std::vector<std::string> names;
  for (const ProxyAddress& proxy : proxies) names.push_back(proxy.display());
  list_names(names);
  for (int row = 0; row < table_->rowCount(); ++row) table_->setItem(row, kCheck, read_only_cell(QStringLiteral("检测中...")));
  // One decrement per show_check; an empty list finishes at once, with the button left enabled and
  // no thread started.
  checks_left_ = static_cast<int>(proxies.size());
  if (checks_left_ == 0) {
    emit check_finished();
    return;
  }
  check_button_->setEnabled(false);
  check_control_ = std::make_shared<TaskControl>();
  WebOptions options;
  options.connect_timeout = std::chrono::seconds(15);
  options.idle_timeout = std::chrono::seconds(15);
  // proxies, engine and options are copied into the thread; search_engine is held by address and
  // must stay alive until stop_checking joins.
  checker_ = std::thread([this, proxies, engine, search_engine = &search_engine, options, control = check_control_] {
    for (std::size_t i = 0; i < proxies.size() && !control->is_stopped(); ++i) {
      const ProxyCheck result = check_proxy(proxies[i], engine, control.get(), options, search_engine);
      // Delivered only while the window lives: its destructor stops the
      // control under the same lock before it goes.
      control->run_if_running([&] {
        QMetaObject::invokeMethod(this, [this, row = static_cast<int>(i), result] { show_check(row, result); },
                                  Qt::QueuedConnection);
      });
    }
  });
}

void ProxyWindow::show_check(int row, const ProxyCheck& check) {
  // A queued result may arrive after the table was rebuilt with fewer rows; it is then dropped.
  if (row >= table_->rowCount()) return;
  QString text = kind_text(check.kind);
  if (!check.error.empty()) text += QStringLiteral("：") + QString::fromStdString(check.error);
  table_->setItem(row, kCheck, read_only_cell(text));
  table_->setItem(row, kCheckTime, read_only_cell(QString::number(check.time.count())));
  // The last result re-enables the button and signals the end; the floor keeps the count at zero
  // or above.
  if (--checks_left_ <= 0) {
    checks_left_ = 0;
    check_button_->setEnabled(true);
    emit check_finished();
  }
}

void ProxyWindow::show_counts(const ProxyPool& pool) {
  // A check under way would write into rows about to be rebuilt, so it is stopped first.
  stop_checking();
  check_button_->setEnabled(true);
  list_names(pool.names());
  const std::vector<ProxyCounts> counts = pool.counts();
  const std::vector<bool> aside = pool.set_aside();
  // counts and set_aside are indexed by row, so each must hold at least as many entries as names;
  // the check column stays empty except for set-aside proxies.
  for (int row = 0; row < table_->rowCount(); ++row) {
    const ProxyCounts& c = counts[static_cast<std::size_t>(row)];
    if (aside[static_cast<std::size_t>(row)]) table_->setItem(row, kCheck, read_only_cell(QStringLiteral("已停用")));
    table_->setItem(row, kQueries, read_only_cell(QString::number(c.queries)));
    table_->setItem(row, kResults, read_only_cell(QString::number(c.results)));
    table_->setItem(row, kBlocked, read_only_cell(QString::number(c.blocked)));
    table_->setItem(row, kFailed, read_only_cell(QString::number(c.failed)));
    table_->setItem(row, kMeanTime, read_only_cell(QString::number(c.mean_time().count())));
  }
}

void ProxyWindow::closeEvent(QCloseEvent* event) {
  // Ignoring the close keeps the window and its list; passwords typed so far are masked before it
  // hides.
  event->ignore();
  mask_typed_passwords();
  hide();
}

}  // namespace korvalo
