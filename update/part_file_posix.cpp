/*
 * Implements PartFile on POSIX with a file descriptor kept in handle_. Writes go to explicit
 * offsets with pwrite. rename_over uses std::rename, and remove_file uses unlink.
 */
#include "update/part_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace korvalo {

bool PartFile::open(const std::string& path) {
  close();
  // The file mode is reduced by the umask.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return false;
  handle_ = fd;
  return true;
}

bool PartFile::write_at(const char* data, std::size_t size, std::int64_t at) {
  while (size > 0) {
    // pwrite leaves the file position alone, so writes at different offsets need no seek.
    const ssize_t written = ::pwrite(static_cast<int>(handle_), data, size, static_cast<off_t>(at));
    if (written < 0 && errno == EINTR) continue;
    // After a short write the loop goes on with the rest; an error or zero bytes written fails the
    // call.
    if (written <= 0) return false;
    data += written;
    size -= static_cast<std::size_t>(written);
    at += written;
  }
  return true;
}

bool PartFile::close() {
  if (handle_ < 0) return true;
  const bool closed = ::close(static_cast<int>(handle_)) == 0;
  handle_ = -1;
  return closed;
}

bool rename_over(const std::string& from, const std::string& to) { return std::rename(from.c_str(), to.c_str()) == 0; }

bool remove_file(const std::string& path) { return ::unlink(path.c_str()) == 0; }

}  // namespace korvalo
