/*
 * UTF-8 is widened to UTF-16 for _wopen and GetEnvironmentVariableW, and values are narrowed back.
 * Descriptors open binary and uninherited, and writes go through the descriptor's handle at an
 * explicit offset.
 */
#include "text/system_path.h"

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

#include <cerrno>
#include <string>

namespace korvalo {

namespace {

std::wstring wide(std::string_view utf8) {
  if (utf8.empty()) return {};
  // The first call, without a buffer, gives the UTF-16 length; the second fills a buffer of
  // exactly that size.
  const int length = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(length), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), length);
  return out;
}

std::string narrow(std::wstring_view text) {
  if (text.empty()) return {};
  const int length =
      WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(length), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), length, nullptr, nullptr);
  return out;
}

}  // namespace

int open_descriptor(const std::string& path, int flags, int mode) {
  // Windows knows only whether a file may be written.
  const int permission = _S_IREAD | ((mode & 0222) != 0 ? _S_IWRITE : 0);
  return ::_wopen(wide(path).c_str(), flags | _O_BINARY | _O_NOINHERIT, permission);
}

bool write_at(int fd, const char* data, std::size_t size, std::int64_t offset) {
  const auto file = reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
  if (file == INVALID_HANDLE_VALUE) {
    errno = EBADF;
    return false;
  }
  while (size > 0) {
    OVERLAPPED place{};
    // The 64-bit offset is split into low and high halves, so each write lands at its own place.
    place.Offset = static_cast<DWORD>(static_cast<std::uint64_t>(offset) & 0xFFFFFFFFu);
    place.OffsetHigh = static_cast<DWORD>(static_cast<std::uint64_t>(offset) >> 32);
    // Chunks of at most 2^30 bytes keep the count within a DWORD; 3 GiB goes out as three full
    // writes.
    const DWORD chunk = size > 0x40000000u ? 0x40000000u : static_cast<DWORD>(size);
    DWORD written = 0;
    if (!WriteFile(file, data, chunk, &written, &place) || written == 0) {
      errno = EIO;
      return false;
    }
    data += written;
    size -= written;
    offset += written;
  }
  return true;
}

std::optional<std::string> environment_value(const char* name) {
  // The process's own block, not the C library's copy made in the ANSI code page.
  const std::wstring key = wide(name);
  std::wstring value(64, L'\0');
  for (;;) {
    SetLastError(ERROR_SUCCESS);
    const DWORD length = GetEnvironmentVariableW(key.c_str(), value.data(), static_cast<DWORD>(value.size()));
    // Zero means unset only with ERROR_ENVVAR_NOT_FOUND; any other zero is read as an empty value.
    if (length == 0) {
      if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
      return std::string();
    }
    // A return below the buffer size is the value's length; otherwise it is the size needed with
    // the terminator, so the buffer grows and the call repeats.
    if (length < value.size()) {
      value.resize(length);
      return narrow(value);
    }
    value.resize(length);
  }
}

}  // namespace korvalo
