#pragma once
// The program's life once the application object exists: start_up() calls
// it, and the tests call it in a child process to drive the real program.

#include <functional>

class QApplication;

namespace korvalo {

class MainWindow;

// Makes the program-wide state and the main window, runs the event loop
// until the window has closed, waits for the stopped tasks to leave, frees
// everything and returns the exit code 0. `on_shown` runs once the window is
// up (tests drive the window from it).
int run_program(QApplication& app, const std::function<void(MainWindow&)>& on_shown);

}  // namespace korvalo
