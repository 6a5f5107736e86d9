#pragma once
// What the windows share: the font, the fixed pixel placement of controls
// under their designer names, and the multi-line boxes' CR LF line ends.

#include <QFont>
#include <QString>
#include <QWidget>

class QPlainTextEdit;
class QTableWidgetItem;

namespace korvalo {

// Client areas of the windows: the designed outer sizes (main window 934 ×
// 679, site list 218 × 354) less a 4-pixel frame and the caption; the main
// window's menu bar comes on top of its client area.
inline constexpr int kMainClientWidth = 926;
inline constexpr int kMainClientHeight = 630;
inline constexpr int kStatusBarHeight = 35;
inline constexpr int kSiteListClientWidth = 210;
inline constexpr int kSiteListClientHeight = 320;

QFont window_font();

template <typename W>
W* place(W* widget, const char* name, int x, int y, int width, int height) {
  widget->setObjectName(QString::fromUtf8(name));
  widget->setGeometry(x, y, width, height);
  return widget;
}

// The text of a multi-line box with CR LF line ends, as the keyword and site
// boxes hand it on; and the reverse.
QString box_text(const QPlainTextEdit* box);
void set_box_text(QPlainTextEdit* box, const QString& text);

// Moves the top-level `child` so that it stands centred over `owner` (kept
// on the owner's screen), as every child window opens.
void centre_over(QWidget* child, const QWidget* owner);
// Brings the top-level `child` up in front and active, centred over `owner`
// when it was hidden, restored when it was minimised.
void show_over(QWidget* child, const QWidget* owner);

// A table cell that shows `text` and cannot be edited.
QTableWidgetItem* read_only_cell(const QString& text);

}  // namespace korvalo
