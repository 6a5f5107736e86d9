#pragma once
// The save dialog of the export (通用对话框1): one file type, a default
// extension that completes a name typed without one, no question before an
// existing file is replaced, and the name chosen last offered again the next
// time it opens (for as long as the program runs).
//
// Tests answer the dialog without opening it: queue the name the user would
// type, or a cancel. The dialog then completes the name as the real one does
// and records the name it was opened with.

#include <QString>

#include <deque>
#include <optional>

class QWidget;

namespace korvalo {

class FileDialog {
public:
  // Set before showing. The filter is the label of the one file type; its
  // files are those ending in "." and the default extension.
  void set_filter(const QString& filter) { filter_ = filter; }
  void set_default_extension(const QString& extension) { default_extension_ = extension; }
  const QString& file_name() const { return file_name_; }  // "" before the first choice

  // Shows the dialog modally over `owner` and returns the chosen file's path,
  // or nothing when the user cancels. A chosen name is kept for the next time.
  std::optional<QString> get_save_file_name(QWidget* owner);

  // Test seams. A queued answer stands for one showing of the dialog.
  void set_next_file_name(const QString& typed) { queued_.push_back(typed); }
  void set_next_cancel() { queued_.push_back(std::nullopt); }
  // The names the dialog was opened with, one per showing answered by a seam.
  const std::deque<QString>& offered_names() const { return offered_; }

private:
  QString with_default_extension(const QString& name) const;

  QString filter_;
  QString default_extension_;
  QString file_name_;
  std::deque<std::optional<QString>> queued_;
  std::deque<QString> offered_;
};

}  // namespace korvalo
