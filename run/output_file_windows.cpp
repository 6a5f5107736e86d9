#include "run/output_file.h"

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <string>

namespace korvalo {
namespace {

// Paths are UTF-8 inside the program and UTF-16 at the system's border.
std::wstring wide(const std::string& utf8) {
  if (utf8.empty()) return {};
  const int length = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(length), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), length);
  return out;
}

std::string narrow(const std::wstring& text) {
  if (text.empty()) return {};
  const int length =
      ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(length), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), length, nullptr, nullptr);
  return out;
}

// The system's own words for `error`, in English where it has them.
std::string reason(DWORD error) {
  wchar_t* buffer = nullptr;
  const DWORD flags = FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;
  DWORD length = ::FormatMessageW(flags, nullptr, error, MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US),
                                  reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  if (length == 0) {
    length = ::FormatMessageW(flags, nullptr, error, MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT),
                              reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  }
  std::wstring text = length != 0 ? std::wstring(buffer, length) : std::wstring();
  if (buffer != nullptr) ::LocalFree(buffer);
  while (!text.empty() && (text.back() == L'\r' || text.back() == L'\n' || text.back() == L'.' || text.back() == L' ')) {
    text.pop_back();
  }
  return text.empty() ? "error " + std::to_string(error) : narrow(text);
}

std::string failure(const std::string& path, DWORD error) { return "cannot write " + path + ": " + reason(error); }

// As the other systems word it.
std::string folder_failure(const std::string& path) { return "cannot write " + path + ": Is a directory"; }

class Handle {
public:
  explicit Handle(HANDLE handle) : handle_(handle) {}
  ~Handle() { close(); }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  bool valid() const { return handle_ != INVALID_HANDLE_VALUE; }
  HANDLE get() const { return handle_; }
  // False when the system reports an error on closing.
  bool close() {
    if (!valid()) return true;
    const bool closed = ::CloseHandle(handle_) != 0;
    handle_ = INVALID_HANDLE_VALUE;
    return closed;
  }

private:
  HANDLE handle_;
};

// Where a write to a path lands.
struct Target {
  enum class Kind {
    file,      // a regular file, or nothing yet: replaced by moving a temporary over it
    folder,    // never written
    in_place,  // a device (NUL, the console) or a pipe: written straight through
  };
  Kind kind = Kind::file;
  std::wstring path;  // for a file that exists, its final name, links followed
  bool exists = false;
};

// A named pipe's name: opening it, even only to look, would take one of its
// instances.
bool is_pipe_name(const std::wstring& path) {
  if (path.size() < 9) return false;
  std::wstring head = path.substr(0, 9);
  for (wchar_t& c : head) {
    if (c == L'/') c = L'\\';
    if (c >= L'A' && c <= L'Z') c = static_cast<wchar_t>(c - L'A' + L'a');
  }
  return head == L"\\\\.\\pipe\\";
}

Target find_target(const std::wstring& given) {
  Target target;
  target.path = given;
  if (is_pipe_name(given)) {
    target.kind = Target::Kind::in_place;
    return target;
  }
  // No access asked for: this only looks at what the name leads to, links
  // and junctions followed.
  Handle handle(::CreateFileW(given.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!handle.valid()) return target;
  if (::GetFileType(handle.get()) != FILE_TYPE_DISK) {
    target.kind = Target::Kind::in_place;
    return target;
  }
  BY_HANDLE_FILE_INFORMATION info{};
  if (::GetFileInformationByHandle(handle.get(), &info) && (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    target.kind = Target::Kind::folder;
    return target;
  }
  target.exists = true;
  std::wstring final_name(MAX_PATH, L'\0');
  DWORD length = ::GetFinalPathNameByHandleW(handle.get(), final_name.data(), static_cast<DWORD>(final_name.size()),
                                             FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
  if (length >= final_name.size()) {
    final_name.resize(length + 1);
    length = ::GetFinalPathNameByHandleW(handle.get(), final_name.data(), static_cast<DWORD>(final_name.size()),
                                         FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
  }
  if (length != 0 && length < final_name.size()) target.path.assign(final_name.data(), length);
  return target;
}

// 0 when every byte went out; otherwise the error.
DWORD write_all(HANDLE handle, std::string_view bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const DWORD piece = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1u << 30));
    DWORD written = 0;
    if (!::WriteFile(handle, bytes.data() + done, piece, &written, nullptr)) return ::GetLastError();
    done += written;
  }
  return 0;
}

// Creates a new file named after `path` in its folder; an invalid handle
// with the error left in GetLastError() when it cannot.
HANDLE create_temporary(const std::wstring& path, std::wstring& temporary, DWORD flags) {
  static std::atomic<unsigned> counter{0};
  const auto slash = path.find_last_of(L"\\/");
  const std::wstring folder = slash == std::wstring::npos ? std::wstring() : path.substr(0, slash + 1);
  const std::wstring leaf = slash == std::wstring::npos ? path : path.substr(slash + 1);
  for (int attempt = 0; attempt < 100; ++attempt) {
    const unsigned long long mark = (static_cast<unsigned long long>(::GetCurrentProcessId()) << 32) ^
                                    ::GetTickCount64() ^ (static_cast<unsigned long long>(counter++) << 48);
    temporary = folder + L"." + leaf + L"." + std::to_wstring(mark);
    const HANDLE handle =
        ::CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL | flags, nullptr);
    if (handle != INVALID_HANDLE_VALUE || ::GetLastError() != ERROR_FILE_EXISTS) return handle;
  }
  return INVALID_HANDLE_VALUE;
}

DWORD write_in_place(const std::wstring& path, std::string_view bytes) {
  Handle handle(::CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!handle.valid()) return ::GetLastError();
  const DWORD error = write_all(handle.get(), bytes);
  if (!handle.close() && error == 0) return ::GetLastError();
  return error;
}

DWORD replace_file(const Target& target, std::string_view bytes) {
  std::wstring temporary;
  Handle handle(create_temporary(target.path, temporary, 0));
  if (!handle.valid()) return ::GetLastError();
  DWORD error = write_all(handle.get(), bytes);
  if (error == 0 && !::FlushFileBuffers(handle.get())) error = ::GetLastError();
  if (!handle.close() && error == 0) error = ::GetLastError();
  if (error == 0) {
    // A file replaced keeps its attributes and its access rights; a new one
    // takes those of its folder (in the user's profile, the user's alone).
    const bool replaced =
        target.exists && ::ReplaceFileW(target.path.c_str(), temporary.c_str(), nullptr,
                                        REPLACEFILE_IGNORE_MERGE_ERRORS | REPLACEFILE_IGNORE_ACL_ERRORS, nullptr, nullptr);
    if (!replaced && !::MoveFileExW(temporary.c_str(), target.path.c_str(),
                                    MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
      error = ::GetLastError();
    }
  }
  if (error != 0) ::DeleteFileW(temporary.c_str());
  return error;
}

std::string write_replacing(const std::string& path, std::string_view bytes) {
  const Target target = find_target(wide(path));
  DWORD error = 0;
  switch (target.kind) {
    case Target::Kind::folder: return folder_failure(path);
    case Target::Kind::in_place: error = write_in_place(target.path, bytes); break;
    case Target::Kind::file: error = replace_file(target, bytes); break;
  }
  return error == 0 ? std::string() : failure(path, error);
}

}  // namespace

std::string check_output_path(const std::string& path) {
  if (path.empty()) return "no output file named";
  const Target target = find_target(wide(path));
  switch (target.kind) {
    case Target::Kind::folder: return folder_failure(path);
    case Target::Kind::in_place: return {};  // not opened: a pipe's one instance would be used up
    case Target::Kind::file: break;
  }
  std::wstring temporary;
  Handle probe(create_temporary(target.path, temporary, FILE_FLAG_DELETE_ON_CLOSE));
  if (!probe.valid()) return failure(path, ::GetLastError());
  probe.close();
  if (target.exists) {
    const DWORD attributes = ::GetFileAttributesW(target.path.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0) {
      return failure(path, ERROR_ACCESS_DENIED);
    }
  }
  return {};
}

std::string write_file_replacing(const std::string& path, std::string_view bytes) {
  return write_replacing(path, bytes);
}

// The settings folder lies in the user's profile, whose access rights admit
// the user alone; a file made there inherits them.
std::string write_private_file_replacing(const std::string& path, std::string_view bytes) {
  return write_replacing(path, bytes);
}

}  // namespace korvalo
