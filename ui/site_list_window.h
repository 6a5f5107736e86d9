#pragma once
// The site-list window: the sites of a multi-site run, one per line. It is
// owned by the main window and not modal; "确定" hides it (keeping its text),
// closing it destroys it. The main window handles both.

#include <QWidget>

class QPlainTextEdit;
class QPushButton;

namespace korvalo {

class SiteListWindow : public QWidget {
  Q_OBJECT

public:
  explicit SiteListWindow(QWidget* owner);

  QString site_text() const;  // the box's text, line ends as CR LF
  QPlainTextEdit* site_box() const { return site_box_; }
  QPushButton* ok_button() const { return ok_button_; }

signals:
  void ok_clicked();
  void closing();  // the user closed the window; it is destroyed next

protected:
  void closeEvent(QCloseEvent* event) override;

private:
  QPlainTextEdit* site_box_;
  QPushButton* ok_button_;
};

}  // namespace korvalo
