// GB18030 encoding tables, built once from ICU's converter.

#include "query/text_gb18030.h"

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/ucnv.h>
#include <unicode/unorm2.h>

#include <array>
#include <bit>
#include <cstring>
#include <memory>
#include <vector>

namespace korvalo::gb18030 {
namespace {

struct Tables {
  std::array<std::uint32_t, 0x10000> bytes{};  // first byte in the lowest 8 bits
  std::array<std::uint8_t, 0x10000> length{};
  std::array<std::uint64_t, 0x10000 / 64> combines_backward{};
  const icu::Normalizer2* nfc = nullptr;
};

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
  status = U_ZERO_ERROR;
  tables->nfc = icu::Normalizer2::getNFCInstance(status);
  if (U_FAILURE(status)) tables->nfc = nullptr;
  return tables;
}

const Tables& tables() {
  static const std::unique_ptr<Tables> instance = build_tables();
  return *instance;
}

}  // namespace

std::size_t encode(char32_t code_point, char* out) {
  if (code_point < 0x10000) {
    const Tables& t = tables();
    const std::uint32_t packed = t.bytes[code_point];
    std::memcpy(out, &packed, 4);  // the table holds the bytes in memory order on little-endian hosts
    if constexpr (std::endian::native != std::endian::little) {
      for (int k = 0; k < 4; ++k) out[k] = static_cast<char>((packed >> (8 * k)) & 0xFF);
    }
    return t.length[code_point];
  }
  if (code_point > 0x10FFFF) code_point = kReplacement;
  if (code_point < 0x10000) return encode(code_point, out);
  // The supplementary planes follow one linear run of four-byte codes from
  // 90 30 81 30 on.
  std::uint32_t linear = static_cast<std::uint32_t>(code_point - 0x10000);
  out[3] = static_cast<char>(0x30 + linear % 10);
  linear /= 10;
  out[2] = static_cast<char>(0x81 + linear % 126);
  linear /= 126;
  out[1] = static_cast<char>(0x30 + linear % 10);
  out[0] = static_cast<char>(0x90 + linear / 10);
  return 4;
}

bool may_combine_backward(char32_t code_point) {
  if (code_point < 0x300) return false;
  if (code_point < 0x10000) {
    return (tables().combines_backward[code_point / 64] >> (code_point % 64)) & 1;
  }
  return u_getIntPropertyValue(static_cast<UChar32>(code_point), UCHAR_NFC_QUICK_CHECK) == UNORM_MAYBE;
}

std::int32_t compose_pair(char32_t base, char32_t mark) {
  const icu::Normalizer2* nfc = tables().nfc;
  if (nfc == nullptr) return -1;
  return nfc->composePair(static_cast<UChar32>(base), static_cast<UChar32>(mark));
}

}  // namespace korvalo::gb18030
