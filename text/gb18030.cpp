// GB18030 encoding tables, built once from ICU's converter.

#include "text/gb18030.h"

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/ucnv.h>
#include <unicode/unorm2.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

namespace korvalo::gb18030 {
namespace {

bool is_surrogate(char32_t c) { return c >= 0xD800 && c <= 0xDFFF; }

std::unique_ptr<Tables> build_tables() {
  auto tables = std::make_unique<Tables>();
  for (char32_t c = 0; c < 0x10000; ++c) {
    const bool ascii = c < 0x80;
    tables->bytes[c] = ascii ? static_cast<std::uint32_t>(c) : '?';
    tables->length[c] = 1;
  }

  // Every other BMP character through the converter at once; the offsets
  // tell which output bytes belong to which character.
  std::vector<char16_t> units;
  for (char32_t c = 0x80; c < 0x10000; ++c) {
    if (!is_surrogate(c)) units.push_back(static_cast<char16_t>(c));
  }
  UErrorCode status = U_ZERO_ERROR;
  UConverter* converter = ucnv_open("GB18030", &status);
  if (U_SUCCESS(status)) {
    std::vector<char> out(units.size() * 4);
    std::vector<int32_t> offsets(out.size());
    char* target = out.data();
    const UChar* source = units.data();
    ucnv_fromUnicode(converter, &target, out.data() + out.size(), &source, units.data() + units.size(),
                     offsets.data(), true, &status);
    const std::size_t produced = static_cast<std::size_t>(target - out.data());
    if (U_SUCCESS(status)) {
      for (std::size_t i = 0; i < produced;) {
        std::size_t j = i;
        while (j < produced && offsets[j] == offsets[i]) ++j;
        const char16_t c = units[static_cast<std::size_t>(offsets[i])];
        std::uint32_t packed = 0;
        for (std::size_t k = i; k < j && k - i < 4; ++k) {
          packed |= static_cast<std::uint32_t>(static_cast<unsigned char>(out[k])) << (8 * (k - i));
        }
        tables->bytes[c] = packed;
        tables->length[c] = static_cast<std::uint8_t>(j - i);
        i = j;
      }
    }
    ucnv_close(converter);
  }

  for (char32_t c = 0x300; c < 0x10000; ++c) {
    if (u_getIntPropertyValue(static_cast<UChar32>(c), UCHAR_NFC_QUICK_CHECK) == UNORM_MAYBE) {
      tables->combines_backward[c / 64] |= std::uint64_t{1} << (c % 64);
    }
  }
  return tables;
}

}  // namespace

const Tables& tables() {
  static const std::unique_ptr<Tables> instance = build_tables();
  return *instance;
}

std::size_t Tables::encode_supplementary(char32_t c, char* out) const {
  if (c > 0x10FFFF) return encode(kReplacement, out);
  // The supplementary planes follow one linear run of four-byte codes from
  // 90 30 81 30 on.
  std::uint32_t linear = static_cast<std::uint32_t>(c - 0x10000);
  out[3] = static_cast<char>(0x30 + linear % 10);
  linear /= 10;
  out[2] = static_cast<char>(0x81 + linear % 126);
  linear /= 126;
  out[1] = static_cast<char>(0x30 + linear % 10);
  out[0] = static_cast<char>(0x90 + linear / 10);
  return 4;
}

bool Tables::supplementary_combines_backward(char32_t c) {
  return u_getIntPropertyValue(static_cast<UChar32>(c), UCHAR_NFC_QUICK_CHECK) == UNORM_MAYBE;
}

std::int32_t compose_pair(char32_t base, char32_t mark) {
  static const icu::Normalizer2* const nfc = [] {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* instance = icu::Normalizer2::getNFCInstance(status);
    return U_SUCCESS(status) ? instance : nullptr;
  }();
  if (nfc == nullptr) return -1;
  return nfc->composePair(static_cast<UChar32>(base), static_cast<UChar32>(mark));
}

namespace {

bool is_ascii_letter(unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

unsigned char fold_ascii(unsigned char c) { return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c + 32) : c; }

bool equal_at(const unsigned char* s, std::string_view sought, bool ignore_case) {
  const auto* w = reinterpret_cast<const unsigned char*>(sought.data());
  if (!ignore_case) return std::memcmp(s, w, sought.size()) == 0;
  for (std::size_t k = 0; k < sought.size(); ++k) {
    if (fold_ascii(s[k]) != fold_ascii(w[k])) return false;
  }
  return true;
}

}  // namespace

namespace {

// How common a byte is in a result page: 3 for the bytes of markup, script
// and the leads of Chinese characters (space, quotation mark, '=', '/', the
// commonest small letters, leads E4-E9), 2 for the rest of the small letters,
// digits and punctuation, 1 for the rest: capitals, rare signs and the trail
// bytes of UTF-8, each of which stands for one sixty-fourth of the characters.
constexpr std::array<std::uint8_t, 256> commonness_table() {
  std::array<std::uint8_t, 256> table{};
  constexpr std::string_view kCommonest = " \"=/<>.:etaoinsr";
  constexpr std::string_view kPunctuation = ",;'-_(){}&?%!#";
  for (int c = 0; c < 256; ++c) {
    std::uint8_t value = 1;
    if (c >= 0x80) {
      value = (c >= 0xE4 && c <= 0xE9) ? 3 : 1;
    } else if (kCommonest.find(static_cast<char>(c)) != std::string_view::npos) {
      value = 3;
    } else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
               kPunctuation.find(static_cast<char>(c)) != std::string_view::npos) {
      value = 2;
    }
    table[static_cast<std::size_t>(c)] = value;
  }
  return table;
}

int commonness(unsigned char c) {
  static constexpr std::array<std::uint8_t, 256> kTable = commonness_table();
  return kTable[c];
}

// What one search compares: two bytes of `sought` at their offsets, each
// OR-ed with 0x20 when letter case is folded and it is a letter (OR-ing 0x20
// maps exactly the two cases of a letter onto its small form).
struct Probe {
  unsigned char first, last, first_or, last_or;
  std::size_t first_at, last_at;  // offsets in `sought`, first_at <= last_at
};

Probe probe_of(std::string_view sought, bool ignore_case) {
  // The first and the last byte, far apart so that they seldom meet by
  // chance; a very common one is replaced by the nearest of the rarest bytes.
  const auto byte_at = [&](std::size_t k) { return static_cast<unsigned char>(sought[k]); };
  int rarest = 3;
  for (std::size_t k = 0; k < sought.size(); ++k) rarest = std::min(rarest, commonness(byte_at(k)));
  std::size_t a = 0;
  while (a + 1 < sought.size() && commonness(byte_at(a)) > rarest) ++a;
  std::size_t b = sought.size() - 1;
  while (b > a && commonness(byte_at(b)) > rarest) --b;
  if (a == b) {
    // One rare byte: the other probe is the first or the last byte.
    if (a > 0) {
      b = a;
      a = 0;
    } else {
      b = sought.size() - 1;
    }
  }
  const unsigned char first = byte_at(a);
  const unsigned char last = byte_at(b);
  const unsigned char first_or = ignore_case && is_ascii_letter(first) ? 0x20 : 0;
  const unsigned char last_or = ignore_case && is_ascii_letter(last) ? 0x20 : 0;
  return {static_cast<unsigned char>(first | first_or), static_cast<unsigned char>(last | last_or), first_or, last_or,
          a, b};
}

// The first of the candidates in `mask` (bit k: position at + k) where
// `sought` stands, or npos.
template <typename Mask>
std::size_t first_match(const unsigned char* s, std::size_t at, Mask mask, std::string_view sought, bool ignore_case) {
  for (; mask != 0; mask &= mask - 1) {
    const std::size_t candidate = at + static_cast<std::size_t>(__builtin_ctzll(mask));
    if (equal_at(s + candidate, sought, ignore_case)) return candidate;
  }
  return std::string_view::npos;
}

// The candidates from `i` on in steps of sixteen while all of them may
// still fit; returns the match, or npos with `i` left where the step ended.
std::size_t find_sse2(const unsigned char* s, std::size_t& i, std::size_t last_position, std::string_view sought,
                      bool ignore_case, const Probe& p) {
#if defined(__SSE2__)
  const __m128i first_value = _mm_set1_epi8(static_cast<char>(p.first));
  const __m128i last_value = _mm_set1_epi8(static_cast<char>(p.last));
  const __m128i first_fold = _mm_set1_epi8(static_cast<char>(p.first_or));
  const __m128i last_fold = _mm_set1_epi8(static_cast<char>(p.last_or));
  std::size_t at = i;  // in a register: see find_avx512
  while (at <= last_position && last_position - at >= 15) {
    const __m128i heads = _mm_or_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s + at + p.first_at)), first_fold);
    const __m128i tails = _mm_or_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s + at + p.last_at)), last_fold);
    const auto mask = static_cast<unsigned>(
        _mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(heads, first_value), _mm_cmpeq_epi8(tails, last_value))));
    const std::size_t found = first_match(s, at, mask, sought, ignore_case);
    if (found != std::string_view::npos) {
      i = at;
      return found;
    }
    at += 16;
  }
  i = at;
#else
  (void)s, (void)i, (void)last_position, (void)sought, (void)ignore_case, (void)p;
#endif
  return std::string_view::npos;
}

#if defined(__x86_64__) && defined(__GNUC__)
#define KORVALO_FIND_AVX2 1
// The same in steps of thirty-two, for processors with AVX2.
__attribute__((target("avx2"))) std::size_t find_avx2(const unsigned char* s, std::size_t& i,
                                                       std::size_t last_position, std::string_view sought,
                                                       bool ignore_case, const Probe& p) {
  const __m256i first_value = _mm256_set1_epi8(static_cast<char>(p.first));
  const __m256i last_value = _mm256_set1_epi8(static_cast<char>(p.last));
  const __m256i first_fold = _mm256_set1_epi8(static_cast<char>(p.first_or));
  const __m256i last_fold = _mm256_set1_epi8(static_cast<char>(p.last_or));
  std::size_t at = i;  // in a register: see find_avx512
  while (at <= last_position && last_position - at >= 31) {
    const __m256i heads = _mm256_or_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + at + p.first_at)), first_fold);
    const __m256i tails =
        _mm256_or_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + at + p.last_at)), last_fold);
    const auto mask = static_cast<unsigned>(_mm256_movemask_epi8(
        _mm256_and_si256(_mm256_cmpeq_epi8(heads, first_value), _mm256_cmpeq_epi8(tails, last_value))));
    const std::size_t found = first_match(s, at, mask, sought, ignore_case);
    if (found != std::string_view::npos) {
      i = at;
      return found;
    }
    at += 32;
  }
  i = at;
  return std::string_view::npos;
}

bool has_avx2() { return vector_bits() >= 256; }

// The same in steps of sixty-four, for processors with AVX-512 (byte and
// word instructions): the comparisons give their masks directly.
__attribute__((target("avx512f,avx512bw"))) std::size_t find_avx512(const unsigned char* s, std::size_t& i,
                                                                     std::size_t last_position,
                                                                     std::string_view sought, bool ignore_case,
                                                                     const Probe& p) {
  const __m512i first_value = _mm512_set1_epi8(static_cast<char>(p.first));
  const __m512i last_value = _mm512_set1_epi8(static_cast<char>(p.last));
  const __m512i first_fold = _mm512_set1_epi8(static_cast<char>(p.first_or));
  const __m512i last_fold = _mm512_set1_epi8(static_cast<char>(p.last_or));
#define KORVALO_BLOCK_MASK(at)                                                                              \
  _mm512_mask_cmpeq_epi8_mask(                                                                               \
      _mm512_cmpeq_epi8_mask(_mm512_or_si512(_mm512_loadu_si512(s + (at) + p.first_at), first_fold), first_value),        \
      _mm512_or_si512(_mm512_loadu_si512(s + (at) + p.last_at), last_fold), last_value)
  // The index is kept in a register and written back once: stores through
  // `i` would make the compiler reload the constants every block.
  std::size_t at = i;
  std::size_t found = std::string_view::npos;
  const auto check_block = [&](std::uint64_t mask, std::size_t block) {
    return first_match(s, block, mask, sought, ignore_case);
  };
  while (at <= last_position && last_position - at >= 63) {
    // Two blocks a round while no candidate turns up: the usual case.
    if (last_position - at >= 127) {
      const std::uint64_t low = KORVALO_BLOCK_MASK(at);
      const std::uint64_t high = KORVALO_BLOCK_MASK(at + 64);
      if ((low | high) != 0) {
        found = check_block(low, at);
        if (found == std::string_view::npos) found = check_block(high, at + 64);
        if (found != std::string_view::npos) break;
      }
      at += 128;
      continue;
    }
    found = check_block(KORVALO_BLOCK_MASK(at), at);
    if (found != std::string_view::npos) break;
    at += 64;
  }
  i = at;
  return found;
}

#undef KORVALO_BLOCK_MASK

bool has_avx512() { return vector_bits() >= 512; }
#endif

}  // namespace

int vector_bits() {
  static const int bits = [] {
    int widest = 128;
#if defined(__x86_64__) && defined(__GNUC__)
    if (__builtin_cpu_supports("avx2")) widest = 256;
    if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw")) widest = 512;
#endif
    if (const char* limit = std::getenv("KORVALO_VECTOR_BITS")) widest = std::min(widest, std::max(128, std::atoi(limit)));
    return widest;
  }();
  return bits;
}

std::size_t find_bytes(std::string_view text, std::size_t from, std::string_view sought, bool ignore_case) {
  const std::size_t n = text.size();
  const std::size_t m = sought.size();
  if (m == 0) return from <= n ? from : std::string_view::npos;
  if (m > n || from > n - m) return std::string_view::npos;
  const std::size_t last_position = n - m;
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  const Probe p = probe_of(sought, ignore_case);
  std::size_t i = from;
  std::size_t found = std::string_view::npos;
#if defined(KORVALO_FIND_AVX2)
  if (has_avx512()) {
    found = find_avx512(s, i, last_position, sought, ignore_case, p);
  } else if (has_avx2()) {
    found = find_avx2(s, i, last_position, sought, ignore_case, p);
  }
#endif
  if (found == std::string_view::npos) found = find_sse2(s, i, last_position, sought, ignore_case, p);
  if (found != std::string_view::npos) return found;
  // The last few candidates one by one.
  for (; i <= last_position; ++i) {
    if ((s[i + p.first_at] | p.first_or) == p.first && equal_at(s + i, sought, ignore_case)) return i;
  }
  return std::string_view::npos;
}

}  // namespace korvalo::gb18030
