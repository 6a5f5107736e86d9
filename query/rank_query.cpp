#include "query/rank_query.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "net/landing_page.h"
#include "query/answer_kind.h"
#include "query/fetched_page.h"
#include "query/page_fetch.h"
#include "query/rank_rule.h"

namespace korvalo {
namespace {

class RowWriter {
public:
  RowWriter(const QueryContext& context, TaskControl& control, int row)
      : sink_(context.sink), control_(control), row_(row) {}
  void write(int column, const Text& text) const {
    control_.run_if_running([&] { sink_->set_cell(row_, column, text); });
  }
  AnswerKind page_fetched(FetchedPage& page) const {
    const bool result_page = page.is_result_page();
    control_.run_if_running([&] { sink_->page_fetched(row_, result_page); });
    return result_page ? AnswerKind::result_page : AnswerKind::failed;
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

AnswerKind run_single_site_query(int row_number, const Text& keyword, const QueryContext& context,
                                 TaskControl& control) {
  if (context.sink == nullptr || context.inputs == nullptr || row_number < 1) return AnswerKind::failed;
  const RowWriter row(context, control, row_number - 1);
  const QueryInputs& inputs = *context.inputs;

  for (int restarts = 0;; ++restarts) {
    if (control.is_stopped()) return AnswerKind::failed;
    const Text address = search_address(keyword, context.engine_host);
    FetchedPage page(fetch_page_bytes(address, true, &control, context.web));
    if (control.is_stopped()) return AnswerKind::failed;
    const AnswerKind kind = row.page_fetched(page);

    // The domain is read twice, as the cut and the presence test each take
    // the box's value of their moment; the cut is only made for a site that
    // is present.
    const Text cut_domain = inputs.domain();
    const Text domain_now = inputs.domain();
    const RankPage& rank_page = page.for_site(cut_domain);
    std::optional<RankPage::Prefix> prefix;
    if (cut_domain == domain_now) {
      prefix = rank_page.ranked_prefix(cut_domain);  // one search serves both
    } else if (page.for_site(domain_now).in_region(domain_now)) {
      prefix = rank_page.cut_prefix(cut_domain);
    }
    Text rank;
    Text landing;
    if (!prefix) {
      rank = Text(kNotRanked);
      landing = kNoLanding;
      row.write(kRankColumn, rank);
    } else {
      rank = std::to_string(prefix->openings);
      // The rank shows while the landing page is being resolved.
      row.write(kRankColumn, rank);
      landing = inputs.landing_wanted() ? rank_page.landing_link(*prefix, rank) : kNoLanding;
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
    return kind;
  }
}

AnswerKind run_multi_site_query(int row_number, const Text& keyword, const QueryContext& context,
                                TaskControl& control) {
  if (context.sink == nullptr || row_number < 1) return AnswerKind::failed;
  const RowWriter row(context, control, row_number - 1);
  // The run's site list; kept alive for the whole task.
  const std::shared_ptr<const std::vector<Text>> sites = context.sites;
  if (sites == nullptr || sites->empty() || control.is_stopped()) return AnswerKind::failed;

  const Text address = search_address(keyword, context.engine_host);
  FetchedPage page(fetch_page_bytes(address, false, &control, context.web));
  if (control.is_stopped()) return AnswerKind::failed;
  const AnswerKind kind = row.page_fetched(page);

  const std::vector<Text> ranks = page.ranks_of(*sites);
  for (std::size_t i = 0; i < ranks.size(); ++i) row.write(static_cast<int>(i) + 2, ranks[i]);
  return kind;
}

}  // namespace korvalo
