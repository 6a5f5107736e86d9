#include "run/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <string>
#include <vector>

namespace korvalo {
namespace {

// As many links as the system itself follows before it gives up.
constexpr int kMaxLinks = 40;

std::string folder_of(const std::string& path) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string failure(const std::string& path, int error) { return "cannot write " + path + ": " + std::strerror(error); }

// Where a write to a path lands.
struct Target {
  enum class Kind {
    file,        // a regular file, or nothing yet: replaced by renaming a temporary over it
    folder,      // never written
    in_place,    // a device, a pipe, a socket: written straight through
    descriptor,  // one of the program's own descriptors (/dev/stdout, /dev/fd/N)
  };
  Kind kind = Kind::file;
  std::string path;  // for a file, the name the links lead to
  int descriptor = -1;
  int error = 0;     // a link that could not be followed
};

// N for "/dev/fd/N", "/proc/self/fd/N" and "/proc/<this process>/fd/N"; -1
// for any other path.
int named_descriptor(const std::string& path) {
  const std::string prefixes[] = {"/dev/fd/", "/proc/self/fd/", "/proc/" + std::to_string(::getpid()) + "/fd/"};
  for (const std::string& prefix : prefixes) {
    if (path.size() <= prefix.size() || path.compare(0, prefix.size(), prefix) != 0) continue;
    long long n = 0;
    for (std::size_t i = prefix.size(); i < path.size(); ++i) {
      if (path[i] < '0' || path[i] > '9' || n > INT_MAX / 10) return -1;
      n = n * 10 + (path[i] - '0');
    }
    return n <= INT_MAX ? static_cast<int>(n) : -1;
  }
  return -1;
}

bool read_link(const std::string& path, std::string& out) {
  std::vector<char> buffer(256);
  for (;;) {
    const ssize_t n = ::readlink(path.c_str(), buffer.data(), buffer.size());
    if (n < 0) return false;
    if (static_cast<std::size_t>(n) < buffer.size()) {
      out.assign(buffer.data(), static_cast<std::size_t>(n));
      return true;
    }
    buffer.resize(buffer.size() * 2);
  }
}

Target find_target(const std::string& given) {
  Target target;
  target.path = given;
  // A device or a pipe, also one reached through links, is written where it
  // is; so is anything a link of the system's own (/proc) leads to.
  struct stat info {};
  if (::stat(given.c_str(), &info) == 0 && !S_ISREG(info.st_mode)) {
    target.kind = S_ISDIR(info.st_mode) ? Target::Kind::folder : Target::Kind::in_place;
  }
  // The links are followed one by one, so that a link to a file not there
  // yet creates that file, and a descriptor (/dev/stdout is a link to one,
  // perhaps a socket's) is recognised on the way.
  std::string hop = given;
  for (int links = 0;; ++links) {
    if (const int fd = named_descriptor(hop); fd >= 0) {
      target.kind = Target::Kind::descriptor;
      target.descriptor = fd;
      return target;
    }
    if (::lstat(hop.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) break;
    std::string link;
    if (links == kMaxLinks) {
      target.error = ELOOP;
      break;
    }
    if (!read_link(hop, link)) {
      target.error = errno;
      break;
    }
    if (link.empty() || link[0] != '/') {
      const std::string folder = folder_of(hop);
      link = (folder == "/" ? "" : folder) + "/" + link;
    }
    hop = link;
  }
  // A device or a pipe is opened by the name given.
  if (target.kind == Target::Kind::file) {
    target.path = hop;
  } else {
    target.error = 0;
  }
  return target;
}

bool is_writable_descriptor(int fd) {
  const int flags = ::fcntl(fd, F_GETFL);
  return flags >= 0 && (flags & O_ACCMODE) != O_RDONLY;
}

// 0 when every byte went out; otherwise the error.
int write_all(int fd, std::string_view bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    done += static_cast<std::size_t>(n);
  }
  return 0;
}

// Creates a new file named after `path` in its folder, with `mode` less the
// user's umask; -1 with errno set when it cannot.
int create_temporary(const std::string& path, mode_t mode, std::string& temporary) {
  const auto slash = path.rfind('/');
  const std::string leaf = slash == std::string::npos ? path : path.substr(slash + 1);
  const std::string folder = folder_of(path);
  static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  for (int attempt = 0; attempt < 100; ++attempt) {
    unsigned char random[8];
    if (::getentropy(random, sizeof random) != 0) return -1;
    std::string suffix;
    for (const unsigned char r : random) suffix += kLetters[r % (sizeof kLetters - 1)];
    temporary = (folder == "/" ? std::string("/") : folder + "/") + "." + leaf + "." + suffix;
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  errno = EEXIST;
  return -1;
}

int write_in_place(const Target& target, std::string_view bytes) {
  if (target.kind == Target::Kind::descriptor) {
    if (!is_writable_descriptor(target.descriptor)) return EBADF;
    return write_all(target.descriptor, bytes);
  }
  const int fd = ::open(target.path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return errno;
  int error = write_all(fd, bytes);
  if (::close(fd) != 0 && error == 0 && errno != EINTR) error = errno;
  return error;
}

int replace_file(const std::string& path, std::string_view bytes, bool owner_only) {
  struct stat old {};
  const bool existed = ::stat(path.c_str(), &old) == 0;
  std::string temporary;
  const int fd = create_temporary(path, owner_only ? 0600 : 0666, temporary);
  if (fd < 0) return errno;
  int error = write_all(fd, bytes);
  // A private file is the owner's alone whatever the umask or a replaced file
  // allowed; a file replaced keeps its mode (and, where the system lets us,
  // its owner); a new one has what the user's umask leaves.
  if (error == 0 && owner_only && ::fchmod(fd, 0600) != 0) error = errno;
  if (error == 0 && !owner_only && existed) {
    if (::fchmod(fd, old.st_mode & 07777) != 0) error = errno;
    if (old.st_uid != ::geteuid() || old.st_gid != ::getegid()) {
      [[maybe_unused]] const int ignored = ::fchown(fd, old.st_uid, old.st_gid);
    }
  }
  if (error == 0 && ::fsync(fd) != 0) error = errno;
  if (::close(fd) != 0 && error == 0) error = errno;
  if (error == 0 && ::rename(temporary.c_str(), path.c_str()) != 0) error = errno;
  if (error != 0) {
    ::unlink(temporary.c_str());
    return error;
  }
  // The new name lasts through a crash once its folder is on disk.
  if (const int folder = ::open(folder_of(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); folder >= 0) {
    ::fsync(folder);
    ::close(folder);
  }
  return 0;
}

std::string write_replacing(const std::string& path, std::string_view bytes, bool owner_only) {
  const Target target = find_target(path);
  if (target.error != 0) return failure(path, target.error);
  switch (target.kind) {
    case Target::Kind::folder: return failure(path, EISDIR);
    case Target::Kind::in_place:
    case Target::Kind::descriptor:
      if (const int error = write_in_place(target, bytes); error != 0) return failure(path, error);
      return {};
    case Target::Kind::file: break;
  }
  if (const int error = replace_file(target.path, bytes, owner_only); error != 0) return failure(path, error);
  return {};
}

}  // namespace

std::string check_output_path(const std::string& path) {
  if (path.empty()) return "no output file named";
  const Target target = find_target(path);
  if (target.error != 0) return failure(path, target.error);
  switch (target.kind) {
    case Target::Kind::folder: return failure(path, EISDIR);
    case Target::Kind::descriptor:
      return is_writable_descriptor(target.descriptor) ? std::string() : failure(path, EBADF);
    case Target::Kind::in_place:
      // Not opened: a pipe would wait here for its reader.
      return ::access(target.path.c_str(), W_OK) == 0 ? std::string() : failure(path, errno);
    case Target::Kind::file: break;
  }
  std::string temporary;
  const int fd = create_temporary(target.path, 0600, temporary);
  if (fd < 0) return failure(path, errno);
  ::close(fd);
  ::unlink(temporary.c_str());
  if (::access(target.path.c_str(), F_OK) == 0 && ::access(target.path.c_str(), W_OK) != 0) return failure(path, errno);
  return {};
}

std::string write_file_replacing(const std::string& path, std::string_view bytes) {
  return write_replacing(path, bytes, false);
}

std::string write_private_file_replacing(const std::string& path, std::string_view bytes) {
  return write_replacing(path, bytes, true);
}

}  // namespace korvalo
