// Shenma (神马, m.sm.cn), the engine of the UC and Quark phone browsers: the
// page a phone browser gets, read as shenma_page.h says.

#include <array>

#include "query/engines/engine_list.h"
#include "query/engines/shenma_page.h"
#include "query/markup_scanner.h"
#include "query/search_session.h"

namespace korvalo {
namespace {

using namespace markup;

// 安全验证, 验证码, 访问异常, 人机验证: a page that asks for the check.
constexpr std::array<std::string_view, 4> kCheckTexts = {
    "\xE5\xAE\x89\xE5\x85\xA8\xE9\xAA\x8C\xE8\xAF\x81",
    "\xE9\xAA\x8C\xE8\xAF\x81\xE7\xA0\x81",
    "\xE8\xAE\xBF\xE9\x97\xAE\xE5\xBC\x82\xE5\xB8\xB8",
    "\xE4\xBA\xBA\xE6\x9C\xBA\xE9\xAA\x8C\xE8\xAF\x81",
};

bool asks_for_check(std::string_view body) {
  for (const std::string_view text : kCheckTexts) {
    if (body.find(text) != npos) return true;
  }
  return false;
}

class Shenma final : public SearchEngine {
public:
  std::string_view id() const override { return "shenma"; }
  std::string_view name_utf8() const override { return "\xE7\xA5\x9E\xE9\xA9\xAC"; }  // 神马
  std::string_view home() const override { return "https://m.sm.cn"; }
  int default_depth() const override { return 50; }
  int results_per_page() const override { return 10; }
  std::string_view user_agent() const override { return kPhoneBrowserUserAgent; }

  // "/s?q=KEYWORD[&page=N]", N from 2.
  std::string search_target(std::string_view keyword, const ResultPageAsk& page) const override {
    std::string target = "/s?q=" + url_encode(keyword, true, true);
    if (page.number >= 2) target += "&page=" + std::to_string(page.number);
    return target;
  }

  ResultBlocks read_page(std::string_view page) const override { return read_shenma_page(page); }

  // An address whose path (before "?" and "#") holds "punish", "captcha" or
  // "verify", letter case ignored.
  bool is_verification_location(std::string_view location) const override {
    std::string_view rest = trim(location);
    rest = rest.substr(0, rest.find_first_of("?#"));
    const std::string_view bare = without_scheme(rest);
    const std::string_view path = bare.size() == rest.size() ? bare : host_and_path(bare).second;
    return icontains(path, "punish") || icontains(path, "captcha") || icontains(path, "verify");
  }

  // A redirect to the check, or a page without a result block asking for
  // it, is the verification; any other page a result page, one without a
  // block (or saying data-total="0") holding no result.
  AnswerKind classify(int http_status, std::string_view location, std::string_view body) const override {
    if (http_status <= 0) return AnswerKind::failed;
    if (http_status >= 300 && http_status < 400) {
      return is_verification_location(location) ? AnswerKind::verification : AnswerKind::failed;
    }
    if (asks_for_check(body) && !read_shenma_page(body).has_list) return AnswerKind::verification;
    if (http_status >= 400 || trim(body.substr(0, body.find('\0'))).empty()) return AnswerKind::failed;
    return AnswerKind::result_page;
  }
};

}  // namespace

const SearchEngine& shenma_engine() {
  static const Shenma engine;
  return engine;
}

}  // namespace korvalo
