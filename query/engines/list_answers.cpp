/*
 * Tells apart the answers of plain-list engines and picks a host out of display text, using
 * substring tests over the raw bytes. location_names_check feeds classify_list_answer, whose tests
 * run in a fixed order; display_host_in passes each word of the text to display_address and keeps
 * the first address it gives.
 */
#include "query/engines/list_answers.h"

#include <array>

#include "query/result_blocks.h"
#include "query/markup_scanner.h"

namespace korvalo {
namespace {

using namespace markup;

// Matched anywhere in the host or path with icontains, so a word buried in a longer name also
// counts.
constexpr std::array<std::string_view, 3> kCheckWords = {"antispider", "captcha", "verify"};

// 验证码, 安全验证, 访问异常 in UTF-8 and GB18030.
constexpr std::array<std::string_view, 6> kCheckTexts = {
    "\xE9\xAA\x8C\xE8\xAF\x81\xE7\xA0\x81",              // 验证码
    "\xE5\xAE\x89\xE5\x85\xA8\xE9\xAA\x8C\xE8\xAF\x81",  // 安全验证
    "\xE8\xAE\xBF\xE9\x97\xAE\xE5\xBC\x82\xE5\xB8\xB8",  // 访问异常
    "\xD1\xE9\xD6\xA4\xC2\xEB",                          // 验证码, GB18030
    "\xB0\xB2\xC8\xAB\xD1\xE9\xD6\xA4",                  // 安全验证, GB18030
    "\xB7\xC3\xCE\xCA\xD2\xEC\xB3\xA3",                  // 访问异常, GB18030
};

bool names_check_word(std::string_view text) {
  for (const std::string_view word : kCheckWords) {
    if (icontains(text, word)) return true;
  }
  return false;
}

}  // namespace

bool location_names_check(std::string_view location) {
  std::string_view rest = trim(location);
  rest = rest.substr(0, rest.find_first_of("?#"));
  const std::string_view bare = without_scheme(rest);
  std::string_view host;
  std::string_view path = bare;
  if (bare.size() != rest.size()) {
    const std::size_t end = std::min(bare.find('/'), bare.size());
    host = bare.substr(0, end);
    if (const std::size_t at = host.rfind('@'); at != npos) host.remove_prefix(at + 1);
    path = bare.substr(end);
  }
  return names_check_word(host) || names_check_word(path);
}

AnswerKind classify_list_answer(int http_status, std::string_view location, std::string_view body, bool has_list,
                                std::initializer_list<std::string_view> zero_results) {
  if (http_status <= 0) return AnswerKind::failed;
  if (http_status >= 300 && http_status < 400 && location_names_check(location)) return AnswerKind::verification;
  if (http_status < 400 && has_list) return AnswerKind::result_page;
  // Order matters: a 3xx whose Location names the check wins over a list in its body; zero-results
  // texts count only for 2xx; check texts count at any status, even 4xx, but only on a page
  // without the list.
  if (http_status < 300) {
    for (const std::string_view text : zero_results) {
      if (body.find(text) != npos) return AnswerKind::result_page;
    }
  }
  if (!has_list) {
    for (const std::string_view text : kCheckTexts) {
      if (body.find(text) != npos) return AnswerKind::verification;
    }
  }
  return AnswerKind::failed;
}

std::string display_host_in(std::string_view text, std::string_view stop) {
  const std::string decoded = decode_entities(text);
  std::string_view rest = decoded;
  while (!rest.empty()) {
    std::size_t start = 0;
    // A no-break space takes two bytes, so start steps by 2 on its lead byte.
    while (start < rest.size() && (is_space(rest[start]) || rest.substr(start, 2) == "\xC2\xA0")) {
      start += rest[start] == '\xC2' ? 2 : 1;
    }
    rest.remove_prefix(start);
    std::size_t end = 0;
    while (end < rest.size() && !is_space(rest[end]) && rest.substr(end, 2) != "\xC2\xA0") ++end;
    std::string_view word = rest.substr(0, end);
    rest.remove_prefix(end);
    if (!stop.empty()) word = word.substr(0, word.find_first_of(stop));
    if (word.empty()) continue;
    std::string address = display_address(word);
    if (!address.empty()) return address;
  }
  return {};
}

}  // namespace korvalo
