#include "query/engines/bing_page.h"

#include <optional>
#include <string>
#include <utility>

#include "query/engines/list_answers.h"
#include "query/markup_scanner.h"
#include "text/text.h"

namespace korvalo {
namespace {

using namespace markup;

// Where the engine's own relative links lead.
constexpr std::string_view kEngineOrigin = "https://cn.bing.com";

// Base64 in either alphabet ("-_" or "+/"), '=' padding optional. A blank
// stands for '+': that is how a '+' of a query reads once decoded.
std::optional<std::string> base64_decode(std::string_view text) {
  while (!text.empty() && text.back() == '=') text.remove_suffix(1);
  if (text.size() % 4 == 1) return std::nullopt;
  std::string out;
  out.reserve(text.size() * 3 / 4);
  unsigned bits = 0;
  int held = 0;
  for (char c : text) {
    int value = -1;
    if (c >= 'A' && c <= 'Z') value = c - 'A';
    else if (c >= 'a' && c <= 'z') value = c - 'a' + 26;
    else if (is_digit(c)) value = c - '0' + 52;
    else if (c == '-' || c == '+' || c == ' ') value = 62;
    else if (c == '_' || c == '/') value = 63;
    if (value < 0) return std::nullopt;
    bits = ((bits << 6) | static_cast<unsigned>(value)) & 0xFFFFFF;
    held += 6;
    if (held >= 8) {
      held -= 8;
      out += static_cast<char>((bits >> held) & 0xFF);
    }
  }
  return out;
}

// The click counter's address: `/ck/a` on a host of the engine, or relative.
bool is_click_counter(std::string_view link) {
  const bool relative = link.substr(0, 1) == "/" && link.substr(0, 2) != "//";
  if (!relative && !is_web_address(link) && link.substr(0, 2) != "//") return false;
  std::string_view rest = relative ? link : without_scheme(link);
  std::string_view host;
  if (!relative) {
    host = rest.substr(0, rest.find_first_of("/?#"));
    rest.remove_prefix(host.size());
    if (const std::size_t at = host.rfind('@'); at != npos) host.remove_prefix(at + 1);
    host = host.substr(0, host.find(':'));
  }
  if (rest.substr(0, rest.find_first_of("?#")) != "/ck/a") return false;
  return relative || iequals(host, "bing.com") ||
         (host.size() > 9 && iequals(host.substr(host.size() - 9), ".bing.com"));
}

// The address a title link names: itself when absolute, the engine's own
// page when relative; "" for anything else (a script, a fragment, a mail).
std::string link_address(std::string_view link) {
  if (link.empty() || link.front() == '#') return {};
  if (is_web_address(link)) return std::string(link);
  if (link.substr(0, 2) == "//") return "https:" + std::string(link);
  if (link.front() == '/') return std::string(kEngineOrigin) + std::string(link);
  const std::size_t colon = link.find(':');
  if (colon != npos && colon < link.find_first_of("/?#")) return {};  // another scheme
  return std::string(kEngineOrigin) + "/" + std::string(link);
}

// The address in a display text: a breadcrumb "https://host › a › b" gives
// "https://host"; an address cut with "…" or "..." gives what stands before.
std::string cite_address(std::string_view text) {
  std::string decoded = decode_entities(text);
  const std::size_t crumb = decoded.find("\xE2\x80\xBA");  // ›
  if (crumb != npos) decoded.resize(crumb);
  return display_address(decoded);
}

// Steps `scanner` past the start tag of the result list; false when the page
// holds none.
bool enter_list(Scanner& scanner) {
  return scanner.enter([](const Scanner& at) { return iequals(at.name(), "ol") && at.attribute("id") == "b_results"; });
}

// The `li` child being read, until its end.
struct OpenBlock {
  ResultBlock block;
  bool counts = false;   // an organic result or a card, no ad
  bool card = false;     // a card, no organic result
  bool related = false;  // holds the related searches (for a card: not a result)
  int in_h2 = 0;
  std::optional<std::string_view> open_link;  // href of the `a` open now, when it has one
  std::optional<std::string_view> title_link;
  bool in_cite = false;
  bool cite_read = false;
  std::string cite;
};

constexpr std::size_t kMaxCite = 1024;

void finish(OpenBlock& open, ResultBlocks& out) {
  if (!open.counts || (open.card && open.related)) return;
  ResultBlock& block = open.block;
  if (open.title_link) {
    const std::string_view raw = trim(*open.title_link);
    block.link = decode_entities(raw);
    if (is_click_counter(block.link)) {
      // The counter is no address of the result; when its target cannot be
      // read, the display text tells more than the counter would.
      if (auto target = bing_link_target(raw)) {
        block.address = std::move(*target);
        block.source = AddressSource::mu;
      }
    } else if (std::string address = link_address(block.link); !address.empty()) {
      block.address = std::move(address);
      block.source = AddressSource::mu;
    }
  }
  if (block.source == AddressSource::none && open.cite_read) {
    block.address = cite_address(open.cite);
    if (!block.address.empty()) block.source = AddressSource::display;
  }
  block.link_is_redirect = false;
  block.rank = static_cast<int>(out.blocks.size()) + 1;
  out.blocks.push_back(std::move(block));
}

// A redirect to the engine's check: the shared words, or its challenge path.
bool names_verification(std::string_view location) {
  const std::string_view trimmed = trim(location);
  return location_names_check(trimmed) || icontains(trimmed.substr(0, trimmed.find_first_of("?#")), "challenge");
}

bool holds_challenge(std::string_view body) {
  return body.find("CfConfig") != npos || body.find("/challenge/verify") != npos;
}

}  // namespace

ResultBlocks read_bing_blocks(std::string_view page) {
  ResultBlocks out;
  Scanner scanner(page);
  if (!enter_list(scanner)) return out;
  out.has_list = true;

  int lists = 1;         // open `ol`/`ul` elements, the result list included
  int outside_divs = 0;  // `div` children of the list open now, outside any block
  std::optional<OpenBlock> open;

  for (;;) {
    const Scanner::Kind kind = scanner.next();
    if (kind == Scanner::Kind::done) break;
    if (kind == Scanner::Kind::text) {
      if (open && open->in_cite && open->cite.size() < kMaxCite) {
        open->cite.append(scanner.piece().substr(0, kMaxCite - open->cite.size()));
      }
      continue;
    }
    const std::string_view name = scanner.name();

    if (kind == Scanner::Kind::end) {
      if (iequals(name, "ol") || iequals(name, "ul")) {
        if (lists > 1) {
          --lists;
        } else if (iequals(name, "ol")) {
          break;  // the end of the list
        }
      } else if (iequals(name, "li")) {
        if (open && lists == 1) {
          finish(*open, out);
          open.reset();
        }
      } else if (!open) {
        if (iequals(name, "div") && lists == 1 && outside_divs > 0) --outside_divs;
      } else if (iequals(name, "h2")) {
        if (open->in_h2 > 0) --open->in_h2;
      } else if (iequals(name, "a")) {
        open->open_link.reset();
      } else if (iequals(name, "cite") && open->in_cite) {
        open->in_cite = false;
      }
      continue;
    }

    // A start tag inside the list.
    if (iequals(name, "li") && lists == 1 && (open || outside_divs == 0)) {
      // A new child closes the one before, even when its end tag is missing.
      if (open) finish(*open, out);
      open.emplace();
      const std::string_view classes = scanner.attribute("class").value_or(std::string_view{});
      open->counts = (has_token(classes, "b_algo") || has_token(classes, "b_ans")) && !has_token(classes, "b_ad");
      open->card = !has_token(classes, "b_algo");
      open->related = has_token(classes, "b_rs");
      open->block.offset = scanner.begin();
      open->block.id = decode_entities(scanner.attribute("id").value_or(std::string_view{}));
      continue;
    }
    if (iequals(name, "ol") || iequals(name, "ul")) {
      ++lists;
    } else if (!open) {
      if (iequals(name, "div") && lists == 1) ++outside_divs;
      continue;
    }
    if (!open) continue;

    if (const auto classes = scanner.attribute("class"); classes && has_token(*classes, "b_rs")) open->related = true;
    if (iequals(name, "a")) {
      open->open_link = scanner.attribute("href");
      if (open->in_h2 > 0 && !open->title_link && open->open_link) open->title_link = open->open_link;
    } else if (iequals(name, "h2")) {
      ++open->in_h2;
      if (!open->title_link && open->open_link) open->title_link = open->open_link;  // a link around the heading
    } else if (iequals(name, "cite") && !open->cite_read) {
      open->in_cite = true;
      open->cite_read = true;
    }
  }
  // A list cut by the end of the page: its last block counts as far as it came.
  if (open) finish(*open, out);
  return out;
}

std::optional<std::string> bing_link_target(std::string_view href) {
  const std::string link = decode_entities(trim(href));
  if (!is_click_counter(link)) return std::nullopt;
  const std::optional<std::string> value = query_parameter(link, "u");
  if (!value || value->substr(0, 2) != "a1") return std::nullopt;
  std::optional<std::string> target = base64_decode(std::string_view(*value).substr(2));
  if (!target || !is_web_address(*target)) return std::nullopt;
  for (const char c : *target) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) return std::nullopt;
  }
  return target;
}

AnswerKind classify_bing_answer(int http_status, std::string_view location, std::string_view body) {
  if (http_status <= 0) return AnswerKind::failed;
  if (http_status >= 300 && http_status < 400 && names_verification(location)) return AnswerKind::verification;
  Scanner scanner(body);
  const bool has_list = enter_list(scanner);
  if (http_status < 400 && has_list) return AnswerKind::result_page;
  if (!has_list && holds_challenge(body)) return AnswerKind::verification;
  return AnswerKind::failed;
}

std::string bing_search_url(std::string_view origin, std::string_view keyword_utf8, int first) {
  while (!origin.empty() && origin.back() == '/') origin.remove_suffix(1);
  std::string url(origin);
  url += "/search?q=";
  url += url_encode(keyword_utf8, true, false);
  if (first > 1) url += "&first=" + std::to_string(first);
  return url;
}

}  // namespace korvalo
