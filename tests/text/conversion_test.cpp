/*
 * Checks korvalo's text conversions between UTF-8, UTF-16, GBK/GB18030 and the ANSI code page
 * against ICU's converters, which serve as the reference. The tests cover a round trip of every
 * scalar value, composing a base with a following mark in utf8_to_ansi and utf16_to_gbk,
 * replacement of ill-formed UTF-8, random byte strings, ending at the first NUL, and broken input
 * and unknown code pages. The helpers open an ICU converter per call and convert through
 * fixed-size buffers.
 */
#include <gtest/gtest.h>
#include <unicode/ucnv.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "text/text.h"

namespace korvalo {
namespace {

using namespace std::string_literals;

// ICU's converters, used as they come, are the reference.
struct ConverterCloser {
  void operator()(UConverter* converter) const { ucnv_close(converter); }
};
using Converter = std::unique_ptr<UConverter, ConverterCloser>;

// A failed open is a non-fatal failure naming the converter; the returned pointer is then null.
Converter open_converter(const char* name) {
  UErrorCode status = U_ZERO_ERROR;
  Converter converter(ucnv_open(name, &status));
  EXPECT_TRUE(U_SUCCESS(status)) << name;
  return converter;
}

// Four bytes per UTF-16 unit covers both UTF-8 and GB18030 for every code point, a surrogate pair
// included; the buffer is then trimmed to the length ICU reports.
std::string reference_from_utf16(const char* name, std::u16string_view units) {
  Converter converter = open_converter(name);
  std::string out(units.size() * 4 + 4, '\0');
  UErrorCode status = U_ZERO_ERROR;
  const int32_t length = ucnv_fromUChars(converter.get(), out.data(), static_cast<int32_t>(out.size()), units.data(),
                                         static_cast<int32_t>(units.size()), &status);
  EXPECT_TRUE(U_SUCCESS(status));
  out.resize(static_cast<std::size_t>(length));
  return out;
}

std::u16string reference_to_utf16(const char* name, std::string_view bytes) {
  Converter converter = open_converter(name);
  // Room for one unit per input byte plus a terminating NUL, since a four-byte sequence yields at
  // most two units.
  std::u16string out(bytes.size() + 1, u'\0');
  UErrorCode status = U_ZERO_ERROR;
  const int32_t length = ucnv_toUChars(converter.get(), out.data(), static_cast<int32_t>(out.size()), bytes.data(),
                                       static_cast<int32_t>(bytes.size()), &status);
  EXPECT_TRUE(U_SUCCESS(status));
  out.resize(static_cast<std::size_t>(length));
  return out;
}

// GB18030 bytes of a UTF-8 text, by the reference converter.
std::string gb(std::string_view utf8) { return reference_from_utf16("GB18030", reference_to_utf16("UTF-8", utf8)); }

// Code points above the BMP become a surrogate pair: U+1F600 gives 0xF600, so 0xD800 + 0x3D = D83D
// and 0xDC00 + 0x200 = DE00.
void append_code_point(std::u16string& units, char32_t c) {
  if (c < 0x10000) {
    units.push_back(static_cast<char16_t>(c));
  } else {
    units.push_back(static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10)));
    units.push_back(static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
  }
}

TEST(Conversions, EveryCharacterSurvivesBothWays) {
  // NUL is left out because texts end at their first NUL, and surrogates are skipped because they
  // are not scalar values.
  std::u16string all;           // every scalar value but NUL
  std::u16string spaced;        // the same, each followed by a space, so that none composes
  for (char32_t c = 1; c <= 0x10FFFF; ++c) {
    if (c >= 0xD800 && c <= 0xDFFF) continue;
    append_code_point(all, c);
    append_code_point(spaced, c);
    spaced.push_back(u' ');
  }
  const std::string expected = reference_from_utf16("GB18030", all);
  const std::string text = utf16_to_multibyte(all, kCodePageGbk);
  // Sizes are compared first so a mismatch reports two numbers; EXPECT_TRUE on == keeps megabyte
  // strings out of the failure message.
  ASSERT_EQ(text.size(), expected.size());
  EXPECT_TRUE(text == expected);
  EXPECT_TRUE(utf16_to_multibyte(all) == expected);  // the ANSI code page is GB18030 too

  std::u16string back = multibyte_to_utf16(text, kCodePageGbk);
  ASSERT_FALSE(back.empty());
  // multibyte_to_utf16 appends a terminating NUL, which is removed before comparing.
  EXPECT_EQ(back.back(), u'\0');
  back.pop_back();
  EXPECT_TRUE(back == all);

  // The spaced copy goes through utf8_to_ansi, which composes marks, so each space keeps a mark
  // from joining the character before it.
  const std::string utf8 = reference_from_utf16("UTF-8", spaced);
  const Text spaced_text = utf8_to_ansi(utf8);
  EXPECT_TRUE(spaced_text == reference_from_utf16("GB18030", spaced));
  EXPECT_TRUE(ansi_to_utf8(spaced_text) == utf8);
}

TEST(Conversions, ComposeABaseAndAFollowingMark) {
  struct Case {
    std::string utf8;
    std::string composed;  // UTF-8 of what the text holds afterwards
  };
  const std::vector<Case> cases = {
      {"e\u0301", "\u00E9"},
      {"caf" "e\u0301 ok", "caf\u00E9 ok"},
      {"abcdefghijke\u0301", "abcdefghijk\u00E9"},  // after a long ASCII run
      {"a\u0302\u0301", "\u1EA5"},                  // a composed character composes on
      {"A\u030A", "\u00C5"},
      {"\u1100\u1161", "\uAC00"},                   // Hangul syllable
      {"\u0301e", "\u0301e"},                       // a mark without a base stays
      {"\u0915\u093C", "\u0915\u093C"},             // excluded from composition
      {"\xF0\x9F\x98\x80\u0301", "\xF0\x9F\x98\x80\u0301"},
      {"\u4E2D\u6587", "\u4E2D\u6587"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(utf8_to_ansi(c.utf8), gb(c.composed)) << c.utf8;
    EXPECT_EQ(utf16_to_gbk(utf8_to_utf16(c.utf8)), gb(c.composed)) << c.utf8;
    // Without the composite check the characters stay as they are.
    EXPECT_EQ(utf16_to_multibyte(utf8_to_utf16(c.utf8), kCodePageGbk), gb(c.utf8)) << c.utf8;
  }
  // Pins the exact bytes of the composed result, not only agreement with the reference.
  EXPECT_EQ(utf8_to_ansi("e\u0301"), "\xA8\xA6");
}

TEST(Conversions, IllFormedUtf8BecomesReplacementCharacters) {
  struct Case {
    std::string bytes;
    std::u16string units;
  };
  const std::vector<Case> cases = {
      {"\xC3", u"\uFFFD"},
      {"\xC3(", u"\uFFFD("},
      {"\xE4\xB8", u"\uFFFD"},  // one for the whole broken sequence
      {"\xE4\xB8x", u"\uFFFDx"},
      {"\xF0\x9F\x98", u"\uFFFD"},
      {"\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},  // an encoded surrogate
      {"\xC0\xAF", u"\uFFFD\uFFFD"},            // an overlong form
      {"\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
      {"\x80\xBF", u"\uFFFD\uFFFD"},
      {"\xF5z", u"\uFFFDz"},
      {"a\0b"s, u"a\0b"s},  // a byte sequence keeps its NULs
  };
  for (const Case& c : cases) {
    // Each expectation is checked against ICU as well, so the cases hold the reference's own count
    // of replacement characters.
    EXPECT_EQ(utf8_to_utf16(c.bytes), c.units) << c.bytes;
    EXPECT_EQ(reference_to_utf16("UTF-8", c.bytes), c.units) << c.bytes;
  }
  // The broken tail after x is carried through to the ANSI output as fixed replacement bytes
  // rather than being dropped.
  EXPECT_EQ(utf8_to_ansi("x\xE4\xB8"), "x\x84\x31\xA4\x37");
}

TEST(Conversions, RandomBytesDecodeAsTheReferenceDecodes) {
  // A fixed seed makes every round repeatable.
  std::mt19937 random(20240611);
  const std::string interesting = "\x80\xBF\xC2\xC3\xDF\xE0\xE4\xED\xEF\xF0\xF4\xF5\xFF\xA0\x9F\x8F\x90\x81\x30 a";
  for (int round = 0; round < 3000; ++round) {
    std::string bytes(random() % 12, '\0');
    // Lengths run from 0 to 11; three bytes in four come from a set of lead, continuation and
    // invalid bytes, and the rest are fully random.
    for (char& b : bytes) b = random() % 4 == 0 ? static_cast<char>(random()) : interesting[random() % interesting.size()];
    EXPECT_EQ(utf8_to_utf16(bytes), reference_to_utf16("UTF-8", bytes)) << round;
    EXPECT_EQ(utf8_to_ansi(bytes), utf16_to_gbk(utf8_to_utf16(bytes))) << round;
    const std::u16string decoded = multibyte_to_utf16(bytes, kCodePageGbk);
    // multibyte_to_utf16 stops at the first NUL and appends one, so the reference decodes only the
    // bytes before it.
    EXPECT_EQ(decoded, reference_to_utf16("GB18030", bytes.substr(0, bytes.find('\0'))) + u'\0') << round;
  }
}

TEST(Conversions, TextsEndAtTheirFirstNul) {
  EXPECT_EQ(utf8_to_ansi("ab\0cd"s), "ab");
  EXPECT_EQ(utf8_to_ansi(""), "");
  EXPECT_EQ(utf8_to_ansi("\0x"s), "");
  EXPECT_EQ(utf16_to_gbk(u"ab\0cd"s), "ab");
  EXPECT_EQ(utf16_to_multibyte(u"ab\0cd"s, kCodePageUtf8), "ab");
  EXPECT_EQ(multibyte_to_utf16("ab\0cd"s), u"ab\0"s);
  // Even empty input yields the terminating NUL.
  EXPECT_EQ(multibyte_to_utf16(""), u"\0"s);
  EXPECT_EQ(ansi_to_utf8("\xD6\xD0\0\xD6\xD0"s), "\u4E2D");
}

TEST(Conversions, BrokenInputAndUnknownCodePages) {
  EXPECT_EQ(ansi_to_utf8("ab\xD6"), "ab\uFFFD");          // a lone lead byte at the end
  EXPECT_EQ(ansi_to_utf8("\x81\x30\x81"), "\uFFFD");      // a four-byte code cut short
  EXPECT_EQ(ansi_to_utf8("\x81(\x80"), "\uFFFD(\uFFFD");  // the byte after a broken lead reads afresh
  // Lone surrogates become '?' in GBK output but U+FFFD in UTF-8 output.
  EXPECT_EQ(utf16_to_gbk(u"\xD800x"), "?x");              // lone surrogates
  EXPECT_EQ(utf16_to_gbk(u"x\xDC00"), "x?");
  EXPECT_EQ(utf16_to_multibyte(u"\xD800", kCodePageUtf8), "\uFFFD");
  // An unsupported code page yields empty output in both directions.
  EXPECT_EQ(multibyte_to_utf16("abc", 1252), u"");
  EXPECT_EQ(utf16_to_multibyte(u"abc", 1252), "");
  // Without a code page these bytes are read as UTF-8 and give one character.
  EXPECT_EQ(multibyte_to_utf16("\xE4\xB8\xAD"), u"\u4E2D\0"s);
  EXPECT_EQ(utf16_to_multibyte(u"\u4E2D", kCodePageUtf8), "\u4E2D");
  EXPECT_EQ(utf8_to_ansi("\u20AC\u3000"), "\xA2\xE3\xA1\xA1");
}

}  // namespace
}  // namespace korvalo
