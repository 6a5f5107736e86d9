#pragma once
// The About window: the program's picture, name and version, a link to the
// author's home page and the change log. It is modal; opened in the middle
// of a run it holds the run's loop (which waits underneath it) until it
// closes, while the queries already started go on.

#include <QDialog>

class QLabel;

namespace korvalo {

class DesktopOpener;
class MainWindow;

inline constexpr const char* kAuthorHomePage = "https://www.example.com/brennik/";
inline constexpr const char* kAuthorProgramPage = "https://www.example.com/brennik/korvalo/";

class AboutWindow : public QDialog {
  Q_OBJECT

public:
  // The hyperlink opens its address through `opener`.
  AboutWindow(DesktopOpener& opener, QWidget* owner);

  QLabel* picture() const { return picture_; }        // 图片框1
  QLabel* name_label() const { return name_label_; }  // 标签1
  QLabel* link() const { return link_; }              // 超级链接框1
  QLabel* change_log() const { return change_log_; }  // 标签_最新更新日志

private:
  QLabel* picture_;
  QLabel* name_label_;
  QLabel* link_;
  QLabel* change_log_;
};

// The handler of "关于软件": shows the About window over `window` and
// returns when it has been closed.
void about_selected(MainWindow& window);

// The program's picture (the About window's, the tray icon's), 72 × 72.
QPixmap program_picture();

}  // namespace korvalo
