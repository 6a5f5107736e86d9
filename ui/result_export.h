#pragma once
// The click handler of "导出列表": the result list of the current mode, as it
// stands, into a comma-separated file named in the save dialog.

namespace korvalo {

class MainWindow;

// The save dialog offers one type "csv" with the default extension "csv" and
// the name chosen last. Cancel ends it; a file that cannot be opened or
// written ends it without a word; a written file is announced with "导出成功".
void export_results(MainWindow& window);

}  // namespace korvalo
