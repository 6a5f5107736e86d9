#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "text/text.h"

namespace korvalo {
namespace {

using namespace std::string_literals;

struct FindCase {
  std::string text;
  std::string sought;
  int start;
  bool ignore_case;
  int expected;
};

TEST(FindText, PositionsFollowTheDoubleByteRule) {
  const std::vector<FindCase> cases = {
      {"abcabc", "c", 1, false, 3},
      {"abcabc", "c", 4, false, 6},
      {"abcabc", "a", 0, false, 1},    // start below 1 searches from the first byte
      {"abcabc", "a", -5, false, 1},
      {"abc", "a", 4, false, -1},      // start past the end
      {"abc", "c", 3, false, 3},
      {"abc", "bcd", 1, false, -1},    // longer than what remains
      {"abc", "", 3, false, 1},        // "" is found at 1 whatever the start
      {"abc", "", 4, false, -1},
      {"", "", 1, false, -1},
      {"", "a", 1, false, -1},
      {"\x81\x41", "A", 1, false, -1},     // 0x41 is the second byte of a character
      {"A\x81\x41", "A", 1, false, 1},
      {"\x81\x41" "A", "A", 1, false, 3},
      {"\x81\x41" "A", "A", 2, false, 2},  // a start inside a character steps from there
      {"\x81\x30\x81\x30" "0", "0", 1, false, 5},  // four-byte character: two steps of two
      {"\xD6\xD0\xCE\xC4", "\xCE\xC4", 1, false, 3},
      {"\xD6\xD0\xCE\xC4", "\xD0\xCE", 1, false, -1},
      {"xabc", "ABC", 1, true, 2},
      {"xabc", "ABC", 1, false, -1},
      {"\xC1\xE1", "\xC1\xC1", 1, true, -1},  // bytes above ASCII are never folded
      {"a.b" "\0" "c"s, "c", 1, false, -1},    // a text ends at its first NUL
      {"ab\xD6", "\xD6", 1, false, 3},         // a lone lead byte at the end
  };
  for (const FindCase& c : cases) {
    EXPECT_EQ(find_text(c.text, c.sought, c.start, c.ignore_case), c.expected)
        << '"' << c.text << "\" \"" << c.sought << "\" from " << c.start;
  }
}

TEST(FindText, StepsOverCharactersOfALongText) {
  // "A" stands as a second byte in every two-byte character before the real one.
  std::string text;
  for (int i = 0; i < 1000; ++i) text += "\x81\x41";
  text += "A";
  EXPECT_EQ(find_text(text, "A"), 2001);
  EXPECT_EQ(find_text(text, "a", 1, true), 2001);
  EXPECT_EQ(find_text(text, "\x41\x81"), -1);
}

// The search as the double-byte rule defines it, one candidate at a time.
int find_step_by_step(std::string_view text, std::string_view sought, int start, bool ignore_case) {
  const auto fold = [&](unsigned char c) { return ignore_case && c >= 'A' && c <= 'Z' ? c + 32 : c; };
  std::size_t i = start < 1 ? 0 : static_cast<std::size_t>(start) - 1;
  if (i >= text.size()) return -1;
  if (sought.empty()) return 1;
  for (; text.size() - i >= sought.size(); i += static_cast<unsigned char>(text[i]) >= 0x80 ? 2 : 1) {
    std::size_t k = 0;
    while (k < sought.size() && fold(static_cast<unsigned char>(text[i + k])) == fold(static_cast<unsigned char>(sought[k]))) ++k;
    if (k == sought.size()) return static_cast<int>(i) + 1;
    if (text.size() - i < 2) break;
  }
  return -1;
}

TEST(FindText, AgreesWithTheStepByStepSearchOnGeneratedTexts) {
  // Texts long enough for the widest vector steps (two blocks of 64), and
  // sought texts whose rare bytes (capitals, 'x', 0x81) move the probes.
  const std::string alphabet = "aAbBxX\x81\xC1\xE1\x30 \"=";
  std::mt19937 random(5);
  for (int round = 0; round < 50000; ++round) {
    std::string text(random() % (round % 4 == 0 ? 300 : 48), 'a');
    for (char& b : text) b = alphabet[random() % alphabet.size()];
    std::string sought(1 + random() % 5, 'a');
    for (char& b : sought) b = alphabet[random() % alphabet.size()];
    const int start = static_cast<int>(random() % (text.size() + 4)) - 2;
    const bool ignore_case = random() % 2 == 0;
    ASSERT_EQ(find_text(text, sought, start, ignore_case), find_step_by_step(text, sought, start, ignore_case))
        << "round " << round << " \"" << text << "\" \"" << sought << "\" from " << start;
  }
}

struct BetweenCase {
  std::string text;
  std::string front;
  std::string back;
  int start;
  bool case_sensitive;
  std::string expected;
};

TEST(TextBetween, CutsBetweenMarkers) {
  const std::string quote_token(kQuoteToken);
  const std::vector<BetweenCase> cases = {
      {"a<b>c</b>d", "<b>", "</b>", 0, false, "c"},
      {"a<b>c</b>d", "<b>", "<b>", 0, false, ""},          // no second front marker
      {"a<b><b>", "<b>", "<b>", 0, false, ""},             // adjacent markers
      {"a<b>c</b>d", "<x>", "</b>", 0, false, ""},         // front missing
      {"a<b>c", "<b>", "</b>", 0, false, ""},              // back missing
      {"a<B>c</B>d", "<b>", "</b>", 0, false, "c"},        // letter case ignored by default
      {"a<B>c</B>d", "<b>", "</b>", 0, true, ""},
      {"<b>1</b><b>2</b>", "<b>", "</b>", 2, false, "2"},  // start skips the first pair
      {"abc;d", "", ";", 0, false, "abc"},                 // empty front: from the start
      {"abc;d", "a", "", 0, false, ""},                    // empty back: nothing
      {"<a id=\"7\">", "id=" + quote_token, quote_token, 0, false, "7"},
      {"x" "\x81<" "<y>", "<", ">", 0, false, "y"},        // '<' after a lead byte is no marker
  };
  for (const BetweenCase& c : cases) {
    EXPECT_EQ(text_between(c.text, c.front, c.back, c.start, c.case_sensitive), c.expected)
        << '"' << c.text << "\" between \"" << c.front << "\" and \"" << c.back << '"';
  }
}

TEST(QuoteToken, StandsForAQuotationMark) {
  const std::string token(kQuoteToken);
  EXPECT_EQ(token, "#\xD2\xFD\xBA\xC5");
  EXPECT_EQ(replace_quote_token("href=" + token + "([^" + token + "]*)" + token), "href=\"([^\"]*)\"");
  EXPECT_EQ(replace_quote_token("#\xD2\xFD"), "#\xD2\xFD");
}

struct EncodeCase {
  std::string text;
  bool keep_plain;
  bool utf8;
  std::string expected;
};

TEST(UrlEncode, EscapesAllButLettersDigitsHyphenAndDot) {
  const std::vector<EncodeCase> cases = {
      {"Ab-9._~ /", true, true, "Ab-9.%5F%7E%20%2F"},
      {"Ab-9._~ /", false, true, "%41%62%2D%39%2E%5F%7E%20%2F"},
      {"\xD6\xD0", true, true, "%E4%B8%AD"},  // 中
      {"\xD6\xD0", true, false, "%D6%D0"},
      {"\x94\x39\xFC\x36", true, true, "%F0%9F%98%80"},  // an emoji survives the way through UTF-8
      {"\t+", true, false, "%09%2B"},
      {"", true, true, ""},
      {"a\0b"s, true, false, "a"},
  };
  for (const EncodeCase& c : cases) {
    EXPECT_EQ(url_encode(c.text, c.keep_plain, c.utf8), c.expected) << '"' << c.text << '"';
  }
}

}  // namespace
}  // namespace korvalo
