#pragma once
// Writing a result file so that it is either complete or not there: the bytes
// go to a temporary file in the same folder, which is then renamed over the
// target. A file that existed is never left half-written.

#include <string>
#include <string_view>

namespace korvalo {

// Whether a file can be written at `path`, checked by creating (and removing)
// a temporary file in its folder. "" when it can; otherwise one line naming
// the path and the reason.
std::string check_output_path(const std::string& path);

// Writes `bytes` to a temporary file beside `path`, flushes it and renames it
// into place. "" on success; otherwise one line naming the path and the
// reason, and `path` is as it was.
std::string write_file_replacing(const std::string& path, std::string_view bytes);

// The same for a file only its owner may read or write (mode 0600 from its
// creation on, whatever mode a replaced file had): the temporary file is
// made with that mode and keeps it.
std::string write_private_file_replacing(const std::string& path, std::string_view bytes);

}  // namespace korvalo
