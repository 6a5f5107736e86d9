/*
 * Implements PartFile on Windows. UTF-8 paths become wide strings through std::filesystem::path,
 * and the HANDLE is kept in handle_ as an integer. Opening uses CreateFileW with CREATE_ALWAYS.
 * Each write is positioned by its own OVERLAPPED offset. Renaming and removing go through
 * MoveFileExW and DeleteFileW.
 */
#include "update/part_file.h"

#include <windows.h>

#include <algorithm>
#include <filesystem>

namespace korvalo {

namespace {

std::wstring wide(const std::string& utf8) {
  return std::filesystem::path(std::u8string(utf8.begin(), utf8.end())).wstring();
}

HANDLE handle_of(std::intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }

}  // namespace

bool PartFile::open(const std::string& path) {
  close();
  SECURITY_ATTRIBUTES security{sizeof(SECURITY_ATTRIBUTES), nullptr, FALSE};  // not inherited
  // Other processes may read the file while it is open, but not write or delete it.
  const HANDLE file = ::CreateFileW(wide(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ, &security, CREATE_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  handle_ = reinterpret_cast<std::intptr_t>(file);
  return true;
}

bool PartFile::write_at(const char* data, std::size_t size, std::int64_t at) {
  while (size > 0) {
    // A synchronous handle writes at the offset given in OVERLAPPED.
    OVERLAPPED place{};
    // The 64-bit offset is split into its low and high 32 bits.
    place.Offset = static_cast<DWORD>(static_cast<std::uint64_t>(at) & 0xFFFFFFFFu);
    place.OffsetHigh = static_cast<DWORD>(static_cast<std::uint64_t>(at) >> 32);
    // WriteFile takes a DWORD count, so each write is capped at 1 GiB; 3 GiB goes out as three
    // writes.
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30));
    DWORD written = 0;
    if (!::WriteFile(handle_of(handle_), data, chunk, &written, &place) || written == 0) return false;
    data += written;
    size -= written;
    at += written;
  }
  return true;
}

bool PartFile::close() {
  // INVALID_HANDLE_VALUE is never stored, since open returns before storing it, so -1 means only
  // "not open".
  if (handle_ == -1) return true;
  const bool closed = ::CloseHandle(handle_of(handle_)) != 0;
  handle_ = -1;
  return closed;
}

bool rename_over(const std::string& from, const std::string& to) {
  return ::MoveFileExW(wide(from).c_str(), wide(to).c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
}

bool remove_file(const std::string& path) { return ::DeleteFileW(wide(path).c_str()) != 0; }

}  // namespace korvalo
