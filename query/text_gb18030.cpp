// GB18030 encoding tables, built once from ICU's converter.

#include "query/text_gb18030.h"

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/ucnv.h>
#include <unicode/unorm2.h>

#include <array>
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

// The UTF-16 surrogate range, which cannot be converted on its own.
bool is_surrogate(char32_t c) { return c >= 0xD800 && c <= 0xDFFF; }

// Every BMP code starts as a one-byte entry: ASCII maps to itself and everything else to '?'.
// Converter results then overwrite these, so if the converter fails to open or to convert, the
// defaults remain.
std::unique_ptr<Tables> build_tables() {
  auto tables = std::make_unique<Tables>();
  for (char32_t c = 0; c < 0x10000; ++c) {
    const bool ascii = c < 0x80;
    // `bytes` packs a character's output with its first byte in the lowest 8 bits.
    tables->bytes[c] = ascii ? static_cast<std::uint32_t>(c) : '?';
    tables->length[c] = 1;
  }

  // Every other BMP character through the converter at once; the offsets
  // tell which output bytes belong to which character.
  std::vector<char16_t> units;
  // Leaving surrogates out keeps them at '?'.
  for (char32_t c = 0x80; c < 0x10000; ++c) {
    if (!is_surrogate(c)) units.push_back(static_cast<char16_t>(c));
  }
  UErrorCode status = U_ZERO_ERROR;
  UConverter* converter = ucnv_open("GB18030", &status);
  if (U_SUCCESS(status)) {
    // Four bytes per unit is GB18030's longest sequence, so one call converts the whole run.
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
        // For bytes b0 b1, packed = b0 | b1 << 8. The limit of 4 keeps the shift below 32.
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

  // Each 64-bit word holds 64 code points: 0x301 sets bit 1 of word 12. Codes below 0x300 are not
  // checked here.
  for (char32_t c = 0x300; c < 0x10000; ++c) {
    if (u_getIntPropertyValue(static_cast<UChar32>(c), UCHAR_NFC_QUICK_CHECK) == UNORM_MAYBE) {
      // The bit is set when NFC quick check answers "maybe", which is what may_combine_backward
      // asks about.
      tables->combines_backward[c / 64] |= std::uint64_t{1} << (c % 64);
    }
  }
  return tables;
}

}  // namespace

// Built on the first call under the language's rule for static locals, then shared read-only.
const Tables& tables() {
  static const std::unique_ptr<Tables> instance = build_tables();
  return *instance;
}

// Beyond the BMP, the code is computed rather than looked up. Values above 0x10FFFF get U+FFFD's
// encoding. For example, U+1000A gives linear 10, so out[3] is 0x30, out[2] is 0x82, and the bytes
// are 90 30 82 30.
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

// This asks ICU on each call, since the bitset covers only the BMP.
bool Tables::supplementary_combines_backward(char32_t c) {
  return u_getIntPropertyValue(static_cast<UChar32>(c), UCHAR_NFC_QUICK_CHECK) == UNORM_MAYBE;
}

// The NFC instance is looked up once. If that fails, every call returns -1.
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

// `s` must have sought.size() readable bytes. Callers ensure this by never passing a position
// beyond n - m.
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

// What one search compares: the first and the last byte of `sought`, each
// OR-ed with 0x20 when letter case is folded and it is a letter (OR-ing 0x20
// maps exactly the two cases of a letter onto its small form).
struct Probe {
  unsigned char first, last, first_or, last_or;
};

// `sought` must be non-empty, which find_bytes ensures by returning earlier when m is 0. For
// example, "Ab" with case folded gives first 'a' and last 'b', each with 0x20. A non-letter such
// as '1' gets 0. ORing text bytes also lets some non-letters through, such as '@' | 0x20 == '`',
// and equal_at then rejects them.
Probe probe_of(std::string_view sought, bool ignore_case) {
  const auto first = static_cast<unsigned char>(sought.front());
  const auto last = static_cast<unsigned char>(sought.back());
  const unsigned char first_or = ignore_case && is_ascii_letter(first) ? 0x20 : 0;
  const unsigned char last_or = ignore_case && is_ascii_letter(last) ? 0x20 : 0;
  return {static_cast<unsigned char>(first | first_or), static_cast<unsigned char>(last | last_or), first_or, last_or};
}

// The candidates from `i` on in steps of sixteen while all of them may
// still fit; returns the match, or npos with `i` left where the step ended.
std::size_t find_sse2(const unsigned char* s, std::size_t& i, std::size_t last_position, std::string_view sought,
                      bool ignore_case, const Probe& p) {
#if defined(__SSE2__)
  const std::size_t m = sought.size();
  const __m128i first_value = _mm_set1_epi8(static_cast<char>(p.first));
  const __m128i last_value = _mm_set1_epi8(static_cast<char>(p.last));
  const __m128i first_fold = _mm_set1_epi8(static_cast<char>(p.first_or));
  const __m128i last_fold = _mm_set1_epi8(static_cast<char>(p.last_or));
  // A block runs only while all 16 candidates i..i+15 are at most last_position. The tail load
  // from i + m - 1 then ends at or before byte n - 1.
  while (i <= last_position && last_position - i >= 15) {
    const __m128i heads = _mm_or_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i)), first_fold);
    const __m128i tails = _mm_or_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i + m - 1)), last_fold);
    // Bit k is set when candidate i + k matches both the first and the last byte.
    unsigned mask = static_cast<unsigned>(
        _mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(heads, first_value), _mm_cmpeq_epi8(tails, last_value))));
    while (mask != 0) {
      // The lowest set bit is checked first, so the earliest match in the block is returned.
      const std::size_t candidate = i + static_cast<std::size_t>(__builtin_ctz(mask));
      if (equal_at(s + candidate, sought, ignore_case)) return candidate;
      // Clears the lowest set bit.
      mask &= mask - 1;
    }
    // `i` is a reference, so the caller's next stage resumes where these blocks stopped.
    i += 16;
  }
#else
  (void)s, (void)i, (void)last_position, (void)sought, (void)ignore_case, (void)p;
#endif
  return std::string_view::npos;
}

#if defined(__x86_64__) && defined(__GNUC__)
// Marks that the AVX variants exist, so find_bytes can dispatch to them.
#define KORVALO_FIND_AVX2 1
// The same in steps of thirty-two, for processors with AVX2.
__attribute__((target("avx2"))) std::size_t find_avx2(const unsigned char* s, std::size_t& i,
                                                       std::size_t last_position, std::string_view sought,
                                                       bool ignore_case, const Probe& p) {
  const std::size_t m = sought.size();
  const __m256i first_value = _mm256_set1_epi8(static_cast<char>(p.first));
  const __m256i last_value = _mm256_set1_epi8(static_cast<char>(p.last));
  const __m256i first_fold = _mm256_set1_epi8(static_cast<char>(p.first_or));
  const __m256i last_fold = _mm256_set1_epi8(static_cast<char>(p.last_or));
  while (i <= last_position && last_position - i >= 31) {
    const __m256i heads = _mm256_or_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + i)), first_fold);
    const __m256i tails =
        _mm256_or_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + i + m - 1)), last_fold);
    auto mask = static_cast<unsigned>(_mm256_movemask_epi8(
        _mm256_and_si256(_mm256_cmpeq_epi8(heads, first_value), _mm256_cmpeq_epi8(tails, last_value))));
    while (mask != 0) {
      const std::size_t candidate = i + static_cast<std::size_t>(__builtin_ctz(mask));
      if (equal_at(s + candidate, sought, ignore_case)) return candidate;
      mask &= mask - 1;
    }
    i += 32;
  }
  return std::string_view::npos;
}

bool has_avx2() {
  // The processor is queried once, and the answer is kept.
  static const bool available = __builtin_cpu_supports("avx2");
  return available;
}

// The same in steps of sixty-four, for processors with AVX-512 (byte and
// word instructions): the comparisons give their masks directly.
__attribute__((target("avx512f,avx512bw"))) std::size_t find_avx512(const unsigned char* s, std::size_t& i,
                                                                     std::size_t last_position,
                                                                     std::string_view sought, bool ignore_case,
                                                                     const Probe& p) {
  const std::size_t m = sought.size();
  const __m512i first_value = _mm512_set1_epi8(static_cast<char>(p.first));
  const __m512i last_value = _mm512_set1_epi8(static_cast<char>(p.last));
  const __m512i first_fold = _mm512_set1_epi8(static_cast<char>(p.first_or));
  const __m512i last_fold = _mm512_set1_epi8(static_cast<char>(p.last_or));
  while (i <= last_position && last_position - i >= 63) {
    const __m512i heads = _mm512_or_si512(_mm512_loadu_si512(s + i), first_fold);
    const __m512i tails = _mm512_or_si512(_mm512_loadu_si512(s + i + m - 1), last_fold);
    // The tail comparison is masked by the head comparison, so a bit survives only where both
    // match.
    std::uint64_t mask = _mm512_mask_cmpeq_epi8_mask(_mm512_cmpeq_epi8_mask(heads, first_value), tails, last_value);
    while (mask != 0) {
      const std::size_t candidate = i + static_cast<std::size_t>(__builtin_ctzll(mask));
      if (equal_at(s + candidate, sought, ignore_case)) return candidate;
      mask &= mask - 1;
    }
    i += 64;
  }
  return std::string_view::npos;
}

bool has_avx512() {
  static const bool available = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw");
  return available;
}
#endif

}  // namespace

// Returns the index of the first occurrence at or after `from`, or npos. An empty `sought` returns
// `from` when from <= n. The stages run as AVX-512 or AVX2, then SSE2, then byte by byte, each
// continuing from the `i` the last one left.
std::size_t find_bytes(std::string_view text, std::size_t from, std::string_view sought, bool ignore_case) {
  const std::size_t n = text.size();
  const std::size_t m = sought.size();
  if (m == 0) return from <= n ? from : std::string_view::npos;
  // Written as n - m so that from + m cannot overflow.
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
  // This also runs after an AVX stage stops, which handles the 16-wide blocks still available
  // among the fewer than 32 or 64 candidates left.
  if (found == std::string_view::npos) found = find_sse2(s, i, last_position, sought, ignore_case, p);
  if (found != std::string_view::npos) return found;
  // The last few candidates one by one.
  for (; i <= last_position; ++i) {
    // The first byte is tested before the full comparison.
    if ((s[i] | p.first_or) == p.first && equal_at(s + i, sought, ignore_case)) return i;
  }
  return std::string_view::npos;
}

}  // namespace korvalo::gb18030
