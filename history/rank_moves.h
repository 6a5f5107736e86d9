#pragma once
// What moved between two runs of the same input: for every keyword × site
// answered in both, whether its rank rose, fell, newly entered the results
// or left them. 拦截 and 失败 on either side are no move.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "history/history.h"
#include "text/text.h"

namespace korvalo {

enum class MoveKind { up, down, entered, gone };

struct RankMove {
  Text keyword;
  Text site;
  std::string search_engine;
  Text before;  // rank cells as shown: a number or "-"
  Text after;
  MoveKind kind = MoveKind::up;
  int places = 0;  // places gained: +2 for 3 -> 1, -7 for 2 -> 9; 0 for entered and gone
};

struct MoveCounts {
  int up = 0;
  int down = 0;
  int entered = 0;
  int gone = 0;
  bool any() const { return up + down + entered + gone > 0; }
};

// The move from one rank cell to another; nothing when unchanged or when
// either side is not a final answer.
std::optional<RankMove> rank_move(const Text& before, const Text& after);

MoveCounts count_moves(const std::vector<RankMove>& moves);

// "↑12 ↓5 新3 出2" (GB18030), the counts of a run's moves.
Text move_counts_text(const MoveCounts& counts);

// The move as the changes listing writes it: "+2", "-7", "新" or "出" (GB18030).
Text move_text(const RankMove& move);

// How far a move went, for ordering: the places gained or lost; entering or
// leaving counts from just beyond `depth`.
int move_size(const RankMove& move, int depth);

// Whether the move crosses into or out of the top `top` places.
bool enters_top(const RankMove& move, int top);
bool leaves_top(const RankMove& move, int top);

struct RunMoves {
  std::int64_t run = 0;
  std::int64_t against = 0;  // 0: no earlier run of the same input
  std::vector<RankMove> moves;  // biggest first
};

// The previous run of the same input as `run`: the latest earlier finished
// run with the same engine, mode and sites (never one still being asked).
// Nothing when there is none.
std::optional<std::int64_t> previous_run_of(HistoryStore& store, std::int64_t run, std::string& error);

// The moves of `run` against `against` (nothing: its previous run of the
// same input). Nothing, with `error` set, when either run is unknown or the
// store fails; an empty list when there is no earlier run.
std::optional<RunMoves> run_moves(HistoryStore& store, std::int64_t run, std::optional<std::int64_t> against,
                                  std::string& error);

}  // namespace korvalo
