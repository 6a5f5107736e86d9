/*
 * Finds, in one text, each position where any of a set of needles begins, ASCII letters compared
 * without case. The constructor deals the needles into eight groups by their first kMinLength
 * bytes and builds, for each of those byte positions, two 16-entry tables mapping a byte's low and
 * high half to the groups that may hold it there, plus an eight-byte window per long needle for a
 * quick test. search narrows each position to its possible groups, by vector blocks when
 * gb18030::vector_bits allows and one by one for the rest, and check_position compares those
 * groups' needles and hands each match to the visitor, whose false ends the search.
 */
#include "query/multi_search.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <string>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define KORVALO_MULTI_SEARCH_VECTORS 1
#endif

#include "text/gb18030.h"

namespace korvalo {
namespace {

unsigned char fold(unsigned char c) { return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c + 32) : c; }

bool equal_folded(const unsigned char* s, std::string_view text) {
  for (std::size_t k = 0; k < text.size(); ++k) {
    if (fold(s[k]) != fold(static_cast<unsigned char>(text[k]))) return false;
  }
  return true;
}

}  // namespace

MultiSearch::MultiSearch(std::vector<std::string_view> texts) : texts_(std::move(texts)), low_{}, high_{} {
  words_.resize(texts_.size());
  for (std::size_t index = 0; index < texts_.size(); ++index) {
    const std::string_view text = texts_[index];
    if (text.size() < 8) continue;
    Word& word = words_[index];
    // Places the window four bytes before the middle, kept inside the needle: 20 bytes give 6
    // (bytes 6 to 13), 10 bytes give min(1, 2) = 1, and 8 bytes give 0.
    word.at = std::min<std::size_t>(text.size() / 2 >= 4 ? text.size() / 2 - 4 : 0, text.size() - 8);
    for (std::size_t k = 0; k < 8; ++k) {
      const auto c = static_cast<unsigned char>(text[word.at + k]);
      // value holds the needle's bytes with 0x20 set on letters, and letters marks those bits; a
      // page byte ORed with letters then equals value only where it matches, so 'A' and 'a' both
      // meet 0x61, while other bytes must be equal.
      const std::uint64_t letter = (fold(c) >= 'a' && fold(c) <= 'z') ? 0x20 : 0;
      word.letters |= letter << (8 * k);
      word.value |= static_cast<std::uint64_t>(c | letter) << (8 * k);
    }
  }
  // Texts with the same first three bytes (folded) share a group; the
  // distinct beginnings are dealt out over the eight groups.
  std::map<std::string, std::size_t> group_of;
  for (std::size_t index = 0; index < texts_.size(); ++index) {
    const std::string_view text = texts_[index];
    std::string head;
    // Reads the first kMinLength bytes without a size check, so each needle must be at least that
    // long.
    for (std::size_t k = 0; k < kMinLength; ++k) head.push_back(static_cast<char>(fold(static_cast<unsigned char>(text[k]))));
    // The group number is taken before the head is added: the first distinct head gets group 0,
    // the second 1, the ninth 0 again.
    const auto [entry, added] = group_of.try_emplace(head, group_of.size() % groups_.size());
    const std::size_t group = entry->second;
    groups_[group].push_back(static_cast<std::uint16_t>(index));
    for (std::size_t k = 0; k < kMinLength; ++k) {
      const auto c = static_cast<unsigned char>(text[k]);
      // Letters enter the tables in both cases, other bytes once (twice the same), so upper- and
      // lower-case page text both reach the needle.
      const auto other = static_cast<unsigned char>(c >= 'a' && c <= 'z' ? c - 32 : fold(c));
      for (const unsigned char b : {c, other}) {
        // The two halves are tested apart, so a position can pass with a low half from one needle
        // or case and a high half from another; check_position must confirm.
        low_[k][b & 0x0F] |= static_cast<std::uint8_t>(1u << group);
        high_[k][b >> 4] |= static_cast<std::uint8_t>(1u << group);
      }
    }
  }
}

bool MultiSearch::available() {
#if defined(KORVALO_MULTI_SEARCH_VECTORS)
  return gb18030::vector_bits() >= 256;
#else
  return false;
#endif
}

bool MultiSearch::check_position(const unsigned char* s, std::size_t n, std::size_t at, std::uint8_t groups,
                                 Visitor& visitor) const {
  for (std::size_t group = 0; groups != 0; ++group, groups >>= 1) {
    if ((groups & 1) == 0) continue;
    for (const std::uint16_t index : groups_[group]) {
      const std::string_view text = texts_[index];
      // Needles longer than the rest of the text are skipped, which also keeps the reads below
      // within n.
      if (n - at < text.size()) continue;
      if (text.size() >= 8) {
        const Word& word = words_[index];
        // word.at + 8 never exceeds the needle's length, so these bytes lie inside the span being
        // compared.
        std::uint64_t bytes;
        std::memcpy(&bytes, s + at + word.at, 8);  // little-endian: byte k in bits 8k
        if ((bytes | word.letters) != word.value) continue;
      }
      // A false from found stops the check and, through the scan, the whole search.
      if (equal_folded(s + at, text) && !visitor.found(index, at)) return false;
    }
  }
  return true;
}

#if defined(KORVALO_MULTI_SEARCH_VECTORS)
namespace {

using Halves = std::array<std::array<std::uint8_t, 16>, 3>;

// The blocks of 64 positions from `at` on while a block and the two bytes
// after it fit: byte k of a position narrows the groups that may begin
// there by its low half and by its high half. `check` takes the positions
// where some group remains; false from it ends the scan (and this returns
// false). The tables and the index stay in registers for the whole scan.
template <typename Check>
__attribute__((target("avx512f,avx512bw"))) bool scan_avx512(const unsigned char* s, std::size_t n, std::size_t& at,
                                                              const Halves& low_halves, const Halves& high_halves,
                                                              Check&& check) {
  __m512i low[3], high[3];
  for (int k = 0; k < 3; ++k) {
    // Each 16-entry table is copied into all four 128-bit lanes, since the byte shuffle looks up
    // within its own lane.
    low[k] = _mm512_maskz_broadcast_i32x4(0xFFFF, _mm_loadu_si128(reinterpret_cast<const __m128i*>(low_halves[k].data())));
    high[k] = _mm512_maskz_broadcast_i32x4(0xFFFF, _mm_loadu_si128(reinterpret_cast<const __m128i*>(high_halves[k].data())));
  }
  const __m512i nibble = _mm512_set1_epi8(0x0F);
  alignas(64) std::uint8_t groups_at[64];
  std::size_t i = at;
  // Loads reach s + i + k for k below three, so a block needs 64 + kMinLength - 1 bytes; with n =
  // 100 and at = 0 one block runs and at becomes 64.
  for (; n - i >= 64 + MultiSearch::kMinLength - 1; i += 64) {
    __m512i groups = _mm512_set1_epi8(static_cast<char>(0xFF));
    for (int k = 0; k < 3; ++k) {
      const __m512i bytes = _mm512_loadu_si512(s + i + k);
      const __m512i lows = _mm512_shuffle_epi8(low[k], _mm512_and_si512(bytes, nibble));
      const __m512i highs = _mm512_shuffle_epi8(high[k], _mm512_and_si512(_mm512_srli_epi16(bytes, 4), nibble));
      groups = _mm512_and_si512(groups, _mm512_and_si512(lows, highs));
    }
    std::uint64_t mask = _mm512_test_epi8_mask(groups, groups);
    if (mask == 0) continue;
    _mm512_store_si512(groups_at, groups);
    for (; mask != 0; mask &= mask - 1) {
      const auto bit = static_cast<std::size_t>(__builtin_ctzll(mask));
      if (!check(i + bit, groups_at[bit])) return false;
    }
  }
  // at moves past the scanned blocks only when the scan ran to its end; after a false, search
  // returns at once.
  at = i;
  return true;
}

// The same 32 positions at a time, for processors with AVX2.
template <typename Check>
__attribute__((target("avx2"))) bool scan_avx2(const unsigned char* s, std::size_t n, std::size_t& at,
                                                const Halves& low_halves, const Halves& high_halves, Check&& check) {
  __m256i low[3], high[3];
  for (int k = 0; k < 3; ++k) {
    low[k] = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(low_halves[k].data())));
    high[k] = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(high_halves[k].data())));
  }
  const __m256i nibble = _mm256_set1_epi8(0x0F);
  alignas(32) std::uint8_t groups_at[32];
  std::size_t i = at;
  for (; n - i >= 32 + MultiSearch::kMinLength - 1; i += 32) {
    __m256i groups = _mm256_set1_epi8(static_cast<char>(0xFF));
    for (int k = 0; k < 3; ++k) {
      const __m256i bytes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + i + k));
      const __m256i lows = _mm256_shuffle_epi8(low[k], _mm256_and_si256(bytes, nibble));
      const __m256i highs = _mm256_shuffle_epi8(high[k], _mm256_and_si256(_mm256_srli_epi16(bytes, 4), nibble));
      groups = _mm256_and_si256(groups, _mm256_and_si256(lows, highs));
    }
    // AVX2 has no byte test into a mask: bytes equal to zero are marked and the mask inverted.
    const auto none = static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(groups, _mm256_setzero_si256())));
    std::uint32_t mask = ~none;
    if (mask == 0) continue;
    _mm256_store_si256(reinterpret_cast<__m256i*>(groups_at), groups);
    for (; mask != 0; mask &= mask - 1) {
      const auto bit = static_cast<std::size_t>(__builtin_ctz(mask));
      if (!check(i + bit, groups_at[bit])) return false;
    }
  }
  at = i;
  return true;
}

}  // namespace
#endif

void MultiSearch::search(std::string_view text, std::size_t from, Visitor& visitor) const {
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  if (texts_.empty() || from >= n) return;
  std::size_t at = from;
#if defined(KORVALO_MULTI_SEARCH_VECTORS)
  const auto check = [&](std::size_t position, std::uint8_t groups) {
    return check_position(s, n, position, groups, visitor);
  };
  if (gb18030::vector_bits() >= 512) {
    if (!scan_avx512(s, n, at, low_, high_, check)) return;
  } else if (gb18030::vector_bits() >= 256) {
    if (!scan_avx2(s, n, at, low_, high_, check)) return;
  }
#endif
  // The last positions (all of them without the vector instructions), one
  // by one through the same tables.
  for (; n - at >= kMinLength; ++at) {
    std::uint8_t allowed = 0xFF;
    // For a group-2 needle "abc", the page's "ABC" finds bit 2 in low_[0][0x1] and high_[0][0x4],
    // and likewise for 'B' and 'C', so allowed keeps bit 2 and check_position compares group 2's
    // needles.
    for (std::size_t k = 0; k < kMinLength; ++k) allowed &= low_[k][s[at + k] & 0x0F] & high_[k][s[at + k] >> 4];
    if (allowed != 0 && !check_position(s, n, at, allowed, visitor)) return;
  }
}

}  // namespace korvalo
