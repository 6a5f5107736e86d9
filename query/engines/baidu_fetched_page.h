#pragma once
// A result page as it arrived from the engine (UTF-8), ready for the rank
// rule. Sites of ASCII characters are ranked on the received bytes whenever
// the page allows it (see rank_rule.h); any other site, or a page where a
// combining mark composes with an ASCII character, is ranked on the page
// converted to GB18030, made once on first need. Either way the ranks and
// cuts are those of the converted page: converting a whole page costs more
// than ranking it, and most pages never need it.
//
// One thread uses an object; it holds views of its own bytes, so it is
// neither copied nor moved.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "query/engines/baidu_rank_rule.h"
#include "text/text.h"

namespace korvalo {

class FetchedPage {
public:
  // `body`: the response body as received; it is read up to its first NUL.
  explicit FetchedPage(std::string body);
  FetchedPage(const FetchedPage&) = delete;
  FetchedPage& operator=(const FetchedPage&) = delete;

  // The engine's result list is on the page (as opposed to a failed request,
  // an empty body or a verification page).
  bool is_result_page();

  // The page prepared for ranking `site` (a GB18030 text). Prefixes cut from
  // it go back to the same object's landing_link.
  const RankPage& for_site(std::string_view site);

  // RankPage::rank_of of `site`.
  Text rank_of(std::string_view site) { return for_site(site).rank_of(site); }

  // rank_of of every site, in order; the sites that can be ranked on the
  // received bytes are ranked there all at once.
  std::vector<Text> ranks_of(const std::vector<Text>& sites);

private:
  // `site` is ranked on the received bytes.
  bool reads_received(std::string_view site) const;
  const RankPage& converted();

  std::string bytes_;
  std::optional<RankPage> received_;  // on the received bytes, when the page allows it
  Text text_;
  std::optional<RankPage> converted_;
};

}  // namespace korvalo
