#include <gtest/gtest.h>
#include <unicode/ucnv.h>

#include <random>
#include <set>
#include <string>
#include <vector>

#include "text/text.h"
#include "text/gb18030.h"
#include "regex/regex_object.h"

namespace korvalo {
namespace {

using namespace std::string_literals;

// Test texts are written as UTF-8 and handed over as GB18030.
Text gb(std::string_view utf8) { return utf8_to_ansi(utf8); }

const std::string kReplacement = "\x84\x31\xA4\x37";  // U+FFFD

TEST(EscapeLiteral, EscapesTheEngineCharactersWhereCharactersBegin) {
  EXPECT_EQ(escape_literal("\\(){[]?.|+*^$}"), "\\\\\\(\\)\\{\\[\\]\\?\\.\\|\\+\\*\\^\\$}");
  EXPECT_EQ(escape_literal("a-b_c"), "a-b_c");
  // The second bytes of these characters are '\' and '|': part of the character, not escaped.
  EXPECT_EQ(escape_literal("\x81\x5C\x81\x7C"), "\x81\x5C\x81\x7C");
  // A broken lead reads as U+FFFD; the '(' after it is a character of its own.
  EXPECT_EQ(escape_literal("\x81("), kReplacement + "\\(");
  EXPECT_EQ(escape_literal("a\x81"), "a" + kReplacement);
}

struct CountCase {
  std::string text;
  std::string literal;
  bool case_sensitive;
  int expected;
};

TEST(CountOccurrences, CountsWhatTheEngineMatches) {
  const std::string kelvin = gb("\u212A");
  const std::string long_s = gb("\u017F");
  const std::vector<CountCase> cases = {
      {"aXb a.b", "a.b", false, 1},  // the dot is literal
      {"aaaa", "aa", false, 2},      // non-overlapping
      {"aaa", "aa", false, 1},
      {"<div class=\"result c\"><DIV CLASS=\"RESULT c\">", "class=\"result", false, 2},
      {"<div class=\"result c\"><DIV CLASS=\"RESULT c\">", "class=\"result", true, 1},
      {"a}b}", "}", false, 2},
      {"f(x) f(x)", "f(x)", false, 2},
      {"a\\b\\", "\\", false, 2},
      {"$1 ^2 [3] {4} |5| +6* ?", "] {4} |5| +6* ?", false, 1},
      {"", "a", false, 0},
      {"\x81\x41" "A", "a", false, 1},      // the first A is a second byte
      {"\x81\x30\x81\x30" "0", "0", false, 1},  // digits inside a four-byte character
      {"\x81(x(", "(", false, 2},           // a broken lead byte does not take the '('
      {"x\0x"s, "x", false, 1},             // the text ends at its NUL
      {"\x81\x5C\x81\x5C", "\x81\x5C", false, 2},
      {gb("\u4E2D\u6587\u4E2D"), gb("\u4E2D"), false, 2},
      {gb("\u00C4\u00E4\u00C4"), gb("\u00E4"), false, 3},  // letters beyond ASCII fold too
      {gb("\u00C4\u00E4\u00C4"), gb("\u00E4"), true, 1},
      {gb("\uFF21\uFF41"), gb("\uFF41"), false, 2},  // full-width letters
      {"k K " + kelvin, "k", false, 3},              // KELVIN SIGN folds onto k
      {"k K " + kelvin, "k", true, 1},
      {"class " + long_s, "s", false, 3},            // and LONG S onto s
      {"Class", "CLASS", false, 1},
  };
  for (const CountCase& c : cases) {
    EXPECT_EQ(count_occurrences(c.text, c.literal, c.case_sensitive), c.expected)
        << '"' << c.text << "\" \"" << c.literal << '"';
    EXPECT_EQ(count_occurrences_by_expression(c.text, c.literal, c.case_sensitive), c.expected)
        << '"' << c.text << "\" \"" << c.literal << '"';
  }
}

// Pieces the generated texts and literals are made of: letters that fold, the
// engine's special characters, characters whose bytes look like ASCII, and
// broken sequences.
std::vector<std::string> pieces() {
  return {"a",      "A",        "k",        "K",         "s",        "S",        "0",        ".",
          "(",      "\\",       "}",        "\r\n",      " ",        "\"",       "=",        "\x81\x41",
          "\x81\x5C", "\x81\x30\x81\x30", "\x81", "\x80", "\xFF", "\x81\x30", "\x81\x30\x81",
          gb("\u212A"), gb("\u017F"), gb("\u4E2D"), gb("\u00E4"), gb("\u00C4"), gb("\U0001F600"),
          "class=\"result", "CLASS=\"RESULT"};
}

TEST(CountOccurrences, DirectCountEqualsTheEnginesOnGeneratedTexts) {
  const std::vector<std::string> parts = pieces();
  std::mt19937 random(7);
  for (int round = 0; round < 20000; ++round) {
    std::string text;
    for (int k = static_cast<int>(random() % 16); k > 0; --k) text += parts[random() % parts.size()];
    std::string literal;
    for (int k = 1 + static_cast<int>(random() % 3); k > 0; --k) literal += parts[random() % parts.size()];
    if (random() % 2 == 0 && !text.empty()) {
      const std::size_t from = random() % text.size();
      literal = text.substr(from, 1 + random() % 4);  // often a piece of the text itself
    }
    const bool case_sensitive = random() % 2 == 0;
    ASSERT_EQ(count_occurrences(text, literal, case_sensitive),
              count_occurrences_by_expression(text, literal, case_sensitive))
        << "round " << round << " text \"" << text << "\" literal \"" << literal << "\" case "
        << case_sensitive;
  }
}

// The direct count relies on this: folded, the engine takes no character
// beyond ASCII for an ASCII letter but KELVIN SIGN for k and LONG S for s.
TEST(CountOccurrences, OnlyTwoCharactersBeyondAsciiFoldOntoAsciiLetters) {
  std::string everything;
  char bytes[4];
  for (char32_t c = 0x80; c <= 0x10FFFF; ++c) {
    if (c >= 0xD800 && c <= 0xDFFF) continue;
    everything.append(bytes, gb18030::encode(c, bytes));
  }
  // Every letter as a literal branch of one pattern; the two hits are KELVIN
  // SIGN and LONG S (the table above tells which letter each one takes).
  std::string letters = "a";
  for (char letter = 'b'; letter <= 'z'; ++letter) letters += std::string("|") + letter;
  RegexObject any_letter;
  ASSERT_TRUE(any_letter.create(letters, everything));
  ASSERT_EQ(any_letter.match_count(), 2);
  EXPECT_EQ(any_letter.match_text(1), gb("\u017F"));
  EXPECT_EQ(any_letter.match_text(2), gb("\u212A"));
}

// The direct count walks character starts the way the GB18030 decoder reads
// them; the decoder's offsets tell where its characters begin.
TEST(CharacterLength, StepsAsTheDecoderReads) {
  UErrorCode status = U_ZERO_ERROR;
  UConverter* converter = ucnv_open("GB18030", &status);
  ASSERT_TRUE(U_SUCCESS(status));
  const std::string alphabet = "\x80\x81\x82\xFE\xFF\x30\x39\x3A\x40\x7E\x7F\x41\x0A\x28";
  std::mt19937 random(11);
  for (int round = 0; round < 20000; ++round) {
    std::string text(1 + random() % 9, '\0');
    for (char& b : text) b = random() % 5 == 0 ? static_cast<char>(random()) : alphabet[random() % alphabet.size()];
    std::u16string units(text.size() * 2 + 2, u'\0');
    std::vector<int32_t> offsets(units.size());
    UChar* target = units.data();
    const char* source = text.data();
    status = U_ZERO_ERROR;
    ucnv_resetToUnicode(converter);
    ucnv_toUnicode(converter, &target, units.data() + units.size(), &source, text.data() + text.size(),
                   offsets.data(), true, &status);
    ASSERT_TRUE(U_SUCCESS(status));
    std::set<std::size_t> decoder_starts;
    for (UChar* u = units.data(); u < target; ++u) decoder_starts.insert(static_cast<std::size_t>(offsets[u - units.data()]));
    std::set<std::size_t> walked;
    for (std::size_t at = 0; at < text.size(); at += gb18030::character_length(text, at)) walked.insert(at);
    ASSERT_EQ(walked, decoder_starts) << "round " << round;
  }
  ucnv_close(converter);
}

}  // namespace
}  // namespace korvalo
