// Moves between two runs: the kinds, the counts line, the order, and the
// comparison of two runs kept in a real history file.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "history/history.h"
#include "history/rank_moves.h"
#include "text/text.h"

namespace korvalo {
namespace {

// Rank cells hold byte texts in the encoding that ansi_to_utf8 converts from, so the UTF-8
// expectations below are compared only after that conversion.
const Text kBlocked = "\xC0\xB9\xBD\xD8";  // 拦截
const Text kFailed = "\xCA\xA7\xB0\xDC";   // 失败

TEST(RankMoves, KindsAndTexts) {
  struct Case {
    Text before, after;
    bool moved;
    MoveKind kind;
    std::string text;  // UTF-8
  };
  const std::vector<Case> cases = {
      {"3", "1", true, MoveKind::up, "+2"},
      {"2", "9", true, MoveKind::down, "-7"},
      {"-", "4", true, MoveKind::entered, "新"},
      {"4", "-", true, MoveKind::gone, "出"},
      {"5", "5", false, MoveKind::up, ""},
      {"-", "-", false, MoveKind::up, ""},
      {kBlocked, "3", false, MoveKind::up, ""},
      {"3", kFailed, false, MoveKind::up, ""},
      {"", "3", false, MoveKind::up, ""},
  };
  for (const Case& c : cases) {
    const auto move = rank_move(c.before, c.after);
    ASSERT_EQ(move.has_value(), c.moved) << c.before << " -> " << c.after;
    // Kind and text are checked only when a move exists; for the unmoved cases those fields are
    // not read.
    if (!move) continue;
    EXPECT_EQ(move->kind, c.kind);
    EXPECT_EQ(ansi_to_utf8(move_text(*move)), c.text);
  }
}

TEST(RankMoves, TopCrossingsAndCountsLine) {
  const RankMove into = *rank_move("12", "8");
  const RankMove out = *rank_move("10", "-");
  const RankMove inside = *rank_move("9", "2");
  // 12 to 8 crosses into a top of 10, while 9 to 2 starts and ends inside it, so neither crossing
  // holds.
  EXPECT_TRUE(enters_top(into, 10));
  EXPECT_FALSE(leaves_top(into, 10));
  EXPECT_TRUE(leaves_top(out, 10));
  EXPECT_FALSE(enters_top(inside, 10));
  EXPECT_FALSE(leaves_top(inside, 10));
  // A rank that leaves counts as going from 10 to one past the limit of 100, so the size is 101 -
  // 10 = 91.
  EXPECT_EQ(move_size(out, 100), 91);
  // The counts come out as up 2 (12 to 8 and 9 to 2), down 0, new 1 (- to 1) and gone 1 (10 to -).
  const MoveCounts counts = count_moves({into, out, inside, *rank_move("-", "1")});
  EXPECT_EQ(ansi_to_utf8(move_counts_text(counts)), "↑2 ↓0 新1 出1");
}

// Of the five runs stored, only the first shares the last run's engine and site and is finished,
// so it is the one compared against.
TEST(RankMoves, ComparesWithThePreviousFinishedRunOfTheSameInput) {
  const auto dir = std::filesystem::temp_directory_path() / ("korvalo-moves-" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  std::string error;
  auto store = open_sqlite_history((dir / "h.db").string(), error);
  ASSERT_TRUE(store) << error;

  const std::vector<Text> keywords = {"a", "b", "c", "d"};
  const auto add_run = [&](const std::string& engine, const Text& site, const std::vector<Text>& cells,
                           bool finish = true) {
    RunSettings settings;
    settings.sites = {site};
    settings.search_engine = engine;
    const auto id = store->begin_run(settings, keywords, error);
    EXPECT_TRUE(id) << error;
    std::vector<RowAnswer> answers;
    for (int row = 0; row < static_cast<int>(cells.size()); ++row) {
      RowAnswer a;
      a.row = row;
      a.rank_cell = cells[static_cast<std::size_t>(row)];
      // The answer kind is derived from the rank cell itself, so each stored answer stays
      // consistent with its cell.
      a.kind = *answer_record_of(a.rank_cell);
      a.landing = " ";
      a.asked_at = "2026-12-12T00:00:00Z";
      answers.push_back(a);
    }
    EXPECT_TRUE(store->record(*id, answers, error)) << error;
    if (finish) {
      EXPECT_TRUE(store->finish_run(*id, error)) << error;
    }
    return *id;
  };
  const auto first = add_run("baidu", "example.com", {"3", "-", "5", "2"});
  add_run("360", "example.com", {"1", "1", "1", "1"});       // another engine
  add_run("baidu", "other.com", {"1", "1", "1", "1"});       // another site
  // This run is newer than the first but unfinished, so previous_run_of must pass over it.
  add_run("baidu", "example.com", {"9", "9", "9", "9"}, false);  // still being asked
  const auto last = add_run("baidu", "example.com", {"1", "4", kBlocked, "40"});

  EXPECT_EQ(previous_run_of(*store, last, error), first);
  // For the rows, a goes from 3 to 1 (up 2), b from - to 4 (new), c from 5 to a blocked cell (no
  // move), and d from 2 to 40 (down 38), which gives three moves.
  const auto moves = run_moves(*store, last, std::nullopt, error);
  ASSERT_TRUE(moves) << error;
  EXPECT_EQ(moves->against, first);
  ASSERT_EQ(moves->moves.size(), 3u);
  // Biggest first: new at 4 (97 places from beyond 100), down 38, up 2.
  EXPECT_EQ(moves->moves[0].keyword, "b");
  EXPECT_EQ(moves->moves[1].keyword, "d");
  EXPECT_EQ(moves->moves[2].keyword, "a");
  EXPECT_EQ(moves->moves[2].search_engine, "baidu");

  // A run id that was never stored yields no moves.
  EXPECT_FALSE(run_moves(*store, 999, std::nullopt, error));
  store.reset();  // a file still open cannot be removed on Windows
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace korvalo
