/*
 * Finds how a run's ranks moved since an earlier run. run_moves takes the earlier run it is given,
 * or else the previous ended run with the same input. It maps that run's answers by keyword and
 * site text and pairs each current answer with the matching one. rank_move turns a pair into a
 * move, and the moves are sorted by size, largest first. The other functions count moves, print
 * them and test whether a move crosses a top-N line.
 */
#include "history/rank_moves.h"

#include "history/rank_change.h"
#include "history/same_input.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <map>
#include <utility>

namespace korvalo {

using namespace change_mark;

namespace {

// An answer of a run with its keyword and site as texts.
struct PlacedAnswer {
  Text keyword;
  Text site;
  Text rank_cell;
};

// The answers of `run` in the order stored, those outside its keyword list or
// sites left out; nothing, with `error` set, when the store fails.
std::optional<std::vector<PlacedAnswer>> placed_answers(HistoryStore& store, const RunSummary& run,
                                                        std::string& error) {
  // `error` must be empty on entry: a non-empty error after each call is read as the store
  // failing.
  const std::vector<Text> keywords = store.keywords_of(run.id, error);
  if (!error.empty()) return std::nullopt;
  const std::vector<RowAnswer> answers = store.answers_of(run.id, error);
  if (!error.empty()) return std::nullopt;
  const auto& sites = run.settings.sites;
  std::vector<PlacedAnswer> placed;
  placed.reserve(answers.size());
  for (const RowAnswer& a : answers) {
    // An answer whose row or site index falls outside the run's keyword or site list has no text
    // to place, so it is dropped.
    if (a.row < 0 || a.row >= static_cast<int>(keywords.size()) || a.site < 0 ||
        a.site >= static_cast<int>(sites.size())) {
      continue;
    }
    // Answers are paired by text, not by index, so two runs whose keyword or site lists are
    // ordered differently still match.
    placed.push_back({keywords[static_cast<std::size_t>(a.row)], sites[static_cast<std::size_t>(a.site)], a.rank_cell});
  }
  return placed;
}

}  // namespace

// Gives nothing when either cell is not a final answer or the ranks are equal. places is was minus
// is: 8 then 3 gives 5 (up), and 3 then 8 gives -5 (down).
std::optional<RankMove> rank_move(const Text& before, const Text& after) {
  const std::optional<int> was = final_rank(before);
  const std::optional<int> is = final_rank(after);
  if (!was || !is || *was == *is) return std::nullopt;
  RankMove move;
  move.before = before;
  move.after = after;
  if (*was == 0) {
    move.kind = MoveKind::entered;
  } else if (*is == 0) {
    move.kind = MoveKind::gone;
  } else {
    move.places = *was - *is;
    move.kind = move.places > 0 ? MoveKind::up : MoveKind::down;
  }
  return move;
}

MoveCounts count_moves(const std::vector<RankMove>& moves) {
  MoveCounts counts;
  for (const RankMove& move : moves) {
    switch (move.kind) {
      case MoveKind::up: ++counts.up; break;
      case MoveKind::down: ++counts.down; break;
      case MoveKind::entered: ++counts.entered; break;
      case MoveKind::gone: ++counts.gone; break;
    }
  }
  return counts;
}

// Each mark is followed by its count, in the order up, down, entered and gone, separated by
// spaces.
Text move_counts_text(const MoveCounts& counts) {
  return Text(kRose) + std::to_string(counts.up) + " " + Text(kFell) + std::to_string(counts.down) + " " +
         Text(kNew) + std::to_string(counts.entered) + " " + Text(kDropped) + std::to_string(counts.gone);
}

Text move_text(const RankMove& move) {
  switch (move.kind) {
    case MoveKind::entered: return Text(kNew);
    case MoveKind::gone: return Text(kDropped);
    case MoveKind::up: return "+" + std::to_string(move.places);
    // A down move's places are already negative, so this prints as "-5"; only an up move needs the
    // explicit "+".
    case MoveKind::down: return std::to_string(move.places);
  }
  return {};
}

// An unranked or non-final cell counts as depth + 1, with depth at least 1: at depth 10, unranked
// to rank 3 gives |11 - 3| = 8.
int move_size(const RankMove& move, int depth) {
  const int beyond = std::max(depth, 1) + 1;
  const auto rank = [beyond](const Text& cell) {
    const std::optional<int> r = final_rank(cell);
    return r && *r > 0 ? *r : beyond;
  };
  return std::abs(rank(move.before) - rank(move.after));
}

// With top 10, 15 then 9 enters and unranked then 4 enters, but 9 then 3 does not; a non-final
// cell on either side never enters.
bool enters_top(const RankMove& move, int top) {
  const std::optional<int> was = final_rank(move.before);
  const std::optional<int> is = final_rank(move.after);
  return was && is && *is >= 1 && *is <= top && (*was == 0 || *was > top);
}

bool leaves_top(const RankMove& move, int top) {
  const std::optional<int> was = final_rank(move.before);
  const std::optional<int> is = final_rank(move.after);
  return was && is && *was >= 1 && *was <= top && (*is == 0 || *is > top);
}

namespace {

std::optional<std::int64_t> previous_run_of(HistoryStore& store, const RunSummary& current, std::string& error) {
  const std::vector<RunSummary> runs = store.runs(error);
  if (!error.empty()) return std::nullopt;
  // Walking from the end, the first match is the last listed run that has a lower id, has ended
  // and has the same input.
  for (auto it = runs.rbegin(); it != runs.rend(); ++it) {
    // A run still being asked (or cut short) is no measure to compare with.
    if (it->id < current.id && !it->ended.empty() && same_run_input(it->settings, current.settings)) return it->id;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::int64_t> previous_run_of(HistoryStore& store, std::int64_t run, std::string& error) {
  const std::optional<RunSummary> current = store.run(run, error);
  if (!current) return std::nullopt;
  return previous_run_of(store, *current, error);
}

std::optional<RunMoves> run_moves(HistoryStore& store, std::int64_t run, std::optional<std::int64_t> against,
                                  std::string& error) {
  const std::optional<RunSummary> current = store.run(run, error);
  if (!current) {
    // A missing run with no store error gets a message, so an empty result is never mistaken for
    // success.
    if (error.empty()) error = "no run " + std::to_string(run);
    return std::nullopt;
  }
  RunMoves result;
  result.run = run;
  if (!against) {
    against = previous_run_of(store, *current, error);
    if (!error.empty()) return std::nullopt;
    // Finding no earlier run is not an error: the result has no `against` and no moves.
    if (!against) return result;
  }
  const std::optional<RunSummary> earlier = store.run(*against, error);
  if (!earlier) {
    if (error.empty()) error = "no run " + std::to_string(*against);
    return std::nullopt;
  }
  result.against = *against;

  // The earlier run's answers by keyword × site text.
  std::map<std::pair<Text, Text>, Text> before;
  {
    // The block frees the earlier run's answer list before the current run's list is read.
    std::optional<std::vector<PlacedAnswer>> answers = placed_answers(store, *earlier, error);
    if (!answers) return std::nullopt;
    for (PlacedAnswer& a : *answers) {
      // emplace keeps the first answer stored when a keyword and site pair appears twice.
      before.emplace(std::make_pair(std::move(a.keyword), std::move(a.site)), std::move(a.rank_cell));
    }
  }
  std::optional<std::vector<PlacedAnswer>> answers = placed_answers(store, *current, error);
  if (!answers) return std::nullopt;
  for (PlacedAnswer& a : *answers) {
    const auto it = before.find({a.keyword, a.site});
    // Only pairs answered in both runs can move.
    if (it == before.end()) continue;
    std::optional<RankMove> move = rank_move(it->second, a.rank_cell);
    if (!move) continue;
    move->keyword = std::move(a.keyword);
    move->site = std::move(a.site);
    move->search_engine = current->settings.search_engine;
    result.moves.push_back(std::move(*move));
  }
  const int depth = current->settings.depth;
  // Biggest moves come first; stable_sort keeps equal-sized moves in the current run's stored
  // answer order.
  std::stable_sort(result.moves.begin(), result.moves.end(), [depth](const RankMove& a, const RankMove& b) {
    return move_size(a, depth) > move_size(b, depth);
  });
  return result;
}

}  // namespace korvalo
