/*
 * Compares two rank cells and builds a change mark. final_rank reads a cell as a rank, as 0 for
 * "-", or as nothing, and rank_change turns two such readings into a mark and a count.
 */
#include "history/rank_change.h"

#include <charconv>
#include <optional>

namespace korvalo {

using namespace change_mark;

std::optional<int> final_rank(std::string_view cell) {
  if (cell == "-") return 0;
  int rank = 0;
  const auto [end, error] = std::from_chars(cell.data(), cell.data() + cell.size(), rank);
  if (error != std::errc() || end != cell.data() + cell.size() || rank < 1) return std::nullopt;
  return rank;
}

Text rank_change(std::string_view before, std::string_view now) {
  const std::optional<int> was = final_rank(before);
  const std::optional<int> is = final_rank(now);
  if (!was || !is || *was == *is) return {};
  if (*was == 0) return Text(kNew);
  if (*is == 0) return Text(kDropped);
  // A smaller number is a better rank: 7 then 4 gives the rose mark followed by 3.
  if (*is < *was) return Text(kRose) + std::to_string(*was - *is);
  return Text(kFell) + std::to_string(*is - *was);
}

}  // namespace korvalo
