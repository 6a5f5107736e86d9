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

std::size_t find_bytes(std::string_view text, std::size_t from, std::string_view sought, bool ignore_case) {
  const std::size_t n = text.size();
  const std::size_t m = sought.size();
  if (m == 0) return from <= n ? from : std::string_view::npos;
  if (m > n || from > n - m) return std::string_view::npos;
  const std::size_t last_position = n - m;
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  // Candidates are where the first and the last byte of `sought` stand; with
  // case folded, OR-ing 0x20 into a byte maps exactly the two cases of a
  // letter onto its small form.
  const auto first = static_cast<unsigned char>(sought.front());
  const auto last = static_cast<unsigned char>(sought.back());
  const unsigned char first_or = ignore_case && is_ascii_letter(first) ? 0x20 : 0;
  const unsigned char last_or = ignore_case && is_ascii_letter(last) ? 0x20 : 0;
  std::size_t i = from;
#if defined(__SSE2__)
  const __m128i first_value = _mm_set1_epi8(static_cast<char>(first | first_or));
  const __m128i last_value = _mm_set1_epi8(static_cast<char>(last | last_or));
  const __m128i first_fold = _mm_set1_epi8(static_cast<char>(first_or));
  const __m128i last_fold = _mm_set1_epi8(static_cast<char>(last_or));
  // Sixteen candidate positions at a time while all of them may still fit.
  while (last_position - i >= 15 && i <= last_position) {
    const __m128i heads = _mm_or_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i)), first_fold);
    const __m128i tails = _mm_or_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i + m - 1)), last_fold);
    unsigned mask = static_cast<unsigned>(
        _mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(heads, first_value), _mm_cmpeq_epi8(tails, last_value))));
    while (mask != 0) {
      const std::size_t candidate = i + static_cast<std::size_t>(__builtin_ctz(mask));
      if (equal_at(s + candidate, sought, ignore_case)) return candidate;
      mask &= mask - 1;
    }
    i += 16;
  }
#endif
  for (; i <= last_position; ++i) {
    if ((s[i] | first_or) == (first | first_or) && equal_at(s + i, sought, ignore_case)) return i;
  }
  return std::string_view::npos;
}

}  // namespace korvalo::gb18030
