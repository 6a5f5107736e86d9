/*
 * Builds the main window's fixed layout of controls and wires them to the helpers that do the
 * work: RunControl for starting and stopping runs, the alerts, the schedule watch, the result
 * tables and the export. Inputs the query threads read are copied into query_inputs_ whenever the
 * controls change. The site list and the proxy list are taken only when their child windows
 * confirm them. Child windows are made on first use and then kept. Closing saves the settings and
 * ends the runs in a set order, unless the schedule keeps the program watching.
 */
#include "ui/main_window.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QFrame>
#include <QGroupBox>
#include <QHeaderView>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>

#include <optional>

#include "korvalo/version.h"
#include "query/engine_host.h"
#include "query/search_engine.h"
#include "ui/program_state.h"
#include "ui/about_window.h"
#include "ui/history_window.h"
#include "run/keyword_list.h"
#include "ui/qt_text.h"
#include "ui/result_export.h"
#include "ui/result_list_menu.h"
#include "ui/run_control.h"
#include "ui/update_check.h"
#include "ui/window_alerts.h"
#include "ui/window_history.h"
#include "ui/window_look.h"
#include "ui/window_memory.h"
#include "ui/window_watch.h"

namespace korvalo {

namespace {

// The address behind "建议反馈": the author's feedback page.
constexpr const char* kFeedbackAddress = "https://www.example.com/korvalo/feedback";

constexpr const char* kNotes =
    "备注：\n\n1、软件支持多线程、快速批量查询百度排名\n\n2、线程都可以自己设置的哦，也可直接写入数字\n\n"
    "3、查询间隔也可设置，如果没有数据可设置时间长一点\n\n4、支持查询结果导出为csv表格，大家可用excel处理";

// Labels and check boxes keep their designed place; where this font draws a
// caption wider than the designed box, the box grows to the right instead of
// cutting the caption off (no neighbour lies there).
template <typename W>
W* fit_width(W* widget) {
  // Only ever widens: a caption needing 130 pixels in a box 113 wide makes the box 130 wide, while
  // a shorter caption leaves the designed width.
  const int wanted = widget->sizeHint().width();
  if (wanted > widget->width()) widget->resize(wanted, widget->height());
  return widget;
}

QLabel* label(QWidget* parent, const char* name, const char* text, int x, int y, int w, int h) {
  // Places a label at its designed spot, then widens it to fit its caption.
  return fit_width(place(new QLabel(QString::fromUtf8(text), parent), name, x, y, w, h));
}

}  // namespace

// run_control_ exists before build_controls runs, since the start and stop buttons are connected
// to it there.
MainWindow::MainWindow(ProgramState& state)
    : state_(state),
      run_control_(std::make_unique<RunControl>(*this)),
      history_(std::make_unique<WindowHistory>(*this)) {
  setWindowTitle(QStringLiteral("KorvaloV") + QString::fromUtf8(kVersion) +
                 QStringLiteral("（无查询限制,一次查询N万个，支持多站点查询及智能等待） - by Brennik"));
  setFont(window_font());
  setWindowFlag(Qt::WindowMaximizeButtonHint, false);
  build_controls();
  // The height is the menu bar plus the fixed client area, so the client keeps its designed size
  // whatever height the menu bar takes in this font.
  setFixedSize(kMainClientWidth, menuBar()->sizeHint().height() + kMainClientHeight);
  setWindowIcon(QIcon(program_picture()));
  // Made after build_controls, because the connections below need watch_button_ and alerts_, both
  // created there.
  watch_ = std::make_unique<WindowWatch>(*this);
  connect(watch_button_, &QPushButton::clicked, watch_.get(), &WindowWatch::open_schedule_window);
  connect(alerts_, &WindowAlerts::delivered, watch_.get(), &WindowWatch::alert_ended);
}

MainWindow::~MainWindow() {
  // The tasks write into this window's tables and read its inputs: they must
  // have left before those go.
  state_.worker_pool.shut_down();
}

void MainWindow::build_controls() {
  help_menu_ = menuBar()->addMenu(QStringLiteral("-帮助-"));
  // Passes true, where the check at start-up in main_window_created passes false.
  help_menu_->addAction(QStringLiteral("更新软件"), this, [this] { check_for_update(*this, true); });
  help_menu_->addAction(QStringLiteral("查询历史"), this, [this] { open_history_window(); });
  alerts_ = new WindowAlerts(*this);
  help_menu_->addAction(QStringLiteral("查看变化"), this, [this] { alerts_->show_moves(); });
  help_menu_->addAction(QStringLiteral("提醒"), this, [this] { alerts_->edit_settings(); });
  help_menu_->addSeparator();
  help_menu_->addAction(QStringLiteral("关于软件"), this, [this] { about_selected(*this); });

  auto* client = new QWidget(this);
  client->setFixedSize(kMainClientWidth, kMainClientHeight);
  setCentralWidget(client);

  // 一、网站设置
  auto* sites = place(new QGroupBox(QStringLiteral("一、网站设置（只能2选1）"), client), "分组框2", 32, 16, 208, 136);
  label(sites, "标签2", "单个网站：", 8, 40, 56, 32);
  label(sites, "标签10", "如：example.com", 74, 22, 113, 24);
  domain_box_ = place(new QLineEdit(sites), "编辑框_网站域名", 71, 44, 124, 24);
  auto* divider = place(new QFrame(sites), "分隔条1", 3, 80, 200, 2);
  divider->setFrameShape(QFrame::HLine);
  divider->setFrameShadow(QFrame::Sunken);
  label(sites, "标签11", "多个网站：", 8, 96, 56, 24);
  multi_site_box_ =
      fit_width(place(new QCheckBox(QStringLiteral("【多站点查询】"), sites), "选择框_是否多站点", 70, 96, 122, 24));

  // 二、参数设置
  auto* params = place(new QGroupBox(QStringLiteral("二、参数设置"), client), "分组框1", 275, 17, 640, 105);
  label(params, "标签3", "线程：", 11, 25, 40, 24);
  thread_count_box_ = place(new QComboBox(params), "组合框_线程数量", 52, 29, 59, 20);
  thread_count_box_->setEditable(true);
  thread_count_box_->setInsertPolicy(QComboBox::NoInsert);
  // Editable so any thread count can be typed; NoInsert keeps typed values out of the offered
  // list.
  thread_count_box_->addItems({"1", "5", "10", "15", "30", "50"});
  thread_count_box_->setCurrentIndex(0);
  label(params, "标签4", "搜索引擎：", 172, 25, 59, 24);
  engine_box_ = place(new QComboBox(params), "组合框2", 233, 29, 82, 24);
  for (const SearchEngine* engine : search_engines()) {
    // The shown text is the engine's name; its id rides along as item data, which search_engine
    // reads back.
    engine_box_->addItem(utf8_qstring(engine->name_utf8()), utf8_qstring(engine->id()));
  }
  landing_box_ = fit_width(
      place(new QCheckBox(QStringLiteral("查询着陆页(landing-page)"), params), "选择框_着陆页", 12, 65, 109, 24));
  // Checked from the start; query_inputs_ takes this starting value further down.
  landing_box_->setChecked(true);
  // The proxies the queries go out through (代理 window).
  proxy_button_ = place(new QPushButton(QStringLiteral("代理"), params), "按钮_代理", 118, 27, 48, 24);
  label(params, "标签6", "查询间隔：", 173, 65, 53, 24);
  interval_box_ = place(new QLineEdit(QStringLiteral("300"), params), "编辑框_间隔时间", 233, 65, 32, 24);
  label(params, "标签7", "毫秒", 267, 65, 30, 24);

  auto* smart = place(new QGroupBox(QStringLiteral("智能设置(默认关闭)"), params), "分组框3", 321, 27, 316, 62);
  smart_wait_box_ = fit_width(place(new QCheckBox(QStringLiteral("每发送："), smart), "选择框_查询条数", 8, 26, 68, 24));
  block_size_box_ = place(new QLineEdit(QStringLiteral("50"), smart), "编辑框_查询条数", 77, 25, 32, 24);
  label(smart, "标签13", "次请求，等待：", 112, 25, 78, 24);
  wait_minutes_box_ = place(new QLineEdit(QStringLiteral("3"), smart), "编辑框_查询条数间隔", 193, 25, 29, 24);
  label(smart, "标签14", "分钟后继续查询", 228, 24, 83, 24);

  // When the engine asks for a verification, new queries wait this long.
  label(client, "标签_验证等待", "遇到验证等待", 283, 128, 84, 24);
  block_wait_box_ = place(new QLineEdit(QStringLiteral("5"), client), "编辑框_验证等待", 369, 128, 32, 24);
  label(client, "标签_验证等待分钟", "分钟", 405, 128, 30, 24);
  // How many results are looked through per keyword (pages of 50).
  label(client, "标签_查询深度", "查询深度", 460, 128, 56, 24);
  depth_box_ = place(new QSpinBox(client), "数值框_查询深度", 518, 128, 64, 24);
  // Allows 10 to 1000 in steps of 50. The starting value comes from the default engine before the
  // valueChanged connection exists, so it does not count as typed.
  depth_box_->setRange(10, 1000);
  depth_box_->setSingleStep(50);
  depth_box_->setValue(default_search_engine().default_depth());
  label(client, "标签_查询深度名", "名", 586, 128, 20, 24);
  connect(depth_box_, &QSpinBox::valueChanged, this, [this] {
    // Any change not made by engine_changed marks the depth as the user's own, and after that
    // switching engines no longer resets it.
    if (!setting_depth_) depth_typed_ = true;
  });
  // Runs on a schedule (定时查询) and when the next one is due.
  watch_button_ = place(new QPushButton(QStringLiteral("定时查询"), client), "按钮_定时查询", 628, 127, 72, 22);
  watch_label_ = fit_width(place(new QLabel(QStringLiteral("定时：关"), client), "标签_定时", 706, 127, 150, 20));

  // 三、关键词
  label(client, "标签1", "三、关键词（一行一个，个数不限）", 32, 161, 216, 16);
  keyword_box_ = place(new QPlainTextEdit(client), "编辑框_关键词", 32, 183, 208, 256);
  keyword_box_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  keyword_box_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  import_button_ = place(new QPushButton(QStringLiteral("导入>>>"), client), "按钮_导入关键词", 226, 354, 62, 32);
  import_button_->hide();

  // 四、查询结果
  label(client, "标签5", "四、查询结果:( - 表示在前十页无排名 )", 280, 150, 246, 16);
  limit_label_ = label(client, "标签12", "如果查询结果都为空，或都为-，表示ip暂时被百度限制，请等一会儿再查", 517, 146, 394, 24);

  const Text number = to_text(QStringLiteral("序号"));
  const Text keyword = to_text(QStringLiteral("关键词"));
  // Single-site columns are number, keyword, rank, landing URL and change, with their widths in
  // pixels. The multi-site table starts with only number and keyword and gets one column per site
  // when the sites are built.
  single_site_table_ = new ResultTableModel({{number, 40},
                                             {keyword, 120},
                                             {to_text(QStringLiteral("排名")), 100},
                                             {to_text(QStringLiteral("URL ( 着陆页-landing page )")), 320},
                                             {to_text(QStringLiteral("变化")), 44}},
                                            this);
  multi_site_table_ = new ResultTableModel({{number, 40}, {keyword, 120}}, this);
  single_site_view_ = place(new ResultTableView(single_site_table_, client), "超级列表框1", 280, 184, 632, 255);
  multi_site_view_ = place(new ResultTableView(multi_site_table_, client), "超级列表框2", 280, 184, 632, 255);
  multi_site_view_->hide();
  // The change against the previous run shows beside the rank; in the table
  // (and so in the export) it stays last.
  const auto change_beside_rank = [this] {
    QHeaderView* header = single_site_view_->horizontalHeader();
    // Rank is column 2, so visual place 3 puts the change right after it, while the model keeps it
    // last and the export follows the model.
    if (header->visualIndex(WindowHistory::kChangeColumn) != 3) header->moveSection(header->visualIndex(WindowHistory::kChangeColumn), 3);
  };
  change_beside_rank();
  // Checked again after each model reset; the section is moved only when it is not already at
  // place 3.
  connect(single_site_table_, &QAbstractItemModel::modelReset, this, change_beside_rank);

  status_label_ = place(new QLabel(QStringLiteral("状态：未开始......"), client), "标签_状态", 283, 447, 621, 16);
  start_button_ = place(new QPushButton(QStringLiteral("开始查询"), client), "按钮_开始查询", 376, 474, 104, 32);
  stop_button_ = place(new QPushButton(QStringLiteral("停止"), client), "按钮_停止", 554, 474, 104, 32);
  export_button_ = place(new QPushButton(QStringLiteral("导出列表"), client), "按钮2", 720, 474, 104, 32);

  // The notes lie under the feedback link, which sits beside "备注：".
  // Its blank lines are drawn as short gaps so that the five lines fit the
  // designed height in this font.
  auto* notes = place(new QLabel(client), "标签8", 15, 472, 305, 120);
  QString notes_html;
  // SkipEmptyParts drops the blank lines of kNotes; each remaining line becomes a paragraph with a
  // 10-pixel bottom margin instead, its text HTML-escaped.
  for (const QString& line : QString::fromUtf8(kNotes).split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
    notes_html += QStringLiteral("<p style=\"margin:0 0 10px 0\">%1</p>").arg(line.toHtmlEscaped());
  }
  notes->setTextFormat(Qt::RichText);
  notes->setText(notes_html);
  notes->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  auto* feedback = place(new QLabel(client), "超级链接框1", 50, 471, 60, 16);
  feedback->setText(QStringLiteral("<a href=\"%1\">建议反馈</a>").arg(QString::fromUtf8(kFeedbackAddress)));
  feedback->setTextFormat(Qt::RichText);
  feedback->setTextInteractionFlags(Qt::TextBrowserInteraction);
  feedback->setOpenExternalLinks(true);
  // The link overlaps the top of the notes label, so it is raised to stay clickable.
  feedback->raise();

  label(client, "标签9", "↓↓总体排名数据统计↓↓", 376, 570, 184, 24);

  statistics_bar_ = place(new StatisticsBar(client), "状态条1", 0, kMainClientHeight - kStatusBarHeight,
                          kMainClientWidth, kStatusBarHeight);

  // The copies the rank queries read from their threads.
  query_inputs_.set_landing_wanted(landing_box_->isChecked());
  // query_inputs_ gets the starting value above and every later change through these connections,
  // so the threads read these copies rather than the controls.
  connect(domain_box_, &QLineEdit::textChanged, this,
          [this](const QString& text) { query_inputs_.set_domain(to_text(text)); });
  connect(landing_box_, &QCheckBox::toggled, this, [this](bool on) { query_inputs_.set_landing_wanted(on); });

  connect(import_button_, &QPushButton::clicked, this, &MainWindow::import_keywords);
  connect(start_button_, &QPushButton::clicked, run_control_.get(), &RunControl::start_button_clicked);
  connect(stop_button_, &QPushButton::clicked, run_control_.get(), &RunControl::stop_button_clicked);
  connect(multi_site_box_, &QCheckBox::clicked, this, &MainWindow::multi_site_clicked);
  connect(export_button_, &QPushButton::clicked, this, [this] { export_results(*this); });
  connect(proxy_button_, &QPushButton::clicked, this, &MainWindow::proxy_button_clicked);
  connect(engine_box_, &QComboBox::currentIndexChanged, this, &MainWindow::engine_changed);
  result_list_menu_ = new ResultListMenu(*this);
}

void MainWindow::main_window_created() {
  attach_skin(state_.skin);
  state_.current_version = kVersion;
  check_for_update(*this, false);
}

HistoryWindow* MainWindow::open_history_window() {
  // Without a history store, state_.history_error is shown and callers get nullptr.
  if (!state_.history) {
    message_boxes_.show(QStringLiteral("查询历史无法使用：") + to_qstring(state_.history_error));
    return nullptr;
  }
  if (!history_window_) {
    // Made once and kept; the saved choices are applied only to this first window, and later
    // openings just reload the runs.
    history_window_ = new HistoryWindow(*state_.history, message_boxes_, this);
    // The kept size and choices; the place is centred over this window.
    history_window_->apply(history_choices_);
  } else {
    history_window_->reload_runs();
  }
  // Only a hidden window is centred, so one already on screen keeps the place the user gave it.
  if (!history_window_->isVisible()) centre_over(history_window_, this);
  history_window_->show();
  history_window_->raise();
  return history_window_;
}

QString MainWindow::keyword_text() const { return box_text(keyword_box_); }

QString MainWindow::site_window_text() const {
  return site_list_window_ ? site_list_window_->site_text() : QString();
}

void MainWindow::import_keywords() {
  // The rows go into whichever table the multi-site box picks, replacing all the rows it had.
  ResultTableModel& table = multi_site_box_->isChecked() ? *multi_site_table_ : *single_site_table_;
  table.clear_rows();
  table.append_keyword_rows(split_lines(clean_keyword_text(to_text(keyword_text()))));
}

void MainWindow::build_site_columns() {
  // Published as a shared pointer to a const list; this call replaces state_.site_list rather than
  // changing the list it held before.
  auto sites = std::make_shared<const std::vector<Text>>(split_lines(state_.site_list_text));
  state_.site_list = sites;
  state_.site_count = static_cast<int>(sites->size());
  const int count = state_.site_count;
  for (int k = 1; k <= count; ++k) {
    // New site columns go in at 2, 3 and so on, right after number and keyword.
    multi_site_table_->insert_column(k + 1, (*sites)[static_cast<std::size_t>(k - 1)], 100);
  }
  // What stands behind the new columns are the previous run's site columns.
  const int old_columns = multi_site_table_->column_count() - count - 2;
  // With 3 old site columns and 2 new sites, the table has 7 columns after inserting; 7 − 2 − 2 =
  // 3 old ones are deleted at index 4, one at a time, which leaves 4.
  for (int i = 0; i < old_columns; ++i) multi_site_table_->delete_column(count + 2);
}

SiteListWindow& MainWindow::made_site_list_window() {
  if (!site_list_window_) {
    site_list_window_ = new SiteListWindow(this);
    // Connected only when the window is first made; later calls return the same window.
    connect(site_list_window_, &SiteListWindow::ok_clicked, this, &MainWindow::site_list_confirmed);
    connect(site_list_window_, &SiteListWindow::closing, this, &MainWindow::site_list_window_closing);
  }
  return *site_list_window_;
}

void MainWindow::multi_site_clicked() {
  const bool checked = multi_site_box_->isChecked();
  if (checked) {
    // Unchecking does not close the site window; it only enables the domain box again.
    show_over(&made_site_list_window(), this);
  }
  domain_box_->setEnabled(!checked);
}

void MainWindow::site_list_confirmed() {
  if (!site_list_window_) return;
  const QString text = site_list_window_->site_text();
  // An empty list is refused with a message, and the window stays open.
  if (text.isEmpty()) {
    message_boxes_.show(QStringLiteral("请填写网站域名"));
    return;
  }
  site_list_window_->hide();
  // The text is stored as it stands; build_site_columns splits it into sites.
  state_.site_list_text = to_text(text);
}

void MainWindow::site_list_window_closing() {
  // Closing the site window ends the multi-site choice, and the single domain box is used again.
  multi_site_box_->setChecked(false);
  domain_box_->setEnabled(true);
}

void MainWindow::proxy_button_clicked() {
  if (!proxy_window_) {
    proxy_window_ = new ProxyWindow(this);
    connect(proxy_window_, &ProxyWindow::ok_clicked, this, &MainWindow::proxy_list_confirmed);
    connect(proxy_window_, &ProxyWindow::check_clicked, this, &MainWindow::proxy_check_clicked);
    // The saved text goes into the box only when the window is first made; after that the box
    // keeps what is in it between showings.
    proxy_window_->set_proxy_text(proxy_list_text_);
  }
  show_over(proxy_window_, this);
}

namespace {
// The list in the proxy window's box; a message box names the first bad line.
std::optional<std::vector<ProxyAddress>> read_proxy_box(ProxyWindow& window, MessageBoxes& boxes) {
  const ProxyListParse list = parse_proxy_list(window.proxy_text().toStdString());
  // On a parse error nothing is returned, and the caller keeps its current proxies.
  if (!list.error.empty()) {
    boxes.show(QStringLiteral("代理列表第 %1 行有误：%2")
                   .arg(list.error_line)
                   .arg(QString::fromStdString(list.error.substr(list.error.find(": ") + 2))));
    return std::nullopt;
  }
  return list.proxies;
}
}  // namespace

void MainWindow::proxy_list_confirmed() {
  if (!proxy_window_) return;
  std::optional<std::vector<ProxyAddress>> list = read_proxy_box(*proxy_window_, message_boxes_);
  if (!list) return;
  // Only a list that parses in full replaces the proxies and the saved text.
  proxies_ = std::move(*list);
  proxy_list_text_ = proxy_window_->proxy_text();
  proxy_window_->set_proxy_text(proxy_list_text_);
  proxy_window_->hide();
}

void MainWindow::proxy_check_clicked() {
  if (!proxy_window_) return;
  const std::optional<std::vector<ProxyAddress>> list = read_proxy_box(*proxy_window_, message_boxes_);
  if (!list) return;
  const SearchEngine& chosen = search_engine();
  // The proxies are checked against the chosen engine's base address; when that cannot be read,
  // its error is shown and nothing is checked.
  const EngineBaseParse engine = engine_base(chosen);
  if (!engine.base) {
    message_boxes_.show(QString::fromStdString(engine.error));
    return;
  }
  proxy_window_->check(*list, *engine.base, chosen);
}

const SearchEngine& MainWindow::search_engine() const {
  const SearchEngine* engine = find_engine(engine_box_->currentData().toString().toStdString());
  // When the box's item data names no known engine, the default engine is used.
  return engine ? *engine : default_search_engine();
}

void MainWindow::engine_changed() {
  const SearchEngine& engine = search_engine();
  // The depth follows the engine only until the user has set one; setting_depth_ keeps this
  // setValue from counting as the user's.
  if (!depth_typed_) {
    setting_depth_ = true;
    depth_box_->setValue(engine.default_depth());
    setting_depth_ = false;
  }
  limit_label_->setText(QStringLiteral("如果查询结果都为空，或都为-，表示ip暂时被") + utf8_qstring(engine.name_utf8()) +
                        QStringLiteral("限制，请等一会儿再查"));
  // Skipped while the result list menu has not been made yet.
  if (result_list_menu_) result_list_menu_->engine_changed();
}

void MainWindow::remember_in(const QString& folder) {
  // Each call replaces the memory with one for the new folder and loads from it at once.
  memory_ = std::make_unique<WindowMemory>(folder);
  if (const QString problem = memory_->load(*this); !problem.isEmpty()) message_boxes_.show(problem);
}

void MainWindow::save_settings() {
  if (!memory_) return;
  const QString error = memory_->save(*this);
  if (!error.isEmpty()) message_boxes_.show(QStringLiteral("设置保存失败：") + error);
}

void MainWindow::restore_sites(const QString& text, bool multi_site) {
  // An empty saved list leaves the sites and the check box untouched.
  if (text.isEmpty()) return;
  state_.site_list_text = to_text(text);
  // The list waits in its window, hidden as after "确定".
  set_box_text(made_site_list_window().site_box(), text);
  multi_site_box_->setChecked(multi_site);
  domain_box_->setEnabled(!multi_site);
}

void MainWindow::restore_proxies(const QString& text) {
  proxy_list_text_ = text;
  if (proxy_window_) proxy_window_->set_proxy_text(text);
  const ProxyListParse list = parse_proxy_list(text.toStdString());
  if (!list.error.empty()) {
    // Kept in the box to be mended; the runs go out directly until then.
    proxies_.clear();
    // A bad saved list is kept as text but not used: proxies_ is emptied and the status line names
    // the bad line.
    status_label_->setText(QStringLiteral("状态：保存的代理列表第 %1 行有误，未使用代理").arg(list.error_line));
    return;
  }
  proxies_ = list.proxies;
}

HistoryWindowChoices MainWindow::history_choices() const {
  // Before the history window has been opened, the stored choices are returned unchanged, so they
  // outlast a session in which it was never opened.
  return history_window_ ? history_window_->choices() : history_choices_;
}

void MainWindow::hide_child_windows() {
  if (site_list_window_) site_list_window_->hide();
  if (proxy_window_) proxy_window_->hide();
  if (history_window_) history_window_->hide();
  // The schedule, moves and alert windows may not exist yet; each is hidden only when it does.
  if (ScheduleWindow* schedule = watch_->schedule_window()) schedule->hide();
  if (MovesWindow* moves = alerts_->moves_window()) moves->hide();
  if (AlertDialog* dialog = alerts_->settings_dialog()) dialog->hide();
}

void MainWindow::closeEvent(QCloseEvent* event) {
  // With a schedule on, the user may keep the program watching instead.
  if (watch_->keep_watching()) {
    // Ignoring the event leaves the window open and skips every step below.
    event->ignore();
    return;
  }
  // Settings are saved first, while every control still holds its value.
  save_settings();
  // Every running query ends where it stands; a run waiting in a nested loop
  // returns without starting another task or touching a control.
  run_control_->window_closing();
  alerts_->window_closing();
  hide_child_windows();
  emit closing();
  event->accept();
}

}  // namespace korvalo
