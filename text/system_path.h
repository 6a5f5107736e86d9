#pragma once
// Paths and environment values are UTF-8 inside the program. These are the
// few calls that hand them to the system: as they are on Linux, as UTF-16 on
// Windows, where the narrow calls would read them in the ANSI code page and
// lose a folder named 张三.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace korvalo {

// A UTF-8 path as the standard library's path (for std::filesystem and the
// file streams), and back.
std::filesystem::path path_of(std::string_view utf8);
std::string utf8_of(const std::filesystem::path& path);

// open() of a UTF-8 path, never inherited by programs this one starts and
// never translating line ends; -1 with errno set when it cannot be opened.
// `mode` is the POSIX mode of a file it creates.
int open_descriptor(const std::string& path, int flags, int mode);

// Writes all `size` bytes at byte `offset` of an open descriptor, leaving the
// other writers' places alone; false with errno set when it cannot.
bool write_at(int fd, const char* data, std::size_t size, std::int64_t offset);

// The value of an environment variable as UTF-8; nothing when it is unset.
std::optional<std::string> environment_value(const char* name);

}  // namespace korvalo
