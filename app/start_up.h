#pragma once

namespace korvalo {

// The program: makes the program-wide state, shows the main window, runs
// the event loop until the window has closed, frees the state and returns
// the exit code 0. With `--version` among the arguments it prints the
// version and returns 0 at once, without needing a display.
int start_up(int argc, char** argv);

}  // namespace korvalo
