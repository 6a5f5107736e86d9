/*
 * Builds the site-list window with its box preloaded with example domains. site_text gives the
 * box's text, and the ok button and the user's close are passed on as signals. WA_DeleteOnClose
 * makes the accepted close destroy the window, so owners must drop their pointer when closing
 * arrives.
 */
#include "ui/site_list_window.h"

#include <QCloseEvent>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>

#include "ui/window_look.h"

namespace korvalo {

namespace {
// Four example domains under the names reserved for examples.
constexpr const char* kExampleSites = "www.example.com\r\nwww.example.net\r\nwww.example.org\r\nshop.example.com";
}  // namespace

SiteListWindow::SiteListWindow(QWidget* owner) : QWidget(owner, Qt::Window) {
  setObjectName(QStringLiteral("请输入要查询的站点"));
  setWindowTitle(QStringLiteral("请输入要查询的站点"));
  setAttribute(Qt::WA_DeleteOnClose);
  setFont(window_font());
  setFixedSize(kSiteListClientWidth, kSiteListClientHeight);

  place(new QLabel(QStringLiteral("竞争对手排名分析"), this), "标签2", 83, 10, 120, 16);
  place(new QLabel(QStringLiteral("网站域名（一行一个，个数不限）"), this), "标签1", 13, 40, 195, 24);

  site_box_ = place(new QPlainTextEdit(this), "编辑框_多网站域名", 8, 70, 192, 208);
  site_box_->setLineWrapMode(QPlainTextEdit::NoWrap);
  site_box_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  site_box_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  // The examples are written with CR LF line ends, the same form that site_text hands back through
  // box_text.
  set_box_text(site_box_, QString::fromUtf8(kExampleSites));

  ok_button_ = place(new QPushButton(QStringLiteral("确定"), this), "按钮1", 53, 291, 102, 29);
  connect(ok_button_, &QPushButton::clicked, this, &SiteListWindow::ok_clicked);
}

QString SiteListWindow::site_text() const { return box_text(site_box_); }

void SiteListWindow::closeEvent(QCloseEvent* event) {
  // Emitted before the close is accepted, so receivers still see a live window and its text.
  emit closing();
  event->accept();
}

}  // namespace korvalo
