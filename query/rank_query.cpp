#include "query/rank_query.h"

#include <algorithm>
#include <memory>
#include <set>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "net/landing_page.h"
#include "query/answer_kind.h"
#include "query/engines/baidu_fetched_page.h"
#include "query/engines/baidu_rank_rule.h"
#include "query/page_fetch.h"
#include "query/result_blocks.h"
#include "query/search_session.h"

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
    page_fetched(result_page);
    return result_page ? AnswerKind::result_page : AnswerKind::failed;
  }
  void page_fetched(bool result_page) const {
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

// Ranks `page` by the rank rule and writes both cells of the row. False when
// the landing link could not be cut out and the query should be made again
// (`may_restart`); the landing cell is then left unwritten.
bool write_by_rank_rule(FetchedPage& page, const QueryInputs& inputs, const RowWriter& row, TaskControl& control,
                        const WebOptions& web, bool may_restart) {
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
    const Text location = landing_location(landing, &control, web);
    row.write(kLandingColumn, location);
  } else if (landing.empty()) {
    // The link could not be cut out: the whole query again, a bounded
    // number of times, since a page that never yields it would repeat
    // this for ever.
    if (may_restart) return false;
    row.write(kLandingColumn, Text());
  } else {
    row.write(kLandingColumn, landing);
  }
  return true;
}

// Where the pages of one keyword's search stand: the places before the
// current page, the results seen so far, and whether another page is worth
// asking. Another page is asked only while the pages so far hold fewer
// results than the depth, the last page added a result not seen before (an
// engine that repeats its last page past the end adds none), and fewer than
// max_pages(depth) pages were asked.
class Paging {
public:
  Paging(int depth, int per_page) : depth_(depth), per_page_(per_page > 0 ? per_page : 10) {}

  // ⌈depth ÷ 10⌉ + 1: pages of ten results cover the depth, one more for
  // an engine whose pages run short.
  static int max_pages(int depth) { return (std::max(depth, 1) + 9) / 10 + 1; }

  int number() const { return number_; }  // the current page, from 1
  int offset() const { return results_; }  // results on the pages before the next one

  // Place `rank` of the current page's `blocks` on the whole list.
  int rank_on_list(const ResultBlocks& blocks, int rank) const {
    return (blocks.numbered ? per_page_ * (number_ - 1) : before_) + rank;
  }

  // Counts the current page's blocks; true when the next page is to be
  // asked, and it becomes the current one.
  bool next(const ResultBlocks& page) {
    bool added = false;
    int last = results_;
    for (const ResultBlock& block : page.blocks) {
      const int rank = rank_on_list(page, block.rank);
      // A result is known by its address and its link together: two results
      // of one host shown alike still differ by their links.
      const bool known = !block.address.empty() || !block.standing_link().empty();
      if (known ? seen_.insert(block.address + '\n' + block.standing_link()).second : rank > results_) added = true;
      last = std::max(last, rank);
    }
    if (!page.numbered) last = before_ + static_cast<int>(page.blocks.size());
    results_ = std::max(results_, last);
    before_ += static_cast<int>(page.blocks.size());
    if (!added || results_ >= depth_ || number_ >= max_pages(depth_)) return false;
    ++number_;
    return true;
  }

private:
  int depth_;
  int per_page_;
  int number_ = 1;
  int before_ = 0;   // blocks on the pages before the current one
  int results_ = 0;  // the last place seen so far
  std::set<std::string> seen_;  // the addresses (else links) of the blocks seen
};

// The pages of one keyword through the run's session.
class SessionSearch {
public:
  SessionSearch(const Text& keyword, const QueryContext& context, TaskControl& control, const RowWriter& row)
      : keyword_(keyword), context_(context), control_(control), row_(row) {}

  const SearchEngine& engine() const { return context_.session->search_engine(); }

  // The answer for page `number` (from 1), `offset` results on the pages
  // before it; a stopped search is failed.
  SearchAnswer page(int number, int offset) const {
    ResultPageAsk ask;
    ask.number = number;
    ask.offset = offset;
    ask.per_page = engine().results_per_page();
    SearchAnswer answer = context_.session->search(keyword_, ask, &control_, context_.web);
    if (control_.is_stopped()) return SearchAnswer{};
    if (context_.on_answer) context_.on_answer(answer);
    row_.page_fetched(answer.kind == AnswerKind::result_page);
    return answer;
  }

  // Resolves a block's redirect link the engine's way; relative links are on
  // the engine.
  LinkResolver resolver() const {
    return [this](std::string_view link) -> std::optional<std::string> {
      if (control_.is_stopped()) return std::nullopt;
      const EngineBase& engine = context_.session->engine();
      std::string address;
      if (link.substr(0, 2) == "//") {
        address = engine.scheme + ":" + std::string(link);
      } else if (link.substr(0, 1) == "/") {
        address = engine.origin() + std::string(link);
      } else {
        address = std::string(link);
      }
      return context_.session->search_engine().resolve_link(address, &control_, context_.web);
    };
  }

  Paging paging() const { return Paging(context_.depth, engine().results_per_page()); }

private:
  const Text& keyword_;
  const QueryContext& context_;
  TaskControl& control_;
  const RowWriter& row_;
};

AnswerKind single_site_classic(const RowWriter& row, const Text& keyword, const QueryContext& context,
                               TaskControl& control) {
  for (int restarts = 0;; ++restarts) {
    if (control.is_stopped()) return AnswerKind::failed;
    const Text address = search_address(keyword, context.engine_host);
    FetchedPage page(fetch_page_bytes(address, true, &control, context.web));
    if (control.is_stopped()) return AnswerKind::failed;
    const AnswerKind kind = row.page_fetched(page);
    if (write_by_rank_rule(page, *context.inputs, row, control, context.web, restarts < kMaxLandingRestarts)) {
      return kind;
    }
  }
}

AnswerKind single_site_session(const RowWriter& row, const Text& keyword, const QueryContext& context,
                               TaskControl& control) {
  const SessionSearch search(keyword, context, control, row);
  const QueryInputs& inputs = *context.inputs;
  for (int restarts = 0;; ++restarts) {
    if (control.is_stopped()) return AnswerKind::failed;
    SearchAnswer answer = search.page(1, 0);
    if (answer.kind != AnswerKind::result_page) return answer.kind;
    if (search.engine().reads_by_first_rule(answer.body)) {
      FetchedPage page(std::move(answer.body));
      if (write_by_rank_rule(page, inputs, row, control, context.web, restarts < kMaxLandingRestarts)) {
        return AnswerKind::result_page;
      }
      continue;
    }

    // The engine's reader, page after page while the site is not found.
    const Text domain = inputs.domain();
    const LinkResolver resolve = search.resolver();
    Paging paging = search.paging();
    for (;;) {
      BlockRanking ranking(search.engine().read_page(answer.body));
      const BlockRanking::SiteRank found = ranking.rank_of(domain, resolve);
      if (control.is_stopped()) return AnswerKind::failed;
      if (found.rank > 0) {
        // The rank shows while the landing page is being resolved.
        row.write(kRankColumn, std::to_string(paging.rank_on_list(ranking.page(), found.rank)));
        if (!inputs.landing_wanted()) {
          row.write(kLandingColumn, kNoLanding);
        } else {
          const std::string landing = ranking.landing(found.block, resolve);
          if (control.is_stopped()) return AnswerKind::failed;
          row.write(kLandingColumn, utf8_to_ansi(landing));
        }
        return AnswerKind::result_page;
      }
      if (!paging.next(ranking.page())) break;
      answer = search.page(paging.number(), paging.offset());
      if (answer.kind != AnswerKind::result_page) return answer.kind;
    }
    row.write(kRankColumn, Text(kNotRanked));
    row.write(kLandingColumn, kNoLanding);
    return AnswerKind::result_page;
  }
}

// The ranks of every site on the pages of the block rule, from `answer` on:
// further pages while a site is unfound. Fills `ranks`; returns the kind of
// the last answer.
AnswerKind multi_site_blocks(SearchAnswer answer, const std::vector<Text>& sites, const SessionSearch& search,
                             TaskControl& control, std::vector<Text>& ranks) {
  const LinkResolver resolve = search.resolver();
  ranks.assign(sites.size(), Text(kNotRanked));
  std::vector<bool> found(sites.size(), false);
  std::size_t unfound = sites.size();
  Paging paging = search.paging();
  for (;;) {
    BlockRanking ranking(search.engine().read_page(answer.body));
    for (std::size_t i = 0; i < sites.size() && !control.is_stopped(); ++i) {
      if (found[i]) continue;
      const BlockRanking::SiteRank at = ranking.rank_of(sites[i], resolve);
      if (at.rank == 0) continue;
      ranks[i] = std::to_string(paging.rank_on_list(ranking.page(), at.rank));
      found[i] = true;
      --unfound;
    }
    if (control.is_stopped()) return AnswerKind::failed;
    if (unfound == 0 || !paging.next(ranking.page())) return AnswerKind::result_page;
    answer = search.page(paging.number(), paging.offset());
    if (answer.kind != AnswerKind::result_page) return answer.kind;
  }
}

}  // namespace

AnswerKind run_single_site_query(int row_number, const Text& keyword, const QueryContext& context,
                                 TaskControl& control) {
  if (context.sink == nullptr || context.inputs == nullptr || row_number < 1) return AnswerKind::failed;
  const RowWriter row(context, control, row_number - 1);
  if (context.session) return single_site_session(row, keyword, context, control);
  return single_site_classic(row, keyword, context, control);
}

AnswerKind run_multi_site_query(int row_number, const Text& keyword, const QueryContext& context,
                                TaskControl& control) {
  if (context.sink == nullptr || row_number < 1) return AnswerKind::failed;
  const RowWriter row(context, control, row_number - 1);
  // The run's site list; kept alive for the whole task.
  const std::shared_ptr<const std::vector<Text>> sites = context.sites;
  if (sites == nullptr || sites->empty() || control.is_stopped()) return AnswerKind::failed;

  std::vector<Text> ranks;
  AnswerKind kind = AnswerKind::failed;
  if (!context.session) {
    const Text address = search_address(keyword, context.engine_host);
    FetchedPage page(fetch_page_bytes(address, false, &control, context.web));
    if (control.is_stopped()) return AnswerKind::failed;
    kind = row.page_fetched(page);
    ranks = page.ranks_of(*sites);
  } else {
    const SessionSearch search(keyword, context, control, row);
    SearchAnswer answer = search.page(1, 0);
    if (answer.kind != AnswerKind::result_page) return answer.kind;
    if (search.engine().reads_by_first_rule(answer.body)) {
      FetchedPage page(std::move(answer.body));
      ranks = page.ranks_of(*sites);
      kind = AnswerKind::result_page;
    } else {
      kind = multi_site_blocks(std::move(answer), *sites, search, control, ranks);
      if (kind != AnswerKind::result_page) return kind;
    }
  }
  for (std::size_t i = 0; i < ranks.size(); ++i) row.write(static_cast<int>(i) + 2, ranks[i]);
  return kind;
}

}  // namespace korvalo
