/*
 * Tests RegexObject, which compiles a pattern against a subject in create and then answers reads
 * of matches numbered from 1, sub-matches by match and group, byte positions in the GB18030
 * subject, and replace with $ tokens. create's optional flags set case sensitivity, multi-line
 * anchors, whether all matches or only the first are taken, and whether a quotation-mark token is
 * rewritten. A failed create, whether from a bad pattern or a runaway match, leaves an empty
 * object that can be created again. The tests pin down the dialect, positions across characters of
 * each byte length and ill-formed bytes, cutting at a NUL, the replacement syntax, and separate
 * objects used on several threads.
 */
#include "regex/regex_object.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "text/text.h"

namespace korvalo {
namespace {

// Test texts are written as UTF-8 and handed over as GB18030.
Text gb(std::string_view utf8) { return utf8_to_ansi(utf8); }

// Match numbers run from 1 to match_count inclusive.
std::vector<Text> all_matches(const RegexObject& regex) {
  std::vector<Text> texts;
  for (int n = 1; n <= regex.match_count(); ++n) texts.push_back(regex.match_text(n));
  return texts;
}

std::vector<int> all_positions(const RegexObject& regex) {
  std::vector<int> positions;
  for (int n = 1; n <= regex.match_count(); ++n) {
    // Seeded with -99 so that a call that left the position untouched would show in the result.
    int position = -99;
    regex.match_text(n, &position);
    positions.push_back(position);
  }
  return positions;
}

// Before any create, every reader gives an empty answer, and the position is overwritten with -1
// rather than left at 7.
TEST(RegexObject, ReadsNothingBeforeCreate) {
  RegexObject regex;
  int position = 7;
  EXPECT_EQ(regex.pattern(), "");
  EXPECT_EQ(regex.match_count(), 0);
  EXPECT_EQ(regex.sub_match_count(), 0);
  EXPECT_EQ(regex.match_text(1, &position), "");
  EXPECT_EQ(position, -1);
  EXPECT_EQ(regex.replace("x"), "");
}

// On "ac ab" the first match "a" is at byte 0 with its group unset, and the second "ab" is at byte
// 3 with group 1 at byte 4. In the loop below, group 0 is out of range rather than the whole
// match.
TEST(RegexObject, OptionalGroupInEachMatch) {
  RegexObject regex;
  ASSERT_TRUE(regex.create("a(b)?", "ac ab"));
  EXPECT_EQ(regex.match_count(), 2);
  EXPECT_EQ(regex.sub_match_count(), 1);
  EXPECT_EQ(all_matches(regex), (std::vector<Text>{"a", "ab"}));
  int position = 7;
  EXPECT_EQ(regex.sub_match_text(1, 1, &position), "");
  EXPECT_EQ(position, -1);  // the group took no part
  EXPECT_EQ(regex.sub_match_text(2, 1, &position), "b");
  EXPECT_EQ(position, 4);
  // Numbers out of range give "" and no position.
  for (auto [n, group] : {std::pair{0, 1}, {3, 1}, {2, 0}, {2, 2}, {-1, 1}}) {
    position = 7;
    EXPECT_EQ(regex.sub_match_text(n, group, &position), "") << n << "," << group;
    EXPECT_EQ(position, -1);
  }
  EXPECT_EQ(regex.match_text(3, &position), "");
  EXPECT_EQ(position, -1);
}

// A pattern that finds nothing still compiles successfully. sub_match_count reports 0 although the
// pattern has two groups, and replace returns the subject unchanged.
TEST(RegexObject, NoMatchIsSuccessWithEmptyCollection) {
  RegexObject regex;
  ASSERT_TRUE(regex.create("(x)(y)", "abc"));
  EXPECT_EQ(regex.match_count(), 0);
  EXPECT_EQ(regex.sub_match_count(), 0);
  EXPECT_EQ(regex.replace("z"), "abc");
}

struct DialectCase {
  const char* name;
  const char* pattern;  // UTF-8, handed over as GB18030
  const char* subject;
  bool case_sensitive;
  bool multi_line;
  std::vector<const char*> matches;
};

TEST(RegexObject, Dialect) {
  // "x*" on "axb" gives an empty match at 0, "x", then empty matches before "b" and at the end. An
  // empty match may follow a non-empty one at the same place.
  const std::vector<DialectCase> cases = {
      {"case folded by default", "ABC", "abc", false, true, {"abc"}},
      {"case kept on request", "ABC", "abc", true, true, {}},
      {"Greek and full-width letters fold", "αＡ", "ΑａαＡ", false, true, {"Αａ", "αＡ"}},
      {"folding crosses byte lengths", "é", "xÉé", false, true, {"É", "é"}},
      {"\\s is ASCII only", "a\\sb", "a b a\u3000b a\tb", false, true, {"a b", "a\tb"}},
      {"\\d is ASCII only", "\\d+", "12１２3", false, true, {"12", "3"}},
      {"\\w is ASCII only", "\\w+", "ab中文_9", false, true, {"ab", "_9"}},
      {"lazy quantifier", "<.+?>", "<a><b>", false, true, {"<a>", "<b>"}},
      {"look-ahead", "\\d+(?=元)", "5元 6角 7元", false, true, {"5", "7"}},
      {"negative look-ahead", "a(?!b)", "ab ac", false, true, {"a"}},
      {"back reference", "(\\w)\\1", "aabcdd", false, true, {"aa", "dd"}},
      {"back reference folds case", "(a)\\1", "aA", false, true, {"aA"}},
      {"unset group's back reference is empty", "(a)?b\\1", "b", false, true, {"b"}},
      {"[^] is any character", "a[^]b", "a\nb", false, true, {"a\nb"}},
      {"[] matches nothing", "a[]b", "ab", false, true, {}},
      {"\\u escape", "\\u4e2d", "文中", false, true, {"中"}},
      {"\\x escape", "\\x41", "A", true, true, {"A"}},
      {"$ only at the end without multi-line", "a$", "a\na", false, false, {"a"}},
      {"$ not before a final line feed", "a$", "a\n", false, false, {}},
      {"^ only at the start without multi-line", "^a", "a\na", false, false, {"a"}},
      {"^ after LF and CR with multi-line", "^\\w", "a\nb\rc\r\nd", false, true, {"a", "b", "c", "d"}},
      {"$ before CR and LF with multi-line", "\\w$", "a\r\nb\nc\rd", false, true, {"a", "b", "c", "d"}},
      {". stops at line breaks", "a.", "a\na\ra.", false, true, {"a."}},
      {"a lone closing brace is literal", "a}", "a}", false, true, {"a}"}},
      {"empty matches between characters", "x*", "axb", false, true, {"", "x", "", ""}},
      {"Chinese literal", "文", "中文文", false, true, {"文", "文"}},
  };
  for (const auto& c : cases) {
    RegexObject regex;
    // ASSERT ends the whole test at the first case whose pattern fails to compile.
    ASSERT_TRUE(regex.create(gb(c.pattern), gb(c.subject), c.case_sensitive, c.multi_line)) << c.name;
    std::vector<Text> expected;
    for (const char* m : c.matches) expected.push_back(gb(m));
    EXPECT_EQ(all_matches(regex), expected) << c.name;
  }
}

TEST(RegexObject, InvalidPatternsFailQuietly) {
  for (const char* pattern : {"(", "a)", "[a", "*a", "a{2,1}", "\\", "(?<n", "a**"}) {
    RegexObject regex;
    // A good create comes first, so each check shows that the failed create cleared the earlier
    // matches. pattern() still reports the failed text.
    ASSERT_TRUE(regex.create("a", "aaa"));
    EXPECT_FALSE(regex.create(pattern, "aaa")) << pattern;
    EXPECT_EQ(regex.match_count(), 0) << pattern;
    EXPECT_EQ(regex.sub_match_count(), 0) << pattern;
    EXPECT_EQ(regex.match_text(1), "") << pattern;
    EXPECT_EQ(regex.replace("b"), "") << pattern;
    EXPECT_EQ(regex.pattern(), pattern);
  }
}

TEST(RegexObject, PositionsCountGb18030Bytes) {
  // 中 is two bytes, 😀 and É four; a is one.
  const Text subject = gb("中a😀a É文a");
  // The subject is 16 bytes: "a" lands at 2, 2+1+4 = 7, and 2+1+4+1+1+4+2 = 15.
  ASSERT_EQ(subject.size(), 2u + 1 + 4 + 1 + 1 + 4 + 2 + 1);
  RegexObject regex;
  ASSERT_TRUE(regex.create("a", subject));
  EXPECT_EQ(all_positions(regex), (std::vector<int>{2, 7, 15}));

  // The pattern's é matches the subject's É through case folding. The match starts at byte 3, and
  // É at 3+4+1+1 = 9.
  ASSERT_TRUE(regex.create(gb("(😀)a (é)(x)?"), subject));
  ASSERT_EQ(regex.match_count(), 1);
  int position = -99;
  EXPECT_EQ(regex.match_text(1, &position), gb("😀a É"));
  EXPECT_EQ(position, 3);
  EXPECT_EQ(regex.sub_match_text(1, 1, &position), gb("😀"));
  EXPECT_EQ(position, 3);
  EXPECT_EQ(regex.sub_match_text(1, 2, &position), gb("É"));
  EXPECT_EQ(position, 9);
  EXPECT_EQ(regex.sub_match_text(1, 3, &position), "");
  EXPECT_EQ(position, -1);

  // Empty matches step over whole characters, whatever their length.
  ASSERT_TRUE(regex.create("", gb("中😀a")));
  // On a 7-byte subject the empty matches fall at 0, 2, 2+4 = 6 and the end, 7.
  EXPECT_EQ(all_positions(regex), (std::vector<int>{0, 2, 6, 7}));
  // A group that matched the empty text has a position of its own.
  ASSERT_TRUE(regex.create(gb("文()"), subject));
  EXPECT_EQ(regex.sub_match_text(1, 1, &position), "");
  // 文 starts at byte 13 and takes two bytes, so the empty group sits at 15.
  EXPECT_EQ(position, 15);
}

TEST(RegexObject, PositionsHoldAcrossRunsOfEachCharacterLength) {
  // Runs of 1 to 3 characters of each kind followed by one of each kind:
  // ASCII, two bytes (three in UTF-8), four bytes (four, and two for É),
  // ill-formed bytes. Every character matched alone sits where it was put.
  const std::vector<Text> pieces{"a", gb("中"), gb("😀"), gb("É"), "\x80", "\x81 "};
  Text subject;
  std::vector<int> starts;
  // Every ordered pair of pieces is laid out as runs of 1 to 3 of the first piece followed by one
  // of the second. The start of each piece is recorded as it is appended.
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    for (std::size_t j = 0; j < pieces.size(); ++j) {
      for (const std::size_t run : {1u, 2u, 3u}) {
        for (std::size_t k = 0; k < run; ++k) {
          starts.push_back(static_cast<int>(subject.size()));
          subject += pieces[i];
        }
        starts.push_back(static_cast<int>(subject.size()));
        subject += pieces[j];
      }
    }
  }
  // "\x81 " is two characters, the lone lead byte and the space; the
  // pattern leaves the space out.
  RegexObject regex;
  // [^ ] matches any single character but the space, so its positions must equal the recorded
  // starts exactly, one per piece.
  ASSERT_TRUE(regex.create("[^ ]", subject));
  EXPECT_EQ(all_positions(regex), starts);
}

TEST(RegexObject, IllFormedSubjectBytesKeepTheirPlaces) {
  // A stray 0x80, a lead byte whose next byte cannot follow it (the space
  // stays a character of its own), a lone lead byte at the end.
  const Text subject = "\x80" "a" "\x81" " a" "\xD6\xD0" "a" "\x81";
  RegexObject regex;
  ASSERT_TRUE(regex.create("a", subject));
  // Bytes: 0x80 at 0, a at 1, 0x81 at 2, space 3, a at 4, the pair at 5 and 6, a at 7, and the
  // final 0x81 at 8.
  EXPECT_EQ(all_positions(regex), (std::vector<int>{1, 4, 7}));
  ASSERT_TRUE(regex.create("a.", subject));
  // "." takes a lone or stray lead byte as one whole character, and a valid two-byte pair as one.
  EXPECT_EQ(all_matches(regex), (std::vector<Text>{"a\x81", "a\xD6\xD0", "a\x81"}));
  EXPECT_EQ(regex.replace("<$&>"), "\x80<a\x81> <a\xD6\xD0><a\x81>");
}

TEST(RegexObject, TextsEndAtTheirFirstNul) {
  RegexObject regex;
  // The pattern, the subject and, below, the replacement are all cut at their first NUL. This
  // leaves "a" against "a a" with "x".
  ASSERT_TRUE(regex.create(std::string_view("a\0b", 3), std::string_view("a a\0a", 5)));
  EXPECT_EQ(regex.pattern(), "a");
  EXPECT_EQ(regex.match_count(), 2);
  EXPECT_EQ(regex.replace(std::string_view("x\0y", 3)), "x x");
}

struct ReplaceCase {
  const char* pattern;
  const char* subject;
  const char* replacement;
  const char* expected;
};

// $ followed by something that is not a valid token stays literal, as do $0 and a group number
// beyond the count. With one group, $10 falls back to $1 followed by "0", and $01 is group 1, but
// $001 is literal. With ten groups, $10 is group 10.
TEST(RegexObject, ReplacementSyntax) {
  const std::vector<ReplaceCase> cases = {
      {"(\\w)(\\d)", "a1 b2", "$2$1", "1a 2b"},
      {"b", "abc", "[$&]", "a[b]c"},
      {"b", "abc", "[$`]", "a[a]c"},
      {"b", "abc", "[$']", "a[c]c"},
      {"b", "abc", "$$", "a$c"},
      {"b", "abc", "$$1", "a$1c"},
      {"b", "abc", "$", "a$c"},
      {"b", "abc", "$x$", "a$x$c"},
      {"(b)", "abc", "$0", "a$0c"},
      {"(b)", "abc", "$2", "a$2c"},
      {"(b)", "abc", "$10", "ab0c"},   // no group 10: group 1, then a literal 0
      {"(b)", "abc", "$01", "abc"},
      {"(b)", "abc", "$001", "a$001c"},
      {"(b)?c", "ac", "[$1]", "a[]"},   // a group that took no part is empty
      {"(a)(b)(c)(d)(e)(f)(g)(h)(i)(j)", "abcdefghij", "$10$9", "ji"},
      {"中", "中文中", "<$&>", "<中>文<中>"},
      {"(\\d)", "1文2", "$1元", "1元文2元"},
      {"x*", "ab", "-", "-a-b-"},
      {"b", "abc", "", "ac"},
  };
  for (const auto& c : cases) {
    RegexObject regex;
    ASSERT_TRUE(regex.create(gb(c.pattern), gb(c.subject))) << c.pattern;
    EXPECT_EQ(regex.replace(gb(c.replacement)), gb(c.expected)) << c.pattern << " / " << c.replacement;
  }
}

TEST(RegexObject, GlobalOffTakesOnlyTheFirstMatch) {
  RegexObject regex;
  // With the fifth argument false, only the first match is found and replaced.
  ASSERT_TRUE(regex.create("a(\\d)", "a1 a2 a3", false, true, false));
  EXPECT_EQ(regex.match_count(), 1);
  EXPECT_EQ(regex.replace("<$1>"), "<1> a2 a3");
  ASSERT_TRUE(regex.create("a(\\d)", "a1 a2 a3", false, true, true));
  EXPECT_EQ(regex.replace("<$1>"), "<1> <2> <3>");
}

TEST(RegexObject, BlankLinesAreRemovedByTheKeywordPattern) {
  RegexObject regex;
  // Greedy \s* runs over the blank lines and backs off to the last CR. The removed text is "\n\r\n
  // \r", which joins 一's CR to 二's LF. The final CR LF has no CR after it and stays.
  ASSERT_TRUE(regex.create("\n\\s*\r", gb("一\r\n\r\n  \r\n二\r\n")));
  EXPECT_EQ(regex.replace(""), gb("一\r\n二\r\n"));
}

TEST(RegexObject, QuoteTokenStandsForAQuotationMark) {
  const Text pattern = gb("href=#引号([^#引号]*)#引号");
  const Text subject = gb("<a href=\"http://x/\">");
  RegexObject regex;
  // The sixth argument rewrites each token in the stored pattern into a double quotation mark
  // before compiling.
  ASSERT_TRUE(regex.create(pattern, subject, false, true, true, true));
  EXPECT_EQ(regex.pattern(), "href=\"([^\"]*)\"");
  EXPECT_EQ(regex.sub_match_text(1, 1), "http://x/");
  // Without the switch the token is taken as it stands.
  ASSERT_TRUE(regex.create(pattern, subject));
  EXPECT_EQ(regex.pattern(), pattern);
  EXPECT_EQ(regex.match_count(), 0);
}

TEST(RegexObject, RunawayPatternStopsAndFails) {
  RegexObject regex;
  // Nested quantifiers against 40 a's with no anchor match at the end backtrack without bound.
  const Text subject = std::string(40, 'a') + "b";
  EXPECT_FALSE(regex.create("(a+)+$", subject));
  EXPECT_EQ(regex.match_count(), 0);
  EXPECT_EQ(regex.replace(""), "");
  // The object is usable again afterwards.
  ASSERT_TRUE(regex.create("(a+)+b", subject));
  EXPECT_EQ(regex.match_text(1), subject);
}

TEST(RegexObject, DeepBacktrackingOnALongSubjectSucceeds) {
  // Every repetition of the group leaves a backtracking point: more than a
  // small machine stack holds, well within the heap budget.
  std::string subject;
  // The subject is 200001 bytes, and the single match must cover all of it.
  for (int i = 0; i < 100000; ++i) subject += "ab";
  subject += "c";
  RegexObject regex;
  ASSERT_TRUE(regex.create("(?:a|b)*c", subject));
  EXPECT_EQ(regex.match_count(), 1);
  EXPECT_EQ(regex.match_text(1).size(), subject.size());
}

TEST(RegexObject, ObjectsOnSeveralThreadsAtOnce) {
  constexpr int kThreads = 4;
  std::vector<int> failures(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &failures] {
      // The two leading characters take 4 bytes, so the x run starts at byte 4. Doubling it adds
      // t+1 bytes. Each thread owns its own objects and writes only its own slot in `failures`.
      const Text subject = gb("中文" + std::string(t + 1, 'x') + "中");
      for (int round = 0; round < 300; ++round) {
        RegexObject regex;
        int position = -1;
        const bool ok = regex.create("x+", subject) && regex.match_count() == 1 &&
                        regex.match_text(1, &position).size() == static_cast<std::size_t>(t + 1) &&
                        position == 4 && regex.replace("$&$&").size() == subject.size() + t + 1;
        if (!ok) ++failures[t];
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(failures, std::vector<int>(kThreads, 0));
}

}  // namespace
}  // namespace korvalo
