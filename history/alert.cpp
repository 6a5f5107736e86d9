/*
 * Decides which rank moves are worth an alert and renders them as a UTF-8 JSON webhook body. The
 * body is either a text message listing at most kAlertListedMoves moves plus a count of the rest,
 * or a structured list of every passing move with numeric ranks. move_passes and passing_moves
 * apply the thresholds; alert_message expects the subject's passing list to be filtered already
 * and returns nothing when that list is empty. Keywords, sites and ranks pass through
 * ansi_to_utf8.
 */
#include "history/alert.h"

#include <nlohmann/json.hpp>

#include <charconv>

namespace korvalo {

namespace {

using json = nlohmann::ordered_json;

// A rank cell as JSON: the number, or null for "not ranked".
json rank_value(const Text& cell) {
  // Only a whole number of at least 1 counts as a rank: "12" gives 12, while "12a", "-", "0" or an
  // empty cell give null.
  int rank = 0;
  const auto [end, error] = std::from_chars(cell.data(), cell.data() + cell.size(), rank);
  if (error != std::errc() || end != cell.data() + cell.size() || rank < 1) return nullptr;
  return rank;
}

std::string dumped(const json& value) {
  // Texts come from the program's own conversion to UTF-8; a byte that is
  // not UTF-8 all the same becomes U+FFFD rather than ending the message.
  return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

// "甲 www.example.com 3 → 12（-9，出TOP10）" in UTF-8.
std::string move_line(const RankMove& move, int top) {
  std::string line = ansi_to_utf8(move.keyword) + " " + ansi_to_utf8(move.site) + " " + ansi_to_utf8(move.before) +
                     " → " + ansi_to_utf8(move.after) + "（" + ansi_to_utf8(move_text(move));
  // A move can add a note for entering or leaving the top; with a top of 10, 3 → 12 adds 出TOP10.
  if (enters_top(move, top)) line += "，进TOP" + std::to_string(top);
  if (leaves_top(move, top)) line += "，出TOP" + std::to_string(top);
  return line + "）";
}

std::string text_content(const AlertSubject& s) {
  std::string content = "Korvalo 排名变化：运行 " + std::to_string(s.run) + "（引擎 " + s.search_engine + "）";
  // The comparison run is named only when against is positive.
  if (s.against > 0) content += "，对比运行 " + std::to_string(s.against);
  content += "\n" + ansi_to_utf8(move_counts_text(s.counts));
  // Lines are capped at kAlertListedMoves, and any moves beyond the cap are only counted in the
  // final line.
  const std::size_t listed = std::min(s.passing.size(), kAlertListedMoves);
  for (std::size_t i = 0; i < listed; ++i) content += "\n" + move_line(s.passing[i], s.thresholds.top);
  if (s.passing.size() > listed) content += "\n…另有 " + std::to_string(s.passing.size() - listed) + " 项";
  return content;
}

}  // namespace

bool move_passes(const RankMove& move, const AlertThresholds& thresholds) {
  switch (move.kind) {
    case MoveKind::entered:
    // Entering or leaving the results always passes, whatever the thresholds.
    case MoveKind::gone: return true;
    case MoveKind::up:
    case MoveKind::down: break;
  }
  // The sign is dropped, so a fall of 9 places passes a min_move of 5 just as a rise of 9 does;
  // smaller moves still pass when they cross the top boundary.
  const int places = move.places < 0 ? -move.places : move.places;
  return places >= thresholds.min_move || enters_top(move, thresholds.top) || leaves_top(move, thresholds.top);
}

std::vector<RankMove> passing_moves(const std::vector<RankMove>& moves, const AlertThresholds& thresholds) {
  std::vector<RankMove> out;
  for (const RankMove& move : moves) {
    if (move_passes(move, thresholds)) out.push_back(move);
  }
  return out;
}

std::optional<std::string> alert_message(const AlertSubject& subject, AlertFormat format) {
  // With no passing moves there is no message at all, so nothing is sent.
  if (subject.passing.empty()) return std::nullopt;
  if (format == AlertFormat::text) {
    return dumped(json{{"msgtype", "text"}, {"text", {{"content", text_content(subject)}}}});
  }
  json moves = json::array();
  for (const RankMove& move : subject.passing) {
    moves.push_back({{"keyword", ansi_to_utf8(move.keyword)},
                     {"site", ansi_to_utf8(move.site)},
                     {"before", rank_value(move.before)},
                     {"after", rank_value(move.after)}});
  }
  // The JSON form lists every passing move, not only the capped number the text form shows.
  return dumped(json{{"run", subject.run}, {"engine", subject.search_engine}, {"moves", std::move(moves)}});
}

}  // namespace korvalo
