#include "run/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace korvalo {
namespace {

std::string folder_of(const std::string& path) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string failure(const std::string& path, int error) { return "cannot write " + path + ": " + std::strerror(error); }

// Opens a new temporary file beside `path`; -1 with errno set when it cannot.
int open_temporary(const std::string& path, std::string& temporary) {
  const auto slash = path.rfind('/');
  const std::string leaf = slash == std::string::npos ? path : path.substr(slash + 1);
  const std::string folder = folder_of(path);
  temporary = (folder == "/" ? std::string("/") : folder + "/") + "." + leaf + ".XXXXXX";
  std::vector<char> name(temporary.begin(), temporary.end());
  name.push_back('\0');
  const int fd = ::mkostemp(name.data(), O_CLOEXEC);
  if (fd >= 0) temporary.assign(name.data());
  return fd;
}

bool is_folder(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

}  // namespace

std::string check_output_path(const std::string& path) {
  if (path.empty()) return "no output file named";
  if (is_folder(path)) return failure(path, EISDIR);
  std::string temporary;
  const int fd = open_temporary(path, temporary);
  if (fd < 0) return failure(path, errno);
  ::close(fd);
  ::unlink(temporary.c_str());
  if (::access(path.c_str(), F_OK) == 0 && ::access(path.c_str(), W_OK) != 0) return failure(path, errno);
  return {};
}

namespace {

std::string write_replacing(const std::string& path, std::string_view bytes, bool owner_only) {
  if (is_folder(path)) return failure(path, EISDIR);
  std::string temporary;
  const int fd = open_temporary(path, temporary);
  if (fd < 0) return failure(path, errno);
  int error = 0;
  std::size_t done = 0;
  while (done < bytes.size() && error == 0) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno != EINTR) error = errno;
      continue;
    }
    done += static_cast<std::size_t>(n);
  }
  // A file replaced keeps its mode; a new one is readable by everyone, as
  // the window's export writes it. A private file keeps the 0600 it was
  // made with.
  struct stat old {};
  const mode_t mode = ::stat(path.c_str(), &old) == 0 ? (old.st_mode & 07777) : 0644;
  if (error == 0 && !owner_only && ::fchmod(fd, mode) != 0) error = errno;
  if (error == 0 && ::fsync(fd) != 0) error = errno;
  if (::close(fd) != 0 && error == 0) error = errno;
  if (error == 0 && ::rename(temporary.c_str(), path.c_str()) != 0) error = errno;
  if (error != 0) {
    ::unlink(temporary.c_str());
    return failure(path, error);
  }
  return {};
}

}  // namespace

std::string write_file_replacing(const std::string& path, std::string_view bytes) {
  return write_replacing(path, bytes, false);
}

std::string write_private_file_replacing(const std::string& path, std::string_view bytes) {
  return write_replacing(path, bytes, true);
}

}  // namespace korvalo
