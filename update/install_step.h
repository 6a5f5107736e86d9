#pragma once
// What the self-update offers once the new version's file has arrived and
// matches the SHA-256 the announcement gives.

#include <string>

namespace korvalo {

struct InstallStep {
  // True: a button runs (opens) the file. False: the file is shown in the
  // file manager, never opened, with `command` when one is known.
  bool offer_to_run = false;
  std::string command;  // the command that installs the file, "" when none is known
};

// For the file at `path` (UTF-8), downloaded beside the program
// (`beside_program`, a folder of the user's own) or into the download folder.
InstallStep install_step(const std::string& path, bool beside_program);

}  // namespace korvalo
