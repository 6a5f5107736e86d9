#pragma once
// The program's life once the application object exists: start_up() calls
// it, and the tests call it in a child process to drive the real program.

#include <functional>
#include <memory>
#include <string>

#include "history/history.h"

class QApplication;

namespace korvalo {

class MainWindow;

// Opens the rank history the window records into; nothing, with `error` set
// when it could not be opened (or left empty for a program without history).
// An upgrade of an older history tells `progress` how far it has come.
using HistoryOpener =
    std::function<std::unique_ptr<HistoryStore>(std::string& error, const MigrationProgress& progress)>;

// The environment variable that names the window's history instead of its
// own file: a path, or a postgresql:// URL.
inline constexpr const char* kHistoryVariable = "KORVALO_HISTORY";

// The window's history: KORVALO_HISTORY when set, else its own file
// (default_history_path()).
std::unique_ptr<HistoryStore> open_default_history(std::string& error, const MigrationProgress& progress = {});

// When another start of this user's holds the window (see ui/one_window.h),
// brings that window forward and returns 0 at once. Otherwise makes the
// program-wide state and the main window (its settings kept in
// WindowMemory::default_folder()), opens the history with `open_history` once
// the window shows (an upgrade's progress in its status line), runs the event
// loop until the window has closed, waits for
// the stopped tasks to leave, frees everything and returns the exit code 0.
// `on_shown` runs once the window is up (tests drive the window from it);
// the window's history start (notice, offer to continue) follows it.
int run_program(QApplication& app, const std::function<void(MainWindow&)>& on_shown,
                const HistoryOpener& open_history = open_default_history);

}  // namespace korvalo
