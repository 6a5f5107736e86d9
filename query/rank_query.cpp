#include "query/rank_query.h"

#include <memory>
#include <string>
#include <vector>

#include "net/landing_page.h"
#include "query/page_fetch.h"
#include "query/rank_rule.h"
#include "query/text_gb18030.h"

namespace korvalo {
namespace {

class RowWriter {
public:
  RowWriter(const QueryContext& context, TaskControl& control, int row)
      : sink_(context.sink), control_(control), row_(row) {}
  void write(int column, const Text& text) const {
    control_.run_if_running([&] { sink_->set_cell(row_, column, text); });
  }
  void page_fetched(const Text& page) const {
    // '<' never trails another character's bytes, so a plain byte search is exact.
    const bool result_page = gb18030::find_bytes(page, 0, page_marker::kListStart, false) != Text::npos;
    control_.run_if_running([&] { sink_->page_fetched(row_, result_page); });
  }

private:
  ResultSink* sink_;
  TaskControl& control_;
  int row_;
};

constexpr int kRankColumn = 2;
constexpr int kLandingColumn = 3;
const Text kNoLanding = " ";

}  // namespace

void run_single_site_query(int row_number, const Text& keyword, const QueryContext& context, TaskControl& control) {
  if (context.sink == nullptr || context.inputs == nullptr || row_number < 1) return;
  const RowWriter row(context, control, row_number - 1);
  const QueryInputs& inputs = *context.inputs;

  for (int restarts = 0;; ++restarts) {
    if (control.is_stopped()) return;
    const Text address = search_address(keyword, context.engine_host);
    const Text page = fetch_page_text(address, true, &control, context.web);
    if (control.is_stopped()) return;
    row.page_fetched(page);

    const RankPage rank_page(page);
    const RankPage::Prefix prefix = rank_page.cut_prefix(inputs.domain());
    Text rank = std::to_string(prefix.openings);
    Text landing;
    if (!rank_page.in_region(inputs.domain())) {  // the domain is read again here
      rank = Text(kNotRanked);
      landing = kNoLanding;
      row.write(kRankColumn, rank);
    } else {
      // The rank shows while the landing page is being resolved.
      row.write(kRankColumn, rank);
      landing = inputs.landing_wanted() ? landing_link(prefix.text, rank) : kNoLanding;
    }

    if (rank != kNotRanked && !landing.empty() && inputs.landing_wanted()) {
      const Text location = landing_location(landing, &control, context.web);
      row.write(kLandingColumn, location);
    } else if (landing.empty()) {
      // The link could not be cut out: the whole query again, a bounded
      // number of times, since a page that never yields it would repeat
      // this for ever.
      if (restarts < kMaxLandingRestarts) continue;
      row.write(kLandingColumn, Text());
    } else {
      row.write(kLandingColumn, landing);
    }
    return;
  }
}

void run_multi_site_query(int row_number, const Text& keyword, const QueryContext& context, TaskControl& control) {
  if (context.sink == nullptr || row_number < 1) return;
  const RowWriter row(context, control, row_number - 1);
  // The run's site list; kept alive for the whole task.
  const std::shared_ptr<const std::vector<Text>> sites = context.sites;
  if (sites == nullptr || sites->empty() || control.is_stopped()) return;

  const Text address = search_address(keyword, context.engine_host);
  const Text page = fetch_page_text(address, false, &control, context.web);
  if (control.is_stopped()) return;
  row.page_fetched(page);

  const RankPage rank_page(page);
  for (std::size_t i = 0; i < sites->size(); ++i) {
    row.write(static_cast<int>(i) + 2, rank_page.rank_of((*sites)[i]));
  }
}

}  // namespace korvalo
