/*
 * Wraps the toolkit's save dialog so that a test can answer it from a queue. Each call either
 * takes the next queued answer or shows the real dialog, and either way a chosen name becomes the
 * name offered next time.
 */
#include "ui/file_dialog.h"

#include <QFileDialog>
#include <QFileInfo>

namespace korvalo {

QString FileDialog::with_default_extension(const QString& name) const {
  // The same rule as the toolkit's dialog: a file name without any dot gets
  // the default extension.
  if (name.isEmpty() || default_extension_.isEmpty()) return name;
  // Only the last part of the path is checked, so a dot in a folder name counts for nothing:
  // "/data.v2/report" becomes "/data.v2/report.csv" when the extension is csv.
  if (QFileInfo(name).fileName().contains(QLatin1Char('.'))) return name;
  return name + QLatin1Char('.') + default_extension_;
}

std::optional<QString> FileDialog::get_save_file_name(QWidget* owner) {
  std::optional<QString> chosen;
  if (!queued_.empty()) {
    offered_.push_back(file_name_);
    const std::optional<QString> typed = queued_.front();
    queued_.pop_front();
    // An empty typed name is treated like a cancel.
    if (typed && !typed->isEmpty()) chosen = with_default_extension(*typed);
  } else {
    QFileDialog dialog(owner);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setOption(QFileDialog::DontConfirmOverwrite, true);
    dialog.setOption(QFileDialog::HideNameFilterDetails, true);
    if (!filter_.isEmpty()) {
      const QString pattern =
          default_extension_.isEmpty() ? QStringLiteral("*") : QStringLiteral("*.") + default_extension_;
      dialog.setNameFilter(filter_ + QStringLiteral(" (") + pattern + QLatin1Char(')'));
    }
    dialog.setDefaultSuffix(default_extension_);
    if (!file_name_.isEmpty()) dialog.selectFile(file_name_);
    if (dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty()) {
      chosen = dialog.selectedFiles().first();
    }
  }
  // A cancel keeps the name chosen before.
  if (chosen) file_name_ = *chosen;
  return chosen;
}

}  // namespace korvalo
