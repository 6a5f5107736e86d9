// Baidu (www.baidu.com): the program's first engine. Pages that still carry
// the list start and the region end of old are ranked by the first rule
// (baidu_rank_rule.h); every other result page by the block rule
// (baidu_blocks.h).

#include "net/landing_page.h"
#include "query/engines/baidu_answers.h"
#include "query/engines/baidu_blocks.h"
#include "query/engines/baidu_rank_rule.h"
#include "query/engines/engine_list.h"
#include "query/search_session.h"

namespace korvalo {
namespace {

class Baidu final : public SearchEngine {
public:
  std::string_view id() const override { return "baidu"; }
  std::string_view name_utf8() const override { return "\xE7\x99\xBE\xE5\xBA\xA6"; }  // 百度
  std::string_view home() const override { return kDefaultEngine; }
  int default_depth() const override { return 100; }
  int results_per_page() const override { return kResultsPerPage; }

  // "/s?ie=utf-8&wd=KEYWORD&rn=RN[&pn=OFFSET]": `pn` is the offset of the
  // page's first result.
  std::string search_target(std::string_view keyword, const ResultPageAsk& page) const override {
    std::string target = "/s?ie=utf-8&wd=";
    target += url_encode(keyword, true, true);
    if (page.per_page > 0) target += "&rn=" + std::to_string(page.per_page);
    if (page.offset > 0) target += "&pn=" + std::to_string(page.offset);
    return target;
  }

  // The queries' first address without its "&rn=100": the engine's ordinary
  // first page of results.
  std::string browser_target(std::string_view keyword) const override {
    std::string target = "/s?wd=" + url_encode(keyword, true, true);
    return target;
  }

  ResultBlocks read_page(std::string_view page) const override { return read_result_blocks(page); }

  // The list start with the region end after it, where the first rule looks
  // for them, on the bytes as received.
  bool reads_by_first_rule(std::string_view page) const override {
    page = page.substr(0, page.find('\0'));
    const std::size_t list = page.find(page_marker::kListStart);
    return list != std::string_view::npos &&
           page.find(page_marker::kRegionEndUtf8, list + page_marker::kListStart.size()) != std::string_view::npos;
  }

  bool is_verification_location(std::string_view location) const override {
    return korvalo::is_verification_location(location);
  }

  AnswerKind classify(int http_status, std::string_view location, std::string_view body) const override {
    return classify_answer(http_status, location, body);
  }

  // The engine's links answer with a redirect: its Location.
  std::optional<std::string> resolve_link(std::string_view address, TaskControl* control,
                                          const WebOptions& options) const override {
    Text location = landing_location(address, control, options);
    if (location.empty()) return std::nullopt;
    return location;
  }
};

}  // namespace

const SearchEngine& baidu_engine() {
  static const Baidu engine;
  return engine;
}

}  // namespace korvalo
