#include "update/install_step.h"

namespace korvalo {

namespace {

bool ends_with(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// `text` in single quotes for the shell; a quote inside as '\''.
std::string shell_quoted(const std::string& text) {
  std::string quoted = "'";
  for (const char c : text) {
    if (c == '\'') {
      quoted += "'\\''";
    } else {
      quoted.push_back(c);
    }
  }
  return quoted + "'";
}

}  // namespace

// A copy of the user's own may open what it fetched; a program installed from
// a package is replaced by the package manager, run by the user, and the
// program opens nothing itself.
InstallStep install_step(const std::string& path, bool beside_program) {
  InstallStep step;
  if (beside_program) {
    step.offer_to_run = true;
    return step;
  }
  if (ends_with(path, ".deb")) step.command = "sudo apt install " + shell_quoted(path);
  return step;
}

}  // namespace korvalo
