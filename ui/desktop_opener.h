#pragma once
// Opens a web address in the desktop's default browser. Only http:// and
// https:// addresses with a host are handed on: a result cell holding a
// single space, nothing, or an address of another scheme (file:, javascript:,
// a program's own scheme) from a page on the web opens nothing.
//
// Tests have the opener record what it would open instead of opening it.

#include <QString>
#include <QStringList>

namespace korvalo {

class DesktopOpener {
public:
  // True when `address` is a web address and was handed to the desktop (or,
  // recording, recorded in its encoded form).
  bool open(const QString& address);

  // Test seam.
  void record_instead_of_opening(bool on) { recording_ = on; }
  const QStringList& recorded() const { return recorded_; }
  void clear_recorded() { recorded_.clear(); }

private:
  bool recording_ = false;
  QStringList recorded_;
};

}  // namespace korvalo
