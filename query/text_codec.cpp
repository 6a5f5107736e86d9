// Conversions between GB18030 texts, UTF-16 and UTF-8.

#include <unicode/normalizer2.h>
#include <unicode/ucnv.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>

#include <cstring>
#include <memory>

#include "query/text.h"

namespace korvalo {
namespace {

std::string_view up_to_nul(std::string_view text) {
  const auto nul = text.find('\0');
  return nul == std::string_view::npos ? text : text.substr(0, nul);
}

// The same cut at the first NUL, for UTF-16 units.
std::u16string_view up_to_nul(std::u16string_view units) {
  const auto nul = units.find(u'\0');
  return nul == std::u16string_view::npos ? units : units.substr(0, nul);
}

// The ANSI, GBK and GB18030 code pages all go through the single GB18030 converter.
bool is_gb18030(int code_page) {
  return code_page == kCodePageAnsi || code_page == kCodePageGbk || code_page == kCodePageGb18030;
}

struct ConverterCloser {
  void operator()(UConverter* converter) const { ucnv_close(converter); }
};

// One GB18030 converter per thread: the converters keep state between calls.
UConverter* gb18030_converter() {
  // Each thread opens its converter on its first call. If opening fails, the pointer stays null
  // and every conversion that uses it returns empty. "?" is set as the substitute for characters
  // the encoder cannot map.
  thread_local std::unique_ptr<UConverter, ConverterCloser> converter = [] {
    UErrorCode status = U_ZERO_ERROR;
    UConverter* opened = ucnv_open("GB18030", &status);
    if (U_FAILURE(status)) return std::unique_ptr<UConverter, ConverterCloser>();
    status = U_ZERO_ERROR;
    ucnv_setSubstChars(opened, "?", 1, &status);
    return std::unique_ptr<UConverter, ConverterCloser>(opened);
  }();
  return converter.get();
}

std::u16string gb18030_to_utf16(std::string_view text) {
  UConverter* converter = gb18030_converter();
  if (converter == nullptr || text.empty()) return {};
  // The reset drops any partial state left on this thread's converter by an earlier call.
  ucnv_resetToUnicode(converter);
  // The buffer holds one unit per input byte plus one. If it proves too small, ucnv_toUChars fails
  // and the result is empty.
  std::u16string out(text.size() + 1, u'\0');
  UErrorCode status = U_ZERO_ERROR;
  const int32_t length = ucnv_toUChars(converter, out.data(), static_cast<int32_t>(out.size()), text.data(),
                                       static_cast<int32_t>(text.size()), &status);
  if (U_FAILURE(status)) return {};
  out.resize(static_cast<std::size_t>(length));
  return out;
}

// A base character followed by a combining mark becomes the precomposed
// character where one exists; lone surrogates stay for the encoder.
std::u16string compose_pairs(std::u16string_view units) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
  std::u16string out;
  out.reserve(units.size());
  // `last_start` marks where the previous character's units begin in `out`, so a composition can
  // overwrite them. `last` is -1 when there is nothing to compose with.
  std::size_t last_start = std::u16string::npos;
  UChar32 last = -1;
  for (std::size_t i = 0; i < units.size();) {
    UChar32 c;
    const std::size_t start = i;
    U16_NEXT(units.data(), i, units.size(), c);
    // If the NFC instance could not be had, `status` stays failed and every unit is copied
    // unchanged.
    if (last >= 0 && U_SUCCESS(status)) {
      // For example, 'e' (U+0065) then U+0301 gives U+00E9. `out` is cut back to last_start,
      // U+00E9 is pushed, and it becomes `last`, so a further mark may compose with it again.
      const UChar32 composed = nfc->composePair(last, c);
      if (composed >= 0) {
        out.resize(last_start);
        if (U_IS_BMP(composed)) {
          out.push_back(static_cast<char16_t>(composed));
        } else {
          out.push_back(U16_LEAD(composed));
          out.push_back(U16_TRAIL(composed));
        }
        last = composed;
        continue;
      }
    }
    last_start = out.size();
    out.append(units.substr(start, i - start));
    // A lone surrogate resets `last`, so nothing ever composes with it.
    last = U_IS_SURROGATE(c) ? -1 : c;
  }
  return out;
}

Text utf16_to_gb18030(std::u16string_view units) {
  UConverter* converter = gb18030_converter();
  if (converter == nullptr || units.empty()) return {};
  ucnv_resetFromUnicode(converter);
  // Four bytes per unit, plus four, covers GB18030's longest sequence. If the conversion fails or
  // overflows, the result is empty.
  Text out(units.size() * 4 + 4, '\0');
  UErrorCode status = U_ZERO_ERROR;
  const int32_t length = ucnv_fromUChars(converter, out.data(), static_cast<int32_t>(out.size()), units.data(),
                                         static_cast<int32_t>(units.size()), &status);
  if (U_FAILURE(status)) return {};
  out.resize(static_cast<std::size_t>(length));
  return out;
}

std::u16string decode_utf8(std::string_view bytes) {
  if (bytes.empty()) return {};
  // UTF-8 never needs more UTF-16 units than it has bytes. Malformed sequences become U+FFFD.
  std::u16string out(bytes.size(), u'\0');
  UErrorCode status = U_ZERO_ERROR;
  int32_t length = 0;
  u_strFromUTF8WithSub(out.data(), static_cast<int32_t>(out.size()), &length, bytes.data(),
                       static_cast<int32_t>(bytes.size()), 0xFFFD, nullptr, &status);
  if (U_FAILURE(status)) return {};
  out.resize(static_cast<std::size_t>(length));
  return out;
}

std::string encode_utf8(std::u16string_view units) {
  if (units.empty()) return {};
  // A BMP unit takes at most 3 UTF-8 bytes, and a surrogate pair of 2 units takes 4, so three
  // bytes per unit suffices.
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

// Only UTF-8 and the GB18030 family are converted; any other code page gives an empty string with
// no terminator. A converted result, even an empty one, ends with a u'\0' that counts in size(),
// so "ab" gives u"ab\0" with size 3.
std::u16string multibyte_to_utf16(std::string_view text, int code_page) {
  text = up_to_nul(text);
  std::u16string out;
  if (code_page == kCodePageUtf8) {
    out = decode_utf8(text);
  } else if (is_gb18030(code_page)) {
    out = gb18030_to_utf16(text);
  } else {
    return {};
  }
  out.push_back(u'\0');
  return out;
}

Text utf16_to_multibyte(std::u16string_view units, int code_page) {
  units = up_to_nul(units);
  if (code_page == kCodePageUtf8) return encode_utf8(units);
  if (is_gb18030(code_page)) return utf16_to_gb18030(units);
  return {};
}

std::u16string utf8_to_utf16(std::string_view bytes) { return decode_utf8(bytes); }

// Composing base-plus-mark pairs first lets a precomposed character be written with its own
// GB18030 code instead of two codes.
Text utf16_to_gbk(std::u16string_view units) { return utf16_to_gb18030(compose_pairs(up_to_nul(units))); }

// The trailing NUL added by multibyte_to_utf16 is removed again by the up_to_nul call in
// utf16_to_multibyte.
std::string ansi_to_utf8(std::string_view text) {
  return utf16_to_multibyte(multibyte_to_utf16(text, kCodePageGbk), kCodePageUtf8);
}

Text utf8_to_ansi(std::string_view bytes) { return utf16_to_gbk(utf8_to_utf16(bytes)); }

// Each occurrence of kQuoteToken, searched left to right without overlap, becomes one '"'. Text
// without the token is copied unchanged.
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
