/*
 * Tells the engine's answers apart by status, redirect target and body bytes. classify_answer
 * tries a missing response, a redirect to the check, the result list and then the check's markers,
 * in that order. asks_for_verification looks for the fixed markers first and only then scans for
 * wappass addresses through sends_to_check.
 */
#include "query/engines/baidu_answers.h"

#include <algorithm>
#include <array>
#include <cctype>

#include "query/engines/baidu_blocks.h"
#include "query/markup_scanner.h"

namespace korvalo {
namespace {

using markup::icontains;
using markup::is_space;
using markup::istarts_with;
using markup::lower;

// The markers of a verification page, in the two codings the engine's pages
// come in.
constexpr std::array<std::string_view, 4> kVerificationMarks = {
    "\xE5\xAE\x89\xE5\x85\xA8\xE9\xAA\x8C\xE8\xAF\x81",              // 安全验证, UTF-8
    "\xE8\xAF\xB7\xE5\xAE\x8C\xE6\x88\x90\xE9\xAA\x8C\xE8\xAF\x81",  // 请完成验证, UTF-8
    "\xB0\xB2\xC8\xAB\xD1\xE9\xD6\xA4",                              // 安全验证, GB18030
    "\xC7\xEB\xCD\xEA\xB3\xC9\xD1\xE9\xD6\xA4",                      // 请完成验证, GB18030
};

// Bytes an address may hold when it is cut out of markup or script: printable ASCII other than
// quotes, angle brackets, parentheses, semicolons and backticks. A blank, a control byte or any
// non-ASCII byte ends it.
bool is_url_byte(char c) {
  return c > ' ' && c != '"' && c != '\'' && c != '<' && c != '>' && c != '(' && c != ')' && c != ';' && c != '`' &&
         static_cast<unsigned char>(c) < 0x80;
}

// A script hands `at` (the start of a quoted address) to `location`:
// `location = '…'`, `location.href = '…'`, `location.replace('…')`.
bool given_to_location(std::string_view body, std::size_t at) {
  // Steps back over one opening quote and blanks to the '=' or '(', then over blanks to the name.
  // The sign must fit the name: `location.href = '…'` and `location.replace('…')` pass, while
  // `location('…')` and `location.replace = '…'` fail.
  std::size_t end = at;
  if (end > 0 && (body[end - 1] == '"' || body[end - 1] == '\'')) --end;
  while (end > 0 && is_space(body[end - 1])) --end;
  if (end == 0) return false;
  const char mark = body[end - 1];
  if (mark != '=' && mark != '(') return false;
  --end;
  while (end > 0 && is_space(body[end - 1])) --end;
  const std::string_view before = body.substr(0, end);
  for (const std::string_view tail : {"location", "location.href", "location.replace", "location.assign"}) {
    if (before.size() >= tail.size() && istarts_with(before.substr(before.size() - tail.size()), tail)) {
      return (mark == '(') == (tail == "location.replace" || tail == "location.assign");
    }
  }
  return false;
}

// The body sends the reader to the check on a wappass host (see
// classify_answer); a link there alone does not.
bool sends_to_check(std::string_view body) {
  for (std::size_t i = 0; i + 8 <= body.size(); ++i) {
    if (lower(body[i]) != 'w' || !istarts_with(body.substr(i), "wappass.")) continue;
    if (i > 0 && (std::isalnum(static_cast<unsigned char>(body[i - 1])) || body[i - 1] == '-' || body[i - 1] == '.')) {
      continue;  // another host that merely holds the word
    }
    std::size_t begin = i;
    while (begin > 0 && is_url_byte(body[begin - 1])) --begin;
    std::size_t end = i;
    while (end < body.size() && is_url_byte(body[end])) ++end;
    const std::string_view address = body.substr(begin, end - begin);
    if (given_to_location(body, begin)) return true;
    const std::size_t path = address.find('/', i - begin);
    if (path == std::string_view::npos) continue;
    // Only the path up to "?" or "#" is searched, so "captcha" in a query string does not count.
    const std::string_view rest = address.substr(path, address.find_first_of("?#", path) - path);
    if (icontains(rest, "captcha") || icontains(rest, "verify")) return true;
  }
  return false;
}

}  // namespace

bool asks_for_verification(std::string_view body) {
  for (const std::string_view mark : kVerificationMarks) {
    if (body.find(mark) != std::string_view::npos) return true;
  }
  return sends_to_check(body);
}

bool is_verification_location(std::string_view location) {
  std::string_view rest = location;
  while (!rest.empty() && is_space(rest.front())) rest.remove_prefix(1);
  std::string_view host;
  const std::size_t scheme_end = rest.find("://");
  bool has_host = false;
  if (scheme_end != std::string_view::npos && scheme_end < rest.find_first_of("/?#")) {
    rest.remove_prefix(scheme_end + 3);
    has_host = true;
  } else if (rest.substr(0, 2) == "//") {
    rest.remove_prefix(2);
    has_host = true;
  }
  if (has_host) {
    const std::size_t host_end = std::min(rest.find_first_of("/?#"), rest.size());
    host = rest.substr(0, host_end);
    if (const std::size_t at = host.rfind('@'); at != std::string_view::npos) host.remove_prefix(at + 1);
    rest.remove_prefix(host_end);
  }
  const std::string_view path = rest.substr(0, rest.find_first_of("?#"));
  return istarts_with(host, "wappass.") || icontains(path, "captcha") || icontains(path, "verify");
}

AnswerKind classify_answer(int http_status, std::string_view location, std::string_view body) {
  if (http_status <= 0) return AnswerKind::failed;
  if (http_status >= 300 && http_status < 400 && is_verification_location(location)) {
    return AnswerKind::verification;
  }
  // The list is looked for before the check's words, so a result page that quotes them stays a
  // result page; the words count at any status.
  if (http_status < 400 && holds_block_list(body)) return AnswerKind::result_page;
  if (asks_for_verification(body)) return AnswerKind::verification;
  return AnswerKind::failed;
}

}  // namespace korvalo
