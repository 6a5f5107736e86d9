// Which moves an alert tells, and the two shapes of its message: read back
// as JSON, so that escaping and encoding faults show.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "history/alert.h"
#include "text/text.h"

namespace korvalo {
namespace {

using nlohmann::json;

// Builds a move from two rank strings, which must parse; site and engine are fixed so that only
// the keyword and the ranks vary between cases.
RankMove move(const char* keyword, const char* before, const char* after) {
  std::optional<RankMove> m = rank_move(before, after);
  EXPECT_TRUE(m) << before << " -> " << after;
  m->keyword = utf8_to_ansi(keyword);
  m->site = "www.site.example";
  m->search_engine = "baidu";
  return *m;
}

TEST(Alert, WhichMovesPass) {
  const AlertThresholds defaults;  // 5 places, top 10
  struct Case {
    const char* before;
    const char* after;
    bool passes;
  };
  for (const Case& c : std::vector<Case>{
           {"30", "25", true},   // up 5: at the threshold
           {"30", "26", false},  // up 4, outside the top 10 both times
           {"20", "27", true},   // down 7
           {"12", "9", true},    // up 3, but into the top 10
           {"10", "11", true},   // down 1, out of the top 10
           {"3", "1", false},    // up 2 within the top 10
           {"-", "88", true},    // 新
           {"95", "-", true},    // 出
       }) {
    EXPECT_EQ(move_passes(move("k", c.before, c.after), defaults), c.passes) << c.before << " -> " << c.after;
  }
  // With min_move 50 and top 3, the 7-place drop fails, 4 to 3 passes by entering the top 3, and
  // 60 to 5 passes as a 55-place rise.
  AlertThresholds strict{.min_move = 50, .top = 3};
  EXPECT_FALSE(move_passes(move("k", "20", "27"), strict));
  EXPECT_TRUE(move_passes(move("k", "4", "3"), strict));
  EXPECT_TRUE(move_passes(move("k", "60", "5"), strict));
}

// Counts are taken over every move, but the passing list uses the subject's own default
// thresholds; run 12 is compared against run 11.
AlertSubject subject_of(std::vector<RankMove> moves) {
  AlertSubject s;
  s.run = 12;
  s.against = 11;
  s.search_engine = "baidu";
  s.counts = count_moves(moves);
  s.passing = passing_moves(moves, s.thresholds);
  return s;
}

TEST(Alert, NoMessageWhenNoMovePasses) {
  // Up 1 inside the top 10 and up 2 outside it: neither passes, so both formats must return no
  // message.
  const AlertSubject s = subject_of({move("甲", "3", "2"), move("乙", "40", "38")});
  EXPECT_FALSE(alert_message(s, AlertFormat::text));
  EXPECT_FALSE(alert_message(s, AlertFormat::json));
}

TEST(Alert, TextMessageNamesRunEngineCountsAndTheBiggestMoves) {
  std::vector<RankMove> moves = {move("跌\"引号\\", "2", "19"), move("升", "30", "12"), move("新词", "-", "4"),
                                 move("小", "3", "2")};
  // Twenty-five drops of 20 places all pass, so 28 moves pass in total; only the move of "小", from
  // 3 to 2, fails.
  for (int i = 0; i < 25; ++i) moves.push_back(move(("词" + std::to_string(i)).c_str(), "60", "80"));
  const AlertSubject s = subject_of(moves);
  const std::optional<std::string> message = alert_message(s, AlertFormat::text);
  ASSERT_TRUE(message);
  // Parsing the message as JSON checks that the quote and backslash in the first keyword were
  // escaped and come back unchanged in the content.
  const json parsed = json::parse(*message);
  EXPECT_EQ(parsed.at("msgtype"), "text");
  const std::string content = parsed.at("text").at("content");
  EXPECT_NE(content.find("12"), std::string::npos);
  EXPECT_NE(content.find("11"), std::string::npos);
  EXPECT_NE(content.find("baidu"), std::string::npos);
  // ↑2 counts "升" and "小", since counts include moves that do not pass; ↓26 is "跌" plus the 25
  // drops.
  EXPECT_NE(content.find("↑2 ↓26 新1 出0"), std::string::npos) << content;
  EXPECT_NE(content.find("跌\"引号\\ www.site.example 2 → 19（-17，出TOP10）"), std::string::npos) << content;
  EXPECT_NE(content.find("新词 www.site.example - → 4（新，进TOP10）"), std::string::npos) << content;
  EXPECT_EQ(content.find("小 "), std::string::npos) << "under the thresholds";
  // 28 moves pass; the 20 biggest are listed, the rest counted.
  int lines = 0;
  for (char c : content) lines += c == '\n';
  // Two header lines plus the 20 biggest moves; the remaining 28 - 20 = 8 are only counted.
  EXPECT_EQ(lines, 2 + 20) << content;
  EXPECT_NE(content.find("另有 8 项"), std::string::npos) << content;
}

TEST(Alert, JsonMessageListsEveryPassingMove) {
  // "丁" moves up 1 inside the top 10 and is left out; the other three pass.
  const AlertSubject s = subject_of({move("甲", "2", "19"), move("乙", "-", "4"), move("丙", "7", "-"),
                                     move("丁", "3", "2")});
  const std::optional<std::string> message = alert_message(s, AlertFormat::json);
  ASSERT_TRUE(message);
  // A prefix check at position 0 fixes the key order of run, engine and moves, which the parsed
  // comparison cannot see.
  EXPECT_EQ(message->rfind("{\"run\":12,\"engine\":\"baidu\",\"moves\":[", 0), 0u) << *message;
  const json parsed = json::parse(*message);
  // A rank of "-" is written as null, on either side of the move.
  const json expected = json::parse(R"([
    {"keyword":"甲","site":"www.site.example","before":2,"after":19},
    {"keyword":"乙","site":"www.site.example","before":null,"after":4},
    {"keyword":"丙","site":"www.site.example","before":7,"after":null}])");
  EXPECT_EQ(parsed.at("moves"), expected) << *message;
}

}  // namespace
}  // namespace korvalo
