#include "ui/result_export.h"

#include <QCheckBox>

#include <memory>
#include <vector>

#include "ui/program_state.h"
#include "run/csv_export.h"
#include "ui/main_window.h"
#include "ui/qt_text.h"

namespace korvalo {

void export_results(MainWindow& window) {
  FileDialog& dialog = window.export_dialog();
  dialog.set_filter(QStringLiteral("csv"));
  dialog.set_default_extension(QStringLiteral("csv"));

  const bool multi_site = window.multi_site_box()->isChecked();

  const std::optional<QString> chosen = dialog.get_save_file_name(&window);
  if (!chosen) return;

  // Built whole on this thread: the rows stay as they are meanwhile, while
  // the queries of a run may still be writing cells (each read whole).
  Text bytes;
  if (multi_site) {
    const std::shared_ptr<const std::vector<Text>> sites = window.state().site_list;
    bytes = build_multi_site_csv(window.multi_site_table(), sites ? *sites : std::vector<Text>());
  } else {
    bytes = build_single_site_csv(window.single_site_table());
  }

  if (!write_file(path_text(*chosen), bytes)) return;
  window.message_boxes().show(QStringLiteral("导出成功"));
}

}  // namespace korvalo
