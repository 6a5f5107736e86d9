#pragma once
// The alert about a run's moves: which moves are worth telling (thresholds)
// and the JSON message that tells them, in the shape group robots take
// (`text`) or as plain data (`json`).

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "history/rank_moves.h"

namespace korvalo {

struct AlertThresholds {
  int min_move = 5;  // an up or down move of at least this many places
  int top = 10;      // any entry into or exit from the top `top` places
};

enum class AlertFormat { text, json };

// Whether `move` is worth an alert: 新 and 出 always are; an up or down move
// of at least `min_move` places, or one into or out of the top `top`.
bool move_passes(const RankMove& move, const AlertThresholds& thresholds);

// The moves of `moves` that pass, in their order (biggest first).
std::vector<RankMove> passing_moves(const std::vector<RankMove>& moves, const AlertThresholds& thresholds);

// How many moves the text message lists.
inline constexpr std::size_t kAlertListedMoves = 20;

struct AlertSubject {
  std::int64_t run = 0;
  std::int64_t against = 0;  // the earlier run compared with
  std::string search_engine;
  MoveCounts counts;              // of every move of the run
  std::vector<RankMove> passing;  // biggest first
  AlertThresholds thresholds;
};

// The message (UTF-8 JSON) about `subject`; nothing when no move passed.
//   text: {"msgtype":"text","text":{"content":"…"}}, the content naming the
//         run, the engine, the counts and the 20 biggest moves
//   json: {"run":12,"engine":"baidu","moves":[{"keyword":…,"site":…,
//         "before":3,"after":null},…]}, null standing for "not ranked"
std::optional<std::string> alert_message(const AlertSubject& subject, AlertFormat format);

}  // namespace korvalo
