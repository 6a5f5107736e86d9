#pragma once
// The update check: reads the announcement page, compares the version it
// announces with the program's own and, when it is newer and the user agrees,
// opens the updater window; once that window has closed the program ends.
//
// Both runs block the GUI thread while the page is fetched (at most 5 s to
// connect, 15 s in all). The start-up run says nothing unless an update is
// there; the menu run also says when the program is current or when no
// version could be read.

#include <QString>

#include "text/text.h"
#include "ui/updater_window.h"

class QWidget;

namespace korvalo {

class MainWindow;
class MessageBoxes;

inline constexpr const char* kUpdateQuestion = "软件有更新了,开始下载最新版本?";
inline constexpr const char* kUpToDate = "软件已是最新的了，无需更新";
inline constexpr const char* kCheckFailed = "检查更新失败，无法读取最新版本信息";

// One run of the check. `report_up_to_date` is false at start-up and true
// from the menu item "更新软件". After a Yes, the updater window runs modally
// over `main_window`; then the main window is hidden and the program ends
// with exit code 0 (hooks.end_program).
void check_for_update(QWidget* main_window, MessageBoxes& boxes, const Text& own_version, bool report_up_to_date,
                      const UpdateHooks& hooks = {});

// The same for the program's main window: its message boxes and the
// program-wide own version text.
void check_for_update(MainWindow& main_window, bool report_up_to_date);

}  // namespace korvalo
