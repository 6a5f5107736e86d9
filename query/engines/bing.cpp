// 必应 (cn.bing.com): the pages are read by bing_page.h. Ten results are
// asked a page, but the engine may send fewer (five, loading the rest by
// script): a later page starts from what was read, `first` being one past
// the results already shown. Title links name their target or lead to the
// click counter, whose target the link itself carries: no block needs a
// request.

#include "query/engines/bing_page.h"
#include "query/engines/engine_list.h"
#include "text/text.h"

namespace korvalo {
namespace {

class Bing final : public SearchEngine {
public:
  std::string_view id() const override { return "bing"; }
  std::string_view name_utf8() const override { return "\xE5\xBF\x85\xE5\xBA\x94"; }  // 必应
  std::string_view home() const override { return "https://cn.bing.com"; }
  int default_depth() const override { return 50; }
  int results_per_page() const override { return 10; }

  // "/search?q=KEYWORD[&first=N]", N = 1 + the results on the pages before.
  std::string search_target(std::string_view keyword, const ResultPageAsk& page) const override {
    return bing_search_url("", ansi_to_utf8(keyword), page.offset > 0 ? page.offset + 1 : 0);
  }

  ResultBlocks read_page(std::string_view page) const override { return read_bing_blocks(page); }

  bool is_verification_location(std::string_view location) const override {
    return classify_bing_answer(302, location, {}) == AnswerKind::verification;
  }

  AnswerKind classify(int http_status, std::string_view location, std::string_view body) const override {
    return classify_bing_answer(http_status, location, body);
  }
};

}  // namespace

const SearchEngine& bing_engine() {
  static const Bing engine;
  return engine;
}

}  // namespace korvalo
