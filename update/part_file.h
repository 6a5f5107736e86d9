#pragma once
// The file a transfer stores its bytes in, at any offset, and the moves that
// put it in place or take it away. Paths are UTF-8.

#include <cstddef>
#include <cstdint>
#include <string>

namespace korvalo {

class PartFile {
public:
  PartFile() = default;
  ~PartFile() { close(); }
  PartFile(const PartFile&) = delete;
  PartFile& operator=(const PartFile&) = delete;

  // Makes the file at `path` anew (an old one is emptied), for writing only,
  // not handed on to programs this one starts.
  bool open(const std::string& path);
  // Writes all `size` bytes at offset `at`.
  bool write_at(const char* data, std::size_t size, std::int64_t at);
  // Closes the file; false when closing failed (the last bytes may be lost).
  // True when it was not open.
  bool close();

private:
  std::intptr_t handle_ = -1;
};

// Renames `from` to `to`, replacing a file at `to`.
bool rename_over(const std::string& from, const std::string& to);
bool remove_file(const std::string& path);

}  // namespace korvalo
