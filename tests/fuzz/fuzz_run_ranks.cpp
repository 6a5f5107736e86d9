// A run's kept ranks read from arbitrary bytes (a damaged history file):
// nothing reads out of bounds, a value that reads comes back the same when
// written again, and the report's tally takes whatever it holds.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "history/rows.h"
#include "history/run_ranks.h"

namespace {

using namespace korvalo;

void check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  check(asked_moment(input) >= 0);
  std::vector<RunRank> read;
  if (!read_run_ranks(input, read)) {
    check(read.empty());
    return 0;
  }
  // Written again from what was read (moments within the 14 digits a stored
  // time gives, in (row, site) order as a run's end writes them).
  bool writable = true;
  RunRanksWriter writer;
  for (std::size_t i = 0; i < read.size(); ++i) {
    const RunRank& r = read[i];
    if (r.asked < 0 || r.asked > 99999999999999 ||
        (i > 0 && (read[i - 1].row > r.row || (read[i - 1].row == r.row && read[i - 1].site >= r.site)))) {
      writable = false;
      break;
    }
    char moment[32];
    std::snprintf(moment, sizeof moment, "%014lld", static_cast<long long>(r.asked));
    writer.add(r.row, r.site, r.rank, moment, r.cell);
  }
  if (writable) {
    const std::string again = writer.take();
    std::vector<RunRank> reread;
    check(read_run_ranks(again, reread));
    check(reread.size() == read.size());
    for (std::size_t i = 0; i < read.size(); ++i) {
      check(reread[i].row == read[i].row && reread[i].site == read[i].site && reread[i].rank == read[i].rank &&
            reread[i].asked == read[i].asked && reread[i].cell == read[i].cell);
    }
  }
  ReportTally tally(10, "2026-01-01", "");
  const std::vector<Text> keywords = {"a", "b", "c"};
  const std::vector<Text> sites = {"x", "y"};
  tally.begin_run(1, &keywords, sites);
  for (const RunRank& r : read) tally.add(r.row, r.site, r.rank, r.asked, r.cell);
  tally.begin_run(2, nullptr, sites);
  for (const RunRank& r : read) tally.add(r.row, r.site, r.rank, r.asked, r.cell);
  check(tally.take().size() <= keywords.size() * sites.size());
  return 0;
}
