// Baidu on phones (百度移动, m.baidu.com): its own ranking, read from the page
// a phone browser gets (see baidu_mobile_page.h); its answers are told apart
// as the desktop engine's are.

#include "query/engines/baidu_answers.h"
#include "query/engines/baidu_mobile_page.h"
#include "query/engines/engine_list.h"
#include "query/markup_scanner.h"
#include "query/search_session.h"

namespace korvalo {
namespace {

class BaiduMobile final : public SearchEngine {
public:
  std::string_view id() const override { return "baidu-mobile"; }
  std::string_view name_utf8() const override {
    return "\xE7\x99\xBE\xE5\xBA\xA6\xE7\xA7\xBB\xE5\x8A\xA8";  // 百度移动
  }
  std::string_view home() const override { return "https://m.baidu.com"; }
  int default_depth() const override { return 50; }
  int results_per_page() const override { return 10; }
  std::string_view user_agent() const override { return kPhoneBrowserUserAgent; }

  // "/s?word=KEYWORD[&pn=OFFSET]": ten results a page, `pn` the offset of
  // the page's first one (10, 20, …).
  std::string search_target(std::string_view keyword, const ResultPageAsk& page) const override {
    std::string target = "/s?word=" + url_encode(keyword, true, true);
    if (page.number >= 2) target += "&pn=" + std::to_string(10 * (page.number - 1));
    return target;
  }

  ResultBlocks read_page(std::string_view page) const override { return read_baidu_mobile_page(page); }

  bool is_verification_location(std::string_view location) const override {
    return korvalo::is_verification_location(location);
  }

  // The desktop engine's verification (a redirect to its check, a page
  // asking for it, an empty page failing); any other page is a result page,
  // one without a block holding no result.
  AnswerKind classify(int http_status, std::string_view location, std::string_view body) const override {
    if (http_status <= 0) return AnswerKind::failed;
    if (http_status >= 300 && http_status < 400) {
      return is_verification_location(location) ? AnswerKind::verification : AnswerKind::failed;
    }
    // The page is read first: the check's words are looked for (a pass over
    // every byte) only on a page without results.
    if (read_baidu_mobile_page(body).blocks.empty() && asks_for_verification(body)) return AnswerKind::verification;
    if (http_status >= 400 || markup::trim(body.substr(0, body.find('\0'))).empty()) return AnswerKind::failed;
    return AnswerKind::result_page;
  }
};

}  // namespace

const SearchEngine& baidu_mobile_engine() {
  static const BaiduMobile engine;
  return engine;
}

}  // namespace korvalo
