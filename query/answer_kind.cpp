#include "query/answer_kind.h"

#include <algorithm>
#include <array>

namespace korvalo {
namespace {

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

bool starts_with_nocase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (lower(text[i]) != lower(prefix[i])) return false;
  }
  return true;
}

bool contains_nocase(std::string_view text, std::string_view sought) {
  for (std::size_t i = 0; i + sought.size() <= text.size(); ++i) {
    if (starts_with_nocase(text.substr(i), sought)) return true;
  }
  return false;
}

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f'; }

// The markers of a verification page, in the two codings the engine's pages
// come in.
constexpr std::array<std::string_view, 4> kVerificationMarks = {
    "\xE5\xAE\x89\xE5\x85\xA8\xE9\xAA\x8C\xE8\xAF\x81",              // 安全验证, UTF-8
    "\xE8\xAF\xB7\xE5\xAE\x8C\xE6\x88\x90\xE9\xAA\x8C\xE8\xAF\x81",  // 请完成验证, UTF-8
    "\xB0\xB2\xC8\xAB\xD1\xE9\xD6\xA4",                              // 安全验证, GB18030
    "\xC7\xEB\xCD\xEA\xB3\xC9\xD1\xE9\xD6\xA4",                      // 请完成验证, GB18030
};

bool asks_for_verification(std::string_view body) {
  for (const std::string_view mark : kVerificationMarks) {
    if (body.find(mark) != std::string_view::npos) return true;
  }
  return contains_nocase(body, "wappass");
}

}  // namespace

bool holds_result_list(std::string_view body) {
  // An attribute id="content_left" (quoted either way or not at all, blanks
  // around "=" allowed) inside a <div start tag, wherever it stands among the
  // tag's attributes.
  static constexpr std::string_view kName = "content_left";
  // The last "<" or ">" before the attribute tells which tag it stands in.
  // Hits come in page order, so each search for it goes back only as far as
  // the one before: the whole check reads the page a bounded number of times.
  std::size_t searched_from = 0;
  std::size_t last_mark = std::string_view::npos;
  for (std::size_t found = body.find(kName); found != std::string_view::npos;
       found = body.find(kName, found + 1)) {
    const std::size_t after = found + kName.size();
    std::size_t at = found;
    if (at > 0 && (body[at - 1] == '"' || body[at - 1] == '\'')) {
      const char quote = body[--at];
      if (after >= body.size() || body[after] != quote) continue;
    } else if (after < body.size() && !is_blank(body[after]) && body[after] != '>' && body[after] != '/') {
      continue;
    }
    while (at > 0 && is_blank(body[at - 1])) --at;
    if (at == 0 || body[at - 1] != '=') continue;
    --at;
    while (at > 0 && is_blank(body[at - 1])) --at;
    if (at < 3 || !starts_with_nocase(body.substr(at - 2, 2), "id") || !is_blank(body[at - 3])) continue;
    const std::size_t name_at = at - 2;
    for (std::size_t i = name_at; i > searched_from; --i) {
      if (body[i - 1] == '<' || body[i - 1] == '>') {
        last_mark = i - 1;
        break;
      }
    }
    searched_from = name_at;
    if (last_mark == std::string_view::npos || body[last_mark] != '<') continue;
    const std::size_t open = last_mark;
    if (starts_with_nocase(body.substr(open), "<div") && is_blank(body[open + 4])) return true;
  }
  return false;
}

bool is_verification_location(std::string_view location) {
  std::string_view rest = location;
  while (!rest.empty() && is_blank(rest.front())) rest.remove_prefix(1);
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
  return starts_with_nocase(host, "wappass.") || contains_nocase(path, "captcha") || contains_nocase(path, "verify");
}

AnswerKind classify_answer(int http_status, std::string_view location, std::string_view body) {
  if (http_status <= 0) return AnswerKind::failed;
  if (http_status >= 300 && http_status < 400 && is_verification_location(location)) {
    return AnswerKind::verification;
  }
  if (http_status < 400 && holds_result_list(body)) return AnswerKind::result_page;
  if (asks_for_verification(body)) return AnswerKind::verification;
  return AnswerKind::failed;
}

Text answer_kind_text(AnswerKind kind) {
  switch (kind) {
    case AnswerKind::verification:
      return Text(answer_text::kBlocked);
    case AnswerKind::failed:
      return Text(answer_text::kFailed);
    case AnswerKind::result_page:
      break;
  }
  return {};
}

}  // namespace korvalo
