#include "run/keyword_list.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "regex/regex_object.h"

namespace korvalo {
namespace {

using namespace std::string_literals;
using Rows = std::vector<Text>;

Rows rows_of(std::string_view box) { return split_lines(clean_keyword_text(box)); }

struct RowsCase {
  std::string box;
  Rows rows;
};

TEST(KeywordList, BoxTextBecomesRows) {
  const std::vector<RowsCase> cases = {
      {"a\r\n\r\n   \r\nb\r\n", {"a", "b"}},
      {"a\r\n\t\r\nb", {"a", "b"}},
      {"\r\n\r\nb", {"", "b"}},       // only the first CR LF goes
      {"  a \r\n b  ", {"a ", " b"}},  // only the ends of the whole text are trimmed
      {"a\r\n\r\n", {"a"}},
      {"\r\n\r\n\r\n", {""}},
      {"a\nb", {"a\nb"}},              // a lone line feed stays inside the keyword
      {"a\r\na", {"a", "a"}},
      {"", {}},
      {"   ", {}},
      {"\ta\xA1\xA1", {"\ta\xA1\xA1"}},  // tabs and full-width spaces stay
      {"\xD6\xD0\r\n\r\n\xCE\xC4", {"\xD6\xD0", "\xCE\xC4"}},
      {"a\r\n \r\n\r\n  b \r\nc", {"a", "  b ", "c"}},
      {"a\r\n\n\r\nb", {"a", "b"}},
      {"a\r\nb\0\r\nc"s, {"a", "b"}},  // the text ends at its NUL
  };
  for (const RowsCase& c : cases) {
    EXPECT_EQ(rows_of(c.box), c.rows) << '"' << c.box << '"';
  }
}

TEST(KeywordList, SplitsAtLineEndsWhereCharactersBegin) {
  const std::vector<RowsCase> cases = {
      {"", {}},
      {"\r\n", {""}},
      {"\r\na", {"", "a"}},
      {"a\r\n\r\nb", {"a", "", "b"}},
      {"a\r\n", {"a"}},
      {"a\r", {"a\r"}},
      {"\x81\r\na", {"\x81\r\na"}},  // the CR is the second byte of a two-byte step
      {"\x81\x30\x81\x30\r\nb", {"\x81\x30\x81\x30", "b"}},
      {"\xD6\xD0\r\n\xD6", {"\xD6\xD0", "\xD6"}},
  };
  for (const RowsCase& c : cases) {
    EXPECT_EQ(split_lines(c.box), c.rows) << '"' << c.box << '"';
  }
}

// The cleaning as the expression engine does its third step.
Text clean_by_expression(std::string_view text) {
  if (text.starts_with("\r\n")) text.remove_prefix(2);
  if (text.ends_with("\r\n")) text.remove_suffix(2);
  RegexObject blank_lines;
  EXPECT_TRUE(blank_lines.create("\\n\\s*\\r", text));
  const Text replaced = blank_lines.replace("");
  const std::size_t first = replaced.find_first_not_of(' ');
  if (first == Text::npos) return {};
  return replaced.substr(first, replaced.find_last_not_of(' ') - first + 1);
}

TEST(KeywordList, CleaningEqualsTheBlankLinePatternOnGeneratedTexts) {
  const std::vector<std::string> parts = {"\r\n", "\r\n", "\n", "\r", " ", "  ", "\t", "\v", "\f",
                                          "a",    "Bc",   "\xD6\xD0", "\xA1\xA1", "\x81\x30\x81\x30"};
  std::mt19937 random(3);
  for (int round = 0; round < 20000; ++round) {
    std::string text;
    for (int k = static_cast<int>(random() % 14); k > 0; --k) text += parts[random() % parts.size()];
    ASSERT_EQ(clean_keyword_text(text), clean_by_expression(text)) << "round " << round << " \"" << text << '"';
  }
}

}  // namespace
}  // namespace korvalo
