#pragma once
// A finished run's ranks in one compact value, kept beside its answers so
// that a report over a year reads one value a run instead of every answer.
//
// The value holds, for each stored answer in (row, site) order, the row, the
// site, the rank (none unless ranked), the moment it was asked (as
// asked_moment() gives it) and the rank cell as shown. It is written when a
// run ends and dropped when a later answer is written into the run; a run
// without one, or with one that cannot be read, is reported from its answers.
//
// The digest of a keyword list tells two runs asked with the same list apart
// from others without reading either list.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "text/text.h"

namespace korvalo {

// The moment an answer was asked as one number that sorts as the stored text
// does: the text's first 14 digits read as YYYYMMDDhhmmss, missing digits as
// 0 ("2026-12-12T18:52:03Z" gives 20261212185203). Its day is the number
// divided by 1,000,000.
std::int64_t asked_moment(std::string_view asked_at);

// One answer as the report reads it.
struct RunRank {
  int row = 0;
  int site = 0;
  std::optional<int> rank;
  std::int64_t asked = 0;  // asked_moment()
  std::string_view cell;   // into the value read
};

// Builds the value from a run's answers, added in (row, site) order.
class RunRanksWriter {
public:
  void add(int row, int site, std::optional<int> rank, std::string_view asked_at, std::string_view rank_cell);
  // The value; the writer starts over.
  std::string take();

private:
  struct Entry {
    int row, site;
    std::int64_t rank;  // 0: none, else the rank + 1
    std::int64_t asked;
    std::uint32_t cell;
  };
  std::vector<Entry> entries_;
  std::unordered_map<std::string, std::uint32_t> cell_index_;
  std::vector<const std::string*> cells_;  // each distinct cell once, first seen first
};

// The answers a value holds, in (row, site) order. False when `value` is not
// one this program wrote (damaged, or from a newer program): `out` is then
// left empty.
bool read_run_ranks(std::string_view value, std::vector<RunRank>& out);

// A digest of a keyword list, in its order (16 bytes).
std::string keyword_list_digest(const std::vector<Text>& keywords);

}  // namespace korvalo
