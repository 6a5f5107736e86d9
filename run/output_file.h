#pragma once
// Writing a result file so that it is either complete or not there: the bytes
// go to a temporary file in the same folder, which is then renamed over the
// target. A file that existed is never left half-written.
//
// What stands at the path decides how it is written:
// - a regular file, or nothing: replaced as above. A file replaced keeps its
//   mode; a new one gets what the user's umask leaves of 0666.
// - a link: followed; the file it names is replaced and the link stays. A
//   link to a file not there yet creates that file.
// - a device, a pipe or a socket (/dev/null, a named pipe, /dev/stdout, a
//   shell's /dev/fd/N): written in place, straight through, without a
//   temporary file. A name for one of the program's own descriptors writes
//   to that descriptor.
// - a folder: an error.
// Each system does this its own way (output_file_<system>.cpp).

#include <string>
#include <string_view>

namespace korvalo {

// Whether a file can be written at `path`, checked where the bytes will go
// (a link's target, by creating and removing a temporary file in its
// folder), without opening a pipe. "" when it can; otherwise one line naming
// the path and the reason.
std::string check_output_path(const std::string& path);

// Writes `bytes` to `path` as above. "" on success; otherwise one line naming
// the path and the reason, and a file at `path` is as it was.
std::string write_file_replacing(const std::string& path, std::string_view bytes);

// The same for a file only its owner may read or write (mode 0600 from its
// creation on, whatever the umask or the mode of a replaced file).
std::string write_private_file_replacing(const std::string& path, std::string_view bytes);

}  // namespace korvalo
