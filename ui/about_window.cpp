/*
 * Builds the modal About dialog: a painted picture, the name and version, a hyperlink and the
 * change log inside a group box. Each widget is set at fixed coordinates through place() in a
 * client area of fixed size. The link does not open itself: its activation is passed to the
 * DesktopOpener, which can refuse the address or record it. about_selected builds the dialog on
 * the stack over the main window and blocks in exec until it is closed.
 */
#include "ui/about_window.h"

#include <QGroupBox>
#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QPixmap>

#include "korvalo/version.h"
#include "ui/desktop_opener.h"
#include "ui/main_window.h"
#include "ui/window_look.h"

namespace korvalo {

namespace {

// The designed outer size 421 × 290 less the frame and the caption.
constexpr int kClientWidth = 413;
// 413 × 256 is 421 − 8 by 290 − 34: 8 pixels of frame across, and 34 of frame and caption down.
constexpr int kClientHeight = 256;

}  // namespace

// The program's picture: rising bars of ranks on a blue tile.
QPixmap program_picture() {
  QPixmap pixmap(72, 72);
  // The transparent fill keeps the corners outside the rounded tile see-through. The gradient
  // below runs down the 72 pixels from the lighter blue to the darker.
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  QLinearGradient tile(0, 0, 0, 72);
  tile.setColorAt(0, QColor(52, 120, 220));
  tile.setColorAt(1, QColor(24, 70, 160));
  painter.setPen(Qt::NoPen);
  painter.setBrush(tile);
  painter.drawRoundedRect(QRectF(2, 2, 68, 68), 12, 12);
  painter.setBrush(Qt::white);
  const int heights[] = {14, 24, 34, 46};
  // Four white bars, each 9 wide, stand at a pitch of 13 with their bottoms on y = 60. The last
  // bar (i = 3) starts at x = 52 and rises to y = 60 − 46 = 14.
  for (int i = 0; i < 4; ++i) painter.drawRect(QRectF(13 + i * 13, 60 - heights[i], 9, heights[i]));
  return pixmap;
}

namespace {

// The change log, one entry a paragraph. Its blank lines are drawn as short
// gaps so that the three entries fit the designed height in this font.
QString change_log_html() {
  const QStringList entries{
      QStringLiteral("2013年9月25日：版本2.0完成-添加多站点多关键词查询；查询智能等待，部分BUG修复，更多说明请访问 ") +
          QString::fromUtf8(kAuthorProgramPage),
      QStringLiteral("2013年9月22日：添加导出数据功能、添加查询间隔设置功能"),
      QStringLiteral("2013年9月21日：完成版本1.0"),
  };
  QString html;
  for (const QString& entry : entries) {
    // Each entry is HTML-escaped, so any '&' or '<' in it is drawn as itself. The 3-pixel bottom
    // margin is the short gap between entries.
    html += QStringLiteral("<p style=\"margin:0 0 3px 0\">%1</p>").arg(entry.toHtmlEscaped());
  }
  return html;
}

}  // namespace

AboutWindow::AboutWindow(DesktopOpener& opener, QWidget* owner) : QDialog(owner) {
  setObjectName(QStringLiteral("关于软件"));
  setWindowTitle(QStringLiteral("关于软件"));
  setWindowFlag(Qt::WindowContextHelpButtonHint, false);
  setModal(true);
  setFont(window_font());
  setFixedSize(kClientWidth, kClientHeight);

  picture_ = place(new QLabel(this), "图片框1", 40, 30, 72, 72);
  picture_->setPixmap(program_picture());

  name_label_ = place(new QLabel(QStringLiteral("Korvalo\n\nv") + QString::fromUtf8(kVersion), this), "标签1", 156, 32, 132, 48);
  name_label_->setAlignment(Qt::AlignLeft | Qt::AlignTop);

  link_ = place(new QLabel(this), "超级链接框1", 181, 92, 90, 20);
  link_->setTextFormat(Qt::RichText);
  link_->setText(QStringLiteral("<a href=\"%1\">by Brennik博客</a>").arg(QString::fromUtf8(kAuthorHomePage)));
  link_->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
  // With external opening off, linkActivated is emitted, and the address goes to opener. opener is
  // captured by reference, so it must outlive the label.
  link_->setOpenExternalLinks(false);
  connect(link_, &QLabel::linkActivated, this, [&opener](const QString& address) { opener.open(address); });
  // The label is only ever widened, when the window font makes the text wider than its 90 pixels.
  if (link_->sizeHint().width() > link_->width()) link_->resize(link_->sizeHint().width(), link_->height());

  auto* group = place(new QGroupBox(QStringLiteral("最近更新："), this), "分组框1", 8, 136, 400, 120);
  // These coordinates are relative to the group box, not to the dialog.
  change_log_ = place(new QLabel(group), "标签_最新更新日志", 8, 20, 384, 84);
  change_log_->setTextFormat(Qt::RichText);
  change_log_->setText(change_log_html());
  change_log_->setWordWrap(true);
  change_log_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
}

void about_selected(MainWindow& window) {
  // The dialog lives on the stack, is destroyed when exec returns and the function ends.
  AboutWindow about(window.desktop_opener(), &window);
  about.exec();
}

}  // namespace korvalo
