#include "app/start_up.h"

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QMessageBox>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "korvalo/version.h"

#include "ui/program_state.h"
#include "app/run_program.h"
#include "ui/main_window.h"
#include "ui/one_window.h"
#include "ui/window_history.h"
#include "ui/window_look.h"
#include "ui/window_memory.h"
#include "ui/window_watch.h"

namespace korvalo {

std::unique_ptr<HistoryStore> open_default_history(std::string& error, const MigrationProgress& progress) {
  // KORVALO_HISTORY names another history: a file, or a postgresql:// URL of
  // a server that several machines share.
  const char* chosen = std::getenv(kHistoryVariable);
  if (chosen != nullptr && *chosen != '\0') return open_history(chosen, error, progress);
  // The user's data folder may not exist yet on a fresh account.
  const std::string path = default_history_path();
  std::error_code ignored;
  std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ignored);
  return open_sqlite_history(path, error, progress);
}

int run_program(QApplication& app, const std::function<void(MainWindow&)>& on_shown,
                const HistoryOpener& open_history) {
  app.setFont(window_font());
  // The program ends when the main window closes, not when its last window
  // does: the site-list window alone keeps nothing alive.
  app.setQuitOnLastWindowClosed(false);

  // One window per user: a second start brings the first one's forward.
  OneWindow one_window(WindowMemory::default_folder());
  if (one_window.claim() == OneWindow::Claim::second) {
    if (!one_window.call_first(std::chrono::seconds(10))) {
      // Its holder may be a start on another machine sharing this folder.
      QMessageBox::information(nullptr, QStringLiteral("Korvalo"),
                               QStringLiteral("Korvalo 已在运行，但它的窗口没有回应。\n如确定没有在运行，请删除 %1 后再启动。")
                                   .arg(QDir::toNativeSeparators(one_window.lock_path())));
    }
    return 0;
  }

  ProgramState state;
  load_skin_library(state.skin);  // before any window exists
  {
    MainWindow window(state);
    // What the user set last time, from the user's settings folder.
    window.remember_in(WindowMemory::default_folder());
    window.main_window_created();
    QObject::connect(&window, &MainWindow::closing, &app, [] { QCoreApplication::exit(0); });
    QObject::connect(&one_window, &OneWindow::called, &window, [&window] {
      if (window.watch().hidden_in_tray()) return window.watch().open_window();
      window.setWindowState(window.windowState() & ~Qt::WindowMinimized);
      window.show();
      window.raise();
      window.activateWindow();
    });
    window.show();
    if (open_history) {
      // An older history is upgraded once; the status line says how far.
      const QString status = window.status_label()->text();
      bool upgraded = false;
      state.history = open_history(state.history_error, [&](std::int64_t done, std::int64_t total) {
        upgraded = true;
        window.status_label()->setText(QStringLiteral("状态：正在升级查询历史（%1/%2）").arg(done).arg(total));
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
      });
      if (upgraded) window.status_label()->setText(status);
    }
    if (on_shown) on_shown(window);
    QTimer::singleShot(0, &window, [&window] { window.history().start_up(); });
    app.exec();
    // Every handler has returned by now, nested runs included. The window's
    // closing stopped the pool; wait until the cancelled tasks have left,
    // before the tables and inputs they point at go away with the window.
    state.worker_pool.shut_down();
  }
  return 0;
}

int start_up(int argc, char** argv) {
  // Answered before the application object exists, so that it needs no display.
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--version") == 0) {
      std::printf("korvalo %s\n", kVersion);
      return 0;
    }
  }
  QApplication app(argc, argv);
  return run_program(app, {});
}

}  // namespace korvalo
