#pragma once
// What the main window keeps from one session to the next, in its settings
// folder ($XDG_CONFIG_HOME/korvalo, else ~/.config/korvalo; on Windows
// %APPDATA%\Korvalo, never the registry):
//
//   korvalo.conf   the inputs, the window's place, the schedule and the
//                  history window's choices (INI)
//   keywords.txt   the keyword box, UTF-8: a list of 100,000 lines is one
//                  plain write and one read, never parsed as settings
//   proxies.txt    the confirmed proxy list, readable by its owner only
//                  (made with mode 0600)
//   webhook.txt    the 提醒 address, whose query string holds a robot's
//                  token: readable by its owner only, like the proxies
//
// The text files are written beside a temporary file and renamed into
// place, so a crash never leaves half a list. A kept file that is there but
// cannot be read is left alone for the whole session: never saved over with
// what the window holds instead.

#include <QString>
#include <QStringList>

namespace korvalo {

class MainWindow;

class WindowMemory {
public:
  explicit WindowMemory(QString folder) : folder_(std::move(folder)) {}

  // The folder of the program's own settings.
  static QString default_folder();

  const QString& folder() const { return folder_; }
  QString settings_path() const;
  QString keywords_path() const;
  QString proxies_path() const;
  QString webhook_path() const;

  // Sets the window's controls to what was kept; what was never kept stays
  // as the window made it. "" or, once, which kept files cannot be read.
  QString load(MainWindow& window);
  // Keeps what the window holds; "" or what went wrong.
  QString save(MainWindow& window) const;

private:
  bool writable(const QString& path) const { return !unreadable_.contains(path); }

  QString folder_;
  QStringList unreadable_;  // kept files there but not read: not written this session
};

}  // namespace korvalo
