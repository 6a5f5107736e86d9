#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace korvalo {

// A bounds-checked, little-endian reader over a run of bytes: a library image
// in a caller's buffer or an image laid out in memory. Every read states where
// it reads and fails, rather than reading past the end, when that lies outside.
class ByteView {
public:
  ByteView() = default;
  ByteView(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

  const std::uint8_t* data() const { return data_; }
  std::size_t size() const { return size_; }

  // Whether [offset, offset + length) lies inside the bytes; no overflow.
  bool holds(std::uint64_t offset, std::uint64_t length) const {
    return offset <= size_ && length <= size_ - offset;
  }

  bool read16(std::uint64_t offset, std::uint16_t& value) const { return read_le(offset, 2, value); }
  bool read32(std::uint64_t offset, std::uint32_t& value) const { return read_le(offset, 4, value); }
  bool read64(std::uint64_t offset, std::uint64_t& value) const { return read_le(offset, 8, value); }

  // The NUL-terminated text at offset, or nullptr when it does not end inside the bytes.
  const char* text_at(std::uint64_t offset) const {
    if (offset >= size_) return nullptr;
    const void* end = std::memchr(data_ + offset, 0, size_ - static_cast<std::size_t>(offset));
    return end ? reinterpret_cast<const char*>(data_ + offset) : nullptr;
  }

private:
  template <typename T>
  bool read_le(std::uint64_t offset, unsigned width, T& value) const {
    if (!holds(offset, width)) return false;
    T result = 0;
    for (unsigned i = width; i-- > 0;) result = static_cast<T>((result << 8) | data_[offset + i]);
    value = result;
    return true;
  }

  const std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
};

}  // namespace korvalo
