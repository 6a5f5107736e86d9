/*
 * Holds the helpers every window shares: the font, moving between a box's CR LF text and its
 * paragraphs, placing a child window over its owner within the screen, and read-only table cells.
 */
#include "ui/window_look.h"

#include <QPlainTextEdit>
#include <QScreen>
#include <QTableWidgetItem>
#include <QTextDocument>

namespace korvalo {

QFont window_font() {
  // Windows has no WenQuanYi; its own Chinese face takes the place.
  QFont font(QStringLiteral("WenQuanYi Micro Hei"));
  // The families are tried in this order, so the first one the system has is used.
  font.setFamilies({QStringLiteral("WenQuanYi Micro Hei"), QStringLiteral("Microsoft YaHei")});
  font.setPixelSize(12);
  return font;
}

QString box_text(const QPlainTextEdit* box) {
  // The raw text keeps every character as typed (no-break spaces too); only
  // the block separators become CR LF.
  QString text = box->document()->toRawText();
  QString out;
  // An eighth more room for the CR LF pairs that replace single separators.
  out.reserve(text.size() + text.size() / 8);
  for (const QChar c : text) {
    if (c == QChar::ParagraphSeparator || c == QChar::LineSeparator) {
      out += QLatin1String("\r\n");
    } else {
      out += c;
    }
  }
  return out;
}

void set_box_text(QPlainTextEdit* box, const QString& text) {
  QString plain = text;
  // The reverse of box_text: CR LF becomes the newline that setPlainText splits on.
  plain.replace(QLatin1String("\r\n"), QLatin1String("\n"));
  box->setPlainText(plain);
}

void centre_over(QWidget* child, const QWidget* owner) {
  if (child == nullptr || owner == nullptr) return;
  QRect frame = child->frameGeometry();
  frame.moveCenter(owner->frameGeometry().center());
  if (const QScreen* screen = owner->screen()) {
    const QRect room = screen->availableGeometry();
    // Right and bottom are pulled in before left and top, so a child larger than the screen ends
    // with its top-left corner on screen.
    if (frame.right() > room.right()) frame.moveRight(room.right());
    if (frame.bottom() > room.bottom()) frame.moveBottom(room.bottom());
    if (frame.left() < room.left()) frame.moveLeft(room.left());
    if (frame.top() < room.top()) frame.moveTop(room.top());
  }
  child->move(frame.topLeft());
}

void show_over(QWidget* child, const QWidget* owner) {
  // Only a hidden child is centred; showNormal also restores a minimised one.
  if (!child->isVisible()) centre_over(child, owner);
  child->showNormal();
  child->raise();
  child->activateWindow();
}

QTableWidgetItem* read_only_cell(const QString& text) {
  auto* item = new QTableWidgetItem(text);
  // Only the editable flag is cleared; selecting and the other flags stay.
  item->setFlags(item->flags() & ~Qt::ItemIsEditable);
  return item;
}

}  // namespace korvalo
