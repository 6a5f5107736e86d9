// Conversions between GB18030 texts, UTF-16 and UTF-8.

#include <unicode/ucnv.h>
#include <unicode/ustring.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

#include "text/text.h"
#include "text/gb18030.h"

namespace korvalo {
namespace {

std::string_view up_to_nul(std::string_view text) {
  const auto nul = text.find('\0');
  return nul == std::string_view::npos ? text : text.substr(0, nul);
}

std::u16string_view up_to_nul(std::u16string_view units) {
  const auto nul = units.find(u'\0');
  return nul == std::u16string_view::npos ? units : units.substr(0, nul);
}

bool is_gb18030(int code_page) {
  return code_page == kCodePageAnsi || code_page == kCodePageGbk || code_page == kCodePageGb18030;
}

// The length of the run of ASCII bytes at the start of [from, end).
std::size_t ascii_run(const char* from, const char* end) {
  const char* p = from;
  constexpr std::uint64_t kHighBits = 0x8080808080808080ULL;
  while (end - p >= 8) {
    std::uint64_t word;
    std::memcpy(&word, p, 8);
    if ((word & kHighBits) != 0) break;
    p += 8;
  }
  while (p < end && static_cast<unsigned char>(*p) < 0x80) ++p;
  return static_cast<std::size_t>(p - from);
}

// Decodes the UTF-8 sequence at s[i] (s[i] >= 0x80) and moves i past it. An
// ill-formed sequence gives U+FFFD for its maximal ill-formed piece: the lead
// and the trail bytes that could still have continued it.
char32_t decode_utf8_sequence(const unsigned char* s, std::size_t n, std::size_t& i) {
  const unsigned char lead = s[i++];
  int trails = 0;
  char32_t c = 0;
  unsigned char low = 0x80, high = 0xBF;  // the range of the first trail byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    trails = 1;
    c = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    trails = 2;
    c = lead & 0x0F;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    trails = 3;
    c = lead & 0x07;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return gb18030::kReplacement;
  }
  for (int k = 0; k < trails; ++k) {
    if (i >= n || s[i] < low || s[i] > high) return gb18030::kReplacement;
    c = (c << 6) | (s[i++] & 0x3F);
    low = 0x80;
    high = 0xBF;
  }
  return c;
}

// Collects GB18030 bytes; with composing on, a character that combines with
// the one before it replaces both by their precomposed character.
class Gb18030Writer {
public:
  Gb18030Writer(std::size_t expected, bool composing)
      : tables_(gb18030::tables()), composing_(composing) {
    out_.resize(expected + 16);
  }

  void put_ascii(const char* from, std::size_t count) {
    if (count == 0) return;
    make_room(count);
    std::memcpy(out_.data() + size_, from, count);
    size_ += count;
    last_ = static_cast<unsigned char>(from[count - 1]);
    last_at_ = size_ - 1;
  }

  // Copies the run of ASCII bytes that starts at `from` (which is ASCII) and
  // returns its length. Sixteen bytes at a time are stored while they are
  // tested, so the run is read once.
  std::size_t copy_ascii_run(const char* from, const char* end) {
    const char* p = from;
#if defined(__SSE2__)
    while (end - p >= 16) {
      make_room(16);
      const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out_.data() + size_), block);
      const unsigned high = static_cast<unsigned>(_mm_movemask_epi8(block));
      const std::size_t ascii = high == 0 ? 16 : static_cast<std::size_t>(__builtin_ctz(high));
      size_ += ascii;
      p += ascii;
      if (ascii < 16) break;
    }
    if (end - p < 16 || static_cast<unsigned char>(*p) < 0x80)
#endif
    {
      const std::size_t rest = ascii_run(p, end);
      make_room(rest);
      std::memcpy(out_.data() + size_, p, rest);
      size_ += rest;
      p += rest;
    }
    last_ = static_cast<unsigned char>(p[-1]);
    last_at_ = size_ - 1;
    return static_cast<std::size_t>(p - from);
  }

  void put(char32_t c) {
    if (composing_ && last_ >= 0 && tables_.may_combine_backward(c)) [[unlikely]] {
      const std::int32_t composed = gb18030::compose_pair(static_cast<char32_t>(last_), c);
      if (composed >= 0) {
        size_ = last_at_;
        c = static_cast<char32_t>(composed);
      }
    }
    make_room(4);
    last_at_ = size_;
    size_ += tables_.encode(c, out_.data() + size_);
    last_ = (c >= 0xD800 && c <= 0xDFFF) ? -1 : static_cast<std::int32_t>(c);
  }

  // Writes the run of three-byte sequences (the common case of Chinese
  // text) that begins at s[i] and returns where it ends. The characters go
  // straight from the table, a block at a time with the state kept in
  // registers; one that may combine with the character before it takes
  // the general way.
  std::size_t put_three_byte_run(const unsigned char* s, std::size_t i, std::size_t n) {
    constexpr std::size_t kBlock = 64;
    for (;;) {
      make_room(kBlock * 4);
      char* const begin = out_.data() + size_;
      char* out = begin;
      char* last_out = nullptr;
      char32_t last = 0;
      std::size_t k = 0;
      for (; k < kBlock && i + 2 < n; ++k) {
        const unsigned lead = s[i];
        if (lead < 0xE1 || lead > 0xEF || lead == 0xED || (s[i + 1] & 0xC0) != 0x80 || (s[i + 2] & 0xC0) != 0x80) break;
        const auto c = static_cast<char32_t>(((lead & 0x0F) << 12) | ((s[i + 1] & 0x3Fu) << 6) | (s[i + 2] & 0x3Fu));
        if (composing_ && tables_.may_combine_backward(c)) [[unlikely]] break;
        last_out = out;
        last = c;
        out += tables_.encode(c, out);
        i += 3;
      }
      if (last_out != nullptr) {
        last_at_ = size_ + static_cast<std::size_t>(last_out - begin);
        last_ = static_cast<std::int32_t>(last);
      }
      size_ += static_cast<std::size_t>(out - begin);
      if (k == kBlock) continue;
      // A character that may compose ends the block: written the general way.
      if (i + 2 < n && s[i] >= 0xE1 && s[i] <= 0xEF && s[i] != 0xED && (s[i + 1] & 0xC0) == 0x80 &&
          (s[i + 2] & 0xC0) == 0x80) {
        put(static_cast<char32_t>(((s[i] & 0x0F) << 12) | ((s[i + 1] & 0x3F) << 6) | (s[i + 2] & 0x3F)));
        i += 3;
        continue;
      }
      return i;
    }
  }

  Text finish() {
    out_.resize(size_);
    return std::move(out_);
  }

private:
  void make_room(std::size_t count) {
    if (size_ + count > out_.size()) [[unlikely]] out_.resize(std::max(out_.size() * 2, size_ + count));
  }

  const gb18030::Tables& tables_;
  bool composing_;
  Text out_;
  std::size_t size_ = 0;
  std::int32_t last_ = -1;  // the last character written, -1 when none may compose
  std::size_t last_at_ = 0;
};

Text encode_utf16(std::u16string_view units, bool composing) {
  Gb18030Writer writer(units.size() * 2, composing);
  for (std::size_t i = 0; i < units.size();) {
    const char16_t unit = units[i++];
    if (unit < 0x80) {
      const char byte = static_cast<char>(unit);
      writer.put_ascii(&byte, 1);
    } else if (unit >= 0xD800 && unit <= 0xDBFF && i < units.size() && units[i] >= 0xDC00 && units[i] <= 0xDFFF) {
      writer.put(0x10000 + ((static_cast<char32_t>(unit) - 0xD800) << 10) + (units[i++] - 0xDC00));
    } else {
      writer.put(unit);  // a lone surrogate comes out as '?'
    }
  }
  return writer.finish();
}

struct ConverterCloser {
  void operator()(UConverter* converter) const { ucnv_close(converter); }
};

std::u16string decode_gb18030(std::string_view text) {
  if (text.empty()) return {};
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<UConverter, ConverterCloser> converter(ucnv_open("GB18030", &status));
  if (U_FAILURE(status)) return {};
  std::u16string out(text.size() + 1, u'\0');
  const int32_t length = ucnv_toUChars(converter.get(), out.data(), static_cast<int32_t>(out.size()), text.data(),
                                       static_cast<int32_t>(text.size()), &status);
  if (U_FAILURE(status)) return {};
  out.resize(static_cast<std::size_t>(length));
  return out;
}

std::string encode_utf8(std::u16string_view units) {
  if (units.empty()) return {};
  std::string out(units.size() * 3, '\0');
  UErrorCode status = U_ZERO_ERROR;
  int32_t length = 0;
  u_strToUTF8WithSub(out.data(), static_cast<int32_t>(out.size()), &length, units.data(),
                     static_cast<int32_t>(units.size()), 0xFFFD, nullptr, &status);
  if (U_FAILURE(status)) return {};
  out.resize(static_cast<std::size_t>(length));
  return out;
}

}  // namespace

std::u16string utf8_to_utf16(std::string_view bytes) {
  std::u16string out(bytes.size(), u'\0');
  const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t n = bytes.size();
  std::size_t size = 0;
  for (std::size_t i = 0; i < n;) {
    if (s[i] < 0x80) {
      out[size++] = s[i++];
      continue;
    }
    const char32_t c = decode_utf8_sequence(s, n, i);
    if (c >= 0x10000) {
      out[size++] = static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
      out[size++] = static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
    } else {
      out[size++] = static_cast<char16_t>(c);
    }
  }
  out.resize(size);
  return out;
}

Text utf16_to_gbk(std::u16string_view units) { return encode_utf16(up_to_nul(units), true); }

Text utf8_to_ansi(std::string_view bytes) {
  bytes = up_to_nul(bytes);
  Gb18030Writer writer(bytes.size(), true);
  const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t n = bytes.size();
  for (std::size_t i = 0; i < n;) {
    if (s[i] < 0x80) {
      i += writer.copy_ascii_run(bytes.data() + i, bytes.data() + n);
      continue;
    }
    // Runs of three-byte characters (Chinese text) without the general decoder.
    i = writer.put_three_byte_run(s, i, n);
    if (i < n && s[i] >= 0x80) writer.put(decode_utf8_sequence(s, n, i));
  }
  return writer.finish();
}

namespace {

// The character after the ASCII byte s[i] composes with it.
bool composes_with_ascii(const unsigned char* s, std::size_t n, std::size_t i) {
  const unsigned char lead = s[i + 1];
  // Leads E4-E9 open the unified ideographs U+4000-U+9FFF: none combines.
  if (lead >= 0xE4 && lead <= 0xE9) return false;
  std::size_t next = i + 1;
  const char32_t c = decode_utf8_sequence(s, n, next);
  return c != gb18030::kReplacement && gb18030::tables().may_combine_backward(c) && gb18030::compose_pair(s[i], c) >= 0;
}

// What a run of blocks found: nothing yet (`i` left where the blocks
// ended), a NUL (at `i`), or an ASCII character that would compose.
enum class BlockScan { go_on, nul, composes };

// The bits of `follows` (an ASCII byte followed by one of 0x80 or above)
// before the first bit of `zeros` (a NUL), checked one by one.
template <typename Mask>
BlockScan check_block(const unsigned char* s, std::size_t n, std::size_t& i, Mask follows, Mask zeros) {
  if (zeros != 0) follows &= (Mask{1} << __builtin_ctzll(zeros)) - 1;
  for (; follows != 0; follows &= follows - 1) {
    if (composes_with_ascii(s, n, i + static_cast<std::size_t>(__builtin_ctzll(follows)))) return BlockScan::composes;
  }
  if (zeros == 0) return BlockScan::go_on;
  i += static_cast<std::size_t>(__builtin_ctzll(zeros));
  return BlockScan::nul;
}

#if defined(__x86_64__) && defined(__GNUC__)
#define KORVALO_READ_UTF8_VECTORS 1
// Sixty-four bytes at a time, for processors with AVX-512. The index stays
// in a register and is written back once.
__attribute__((target("avx512f,avx512bw"))) BlockScan scan_avx512(const unsigned char* s, std::size_t n,
                                                                  std::size_t& from) {
  std::size_t i = from;
  for (; n - i >= 65; i += 64) {
    const __m512i block = _mm512_loadu_si512(s + i);
    const std::uint64_t here = _mm512_movepi8_mask(block);
    const std::uint64_t next = _mm512_movepi8_mask(_mm512_loadu_si512(s + i + 1));
    const std::uint64_t zeros = _mm512_testn_epi8_mask(block, block);
    const std::uint64_t follows = ~here & next;
    if ((follows | zeros) == 0) continue;
    const BlockScan found = check_block<std::uint64_t>(s, n, i, follows, zeros);
    if (found != BlockScan::go_on) {
      from = i;
      return found;
    }
  }
  from = i;
  return BlockScan::go_on;
}

// Thirty-two at a time, for processors with AVX2.
__attribute__((target("avx2"))) BlockScan scan_avx2(const unsigned char* s, std::size_t n, std::size_t& from) {
  std::size_t i = from;
  for (; n - i >= 33; i += 32) {
    const __m256i block = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + i));
    const __m256i next = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + i + 1));
    const auto follows = static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_andnot_si256(block, next)));
    const auto zeros =
        static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(block, _mm256_setzero_si256())));
    if ((follows | zeros) == 0) continue;
    const BlockScan found = check_block<std::uint32_t>(s, n, i, follows, zeros);
    if (found != BlockScan::go_on) {
      from = i;
      return found;
    }
  }
  from = i;
  return BlockScan::go_on;
}
#endif

}  // namespace

Utf8Reading read_utf8(std::string_view bytes) {
  const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t n = bytes.size();
  std::size_t i = 0;
  BlockScan found = BlockScan::go_on;
#if defined(KORVALO_READ_UTF8_VECTORS)
  if (gb18030::vector_bits() >= 512) {
    found = scan_avx512(s, n, i);
  } else if (gb18030::vector_bits() >= 256) {
    found = scan_avx2(s, n, i);
  }
#endif
#if defined(__SSE2__)
  for (; found == BlockScan::go_on && n - i >= 17; i += 16) {
    const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
    const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i + 1));
    const auto follows = static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_andnot_si128(block, next)));
    const auto zeros = static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(block, _mm_setzero_si128())));
    if ((follows | zeros) != 0) found = check_block<std::uint32_t>(s, n, i, follows, zeros);
    if (found != BlockScan::go_on) break;
  }
#endif
  if (found == BlockScan::composes) return {up_to_nul(bytes).size(), false};
  if (found == BlockScan::nul) return {i, true};
  // The last bytes one by one.
  for (; i < n && s[i] != 0; ++i) {
    if (s[i] < 0x80 && i + 1 < n && s[i + 1] >= 0x80 && composes_with_ascii(s, n, i)) {
      return {up_to_nul(bytes).size(), false};
    }
  }
  return {i, true};
}

std::u16string multibyte_to_utf16(std::string_view text, int code_page) {
  text = up_to_nul(text);
  std::u16string out;
  if (code_page == kCodePageUtf8) {
    out = utf8_to_utf16(text);
  } else if (is_gb18030(code_page)) {
    out = decode_gb18030(text);
  } else {
    return {};
  }
  out.push_back(u'\0');
  return out;
}

Text utf16_to_multibyte(std::u16string_view units, int code_page) {
  units = up_to_nul(units);
  if (code_page == kCodePageUtf8) return encode_utf8(units);
  if (is_gb18030(code_page)) return encode_utf16(units, false);
  return {};
}

std::string ansi_to_utf8(std::string_view text) {
  return utf16_to_multibyte(multibyte_to_utf16(text, kCodePageGbk), kCodePageUtf8);
}

Text replace_quote_token(std::string_view text) {
  Text out;
  out.reserve(text.size());
  std::size_t from = 0;
  for (std::size_t at = text.find(kQuoteToken); at != std::string_view::npos; at = text.find(kQuoteToken, from)) {
    out.append(text.substr(from, at - from));
    out.push_back('"');
    from = at + kQuoteToken.size();
  }
  out.append(text.substr(from));
  return out;
}

}  // namespace korvalo
