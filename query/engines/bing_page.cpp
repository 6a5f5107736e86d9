#include "query/engines/bing_page.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <utility>
#include <vector>

#include "text/text.h"

namespace korvalo {
namespace {

constexpr std::size_t npos = std::string_view::npos;

// Where the engine's own relative links lead.
constexpr std::string_view kEngineOrigin = "https://cn.bing.com";

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }
bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

bool istarts_with(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && iequals(text.substr(0, prefix.size()), prefix);
}

bool icontains(std::string_view text, std::string_view sought) {
  for (std::size_t i = 0; i + sought.size() <= text.size(); ++i) {
    if (iequals(text.substr(i, sought.size()), sought)) return true;
  }
  return false;
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  return text;
}

// `list` (a class attribute) holds `token` as one of its space-separated words.
bool has_token(std::string_view list, std::string_view token) {
  std::size_t at = 0;
  while (at < list.size()) {
    while (at < list.size() && is_space(list[at])) ++at;
    std::size_t end = at;
    while (end < list.size() && !is_space(list[end])) ++end;
    if (end > at && iequals(list.substr(at, end - at), token)) return true;
    at = end;
  }
  return false;
}

void append_utf8(std::string& out, unsigned long code) {
  if (code == 0 || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) code = 0xFFFD;
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    out += static_cast<char>(0xE0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (code >> 18));
    out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

// The character references the engine writes in attributes and texts;
// anything else is kept as written.
std::string decode_entities(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t amp = text.find('&', at);
    if (amp == npos) {
      out.append(text.substr(at));
      break;
    }
    out.append(text.substr(at, amp - at));
    // References are short: look for the ';' close by only, so that a text
    // full of '&' costs no more than its length.
    const std::size_t in_reach = text.substr(amp + 1, 10).find(';');
    const std::size_t semi = in_reach == npos ? npos : amp + 1 + in_reach;
    if (semi == npos) {
      out += '&';
      at = amp + 1;
      continue;
    }
    const std::string_view name = text.substr(amp + 1, semi - amp - 1);
    bool known = true;
    if (name == "amp") out += '&';
    else if (name == "lt") out += '<';
    else if (name == "gt") out += '>';
    else if (name == "quot") out += '"';
    else if (name == "apos") out += '\'';
    else if (name == "nbsp") out += ' ';
    else if (name.size() >= 2 && name[0] == '#') {
      const bool hex = name[1] == 'x' || name[1] == 'X';
      const std::string_view digits = name.substr(hex ? 2 : 1);
      unsigned long code = 0;
      known = !digits.empty();
      for (char c : digits) {
        unsigned digit = 0;
        if (is_digit(c)) digit = static_cast<unsigned>(c - '0');
        else if (hex && lower(c) >= 'a' && lower(c) <= 'f') digit = static_cast<unsigned>(lower(c) - 'a' + 10);
        else {
          known = false;
          break;
        }
        code = code * (hex ? 16 : 10) + digit;
        if (code > 0x10FFFF) code = 0x110000;  // stays invalid, never overflows
      }
      if (known) append_utf8(out, code);
    } else {
      known = false;
    }
    if (known) {
      at = semi + 1;
    } else {
      out += '&';
      at = amp + 1;
    }
  }
  return out;
}

int hex_value(char c) {
  if (is_digit(c)) return c - '0';
  c = lower(c);
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// "%XX" escapes decoded; a '%' not followed by two hex digits is kept.
std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      const int high = hex_value(text[i + 1]);
      const int low = hex_value(text[i + 2]);
      if (high >= 0 && low >= 0) {
        out += static_cast<char>(high * 16 + low);
        i += 2;
        continue;
      }
    }
    out += text[i];
  }
  return out;
}

// Base64 in either alphabet ("-_" or "+/"), '=' padding optional.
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
    else if (c == '-' || c == '+') value = 62;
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

bool is_web_address(std::string_view address) {
  return istarts_with(address, "http://") || istarts_with(address, "https://");
}

// Host (user and port dropped) and path (up to '?' or '#') of an absolute or
// scheme-relative address; the host is empty for a relative one.
std::pair<std::string_view, std::string_view> host_and_path(std::string_view address) {
  std::string_view rest = address;
  bool has_host = false;
  const std::size_t scheme_end = rest.find("://");
  if (scheme_end != npos && scheme_end < rest.find_first_of("/?#")) {
    rest.remove_prefix(scheme_end + 3);
    has_host = true;
  } else if (rest.substr(0, 2) == "//") {
    rest.remove_prefix(2);
    has_host = true;
  }
  std::string_view host;
  if (has_host) {
    const std::size_t host_end = std::min(rest.find_first_of("/?#"), rest.size());
    host = rest.substr(0, host_end);
    if (const std::size_t at = host.rfind('@'); at != npos) host.remove_prefix(at + 1);
    if (const std::size_t colon = host.find(':'); colon != npos) host = host.substr(0, colon);
    rest.remove_prefix(host_end);
  }
  return {host, rest.substr(0, rest.find_first_of("?#"))};
}

// The click counter's address: `/ck/a` on a host of the engine, or relative.
bool is_click_counter(std::string_view link) {
  const bool relative = !is_web_address(link) && link.substr(0, 2) != "//";
  const auto [host, path] = host_and_path(link);
  if (relative) return link.substr(0, 5) == "/ck/a" && path == "/ck/a";
  const bool engine_host = iequals(host, "bing.com") || (host.size() > 9 && iequals(host.substr(host.size() - 9), ".bing.com"));
  return engine_host && path == "/ck/a";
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

// One pass over the page, tag by tag. Contents of script, style, textarea
// and title, and comments, are stepped over whole.
class Scanner {
public:
  explicit Scanner(std::string_view page) : page_(page) { attributes_.reserve(16); }

  enum class Kind { text, start, end, done };

  // The next piece: text up to a tag, or a tag. Its bytes are [begin, pos).
  Kind next() {
    attributes_.clear();
    name_ = {};
    begin_ = pos_;
    if (raw_end_) {
      pos_ = find_raw_end(pos_);
      raw_end_ = false;
      if (pos_ > begin_) return Kind::text;
    }
    for (;;) {
      begin_ = pos_;
      if (pos_ >= page_.size()) return Kind::done;
      if (page_[pos_] != '<') {
        pos_ = find_lt(pos_);
        return Kind::text;
      }
      if (const auto kind = tag()) return *kind;
    }
  }

  std::string_view name() const { return name_; }
  std::size_t begin() const { return begin_; }
  std::string_view piece() const { return page_.substr(begin_, pos_ - begin_); }

  // The value of attribute `name` of the current start tag, raw; nothing
  // when absent. The first of repeated attributes counts, as in browsers.
  std::optional<std::string_view> attribute(std::string_view name) const {
    for (const auto& [key, value] : attributes_) {
      if (iequals(key, name)) return value;
    }
    return std::nullopt;
  }

private:
  std::size_t find_lt(std::size_t from) const {
    if (from >= page_.size()) return page_.size();
    const void* lt = std::memchr(page_.data() + from, '<', page_.size() - from);
    return lt ? static_cast<std::size_t>(static_cast<const char*>(lt) - page_.data()) : page_.size();
  }

  // The tag at pos_; nothing for a comment or declaration, stepped over.
  std::optional<Kind> tag() {
    const std::size_t lt = pos_;
    const std::string_view rest = page_.substr(lt + 1);
    if (rest.substr(0, 3) == "!--") {
      const std::size_t close = page_.find("-->", lt + 4);
      pos_ = close == npos ? page_.size() : close + 3;
      return std::nullopt;
    }
    if (!rest.empty() && (rest[0] == '!' || rest[0] == '?')) return skip_to_gt(lt + 1);
    if (!rest.empty() && rest[0] == '/') {
      if (rest.size() < 2 || !is_alpha(rest[1])) return skip_to_gt(lt + 1);
      std::size_t at = lt + 2;
      while (at < page_.size() && !is_space(page_[at]) && page_[at] != '/' && page_[at] != '>') ++at;
      name_ = page_.substr(lt + 2, at - lt - 2);
      const std::size_t gt = page_.find('>', at);
      pos_ = gt == npos ? page_.size() : gt + 1;
      return Kind::end;
    }
    if (rest.empty() || !is_alpha(rest[0])) {
      pos_ = find_lt(lt + 1);  // a lone '<' is text
      return Kind::text;
    }
    std::size_t at = lt + 1;
    while (at < page_.size() && !is_space(page_[at]) && page_[at] != '/' && page_[at] != '>') ++at;
    name_ = page_.substr(lt + 1, at - lt - 1);
    if (!read_attributes(at)) {
      // A start tag cut by the end of the page is no tag.
      attributes_.clear();
      pos_ = page_.size();
      return Kind::done;
    }
    raw_end_ = iequals(name_, "script") || iequals(name_, "style") || iequals(name_, "textarea") ||
               iequals(name_, "title");
    if (raw_end_) raw_name_ = name_;
    return Kind::start;
  }

  std::optional<Kind> skip_to_gt(std::size_t from) {
    const std::size_t gt = page_.find('>', from);
    pos_ = gt == npos ? page_.size() : gt + 1;
    return std::nullopt;
  }

  // Reads the attributes from `at` to the tag's '>'; false when the page
  // ends first. Bare names (`data-id`) get an empty value; values may be
  // quoted either way or not at all (`iid=SERP.5315`).
  bool read_attributes(std::size_t at) {
    const std::size_t size = page_.size();
    for (;;) {
      while (at < size && (is_space(page_[at]) || page_[at] == '/')) ++at;
      if (at >= size) return false;
      if (page_[at] == '>') {
        pos_ = at + 1;
        return true;
      }
      const std::size_t name_begin = at++;
      while (at < size && !is_space(page_[at]) && page_[at] != '/' && page_[at] != '>' && page_[at] != '=') ++at;
      std::pair<std::string_view, std::string_view> attribute{page_.substr(name_begin, at - name_begin), {}};
      std::size_t after = at;
      while (after < size && is_space(page_[after])) ++after;
      if (after < size && page_[after] == '=') {
        at = after + 1;
        while (at < size && is_space(page_[at])) ++at;
        if (at >= size) return false;
        if (page_[at] == '"' || page_[at] == '\'') {
          const std::size_t close = page_.find(page_[at], at + 1);
          if (close == npos) return false;
          attribute.second = page_.substr(at + 1, close - at - 1);
          at = close + 1;
        } else {
          const std::size_t value_begin = at;
          while (at < size && !is_space(page_[at]) && page_[at] != '>') ++at;
          attribute.second = page_.substr(value_begin, at - value_begin);
        }
      }
      if (attributes_.size() < kMaxAttributes) attributes_.push_back(attribute);
    }
  }

  // Where the end tag of the raw element raw_name_ begins, or the end of the
  // page.
  std::size_t find_raw_end(std::size_t from) const {
    const std::string_view raw = raw_name_;
    for (std::size_t at = find_lt(from); at < page_.size(); at = find_lt(at + 1)) {
      const std::string_view rest = page_.substr(at + 1);
      if (rest.size() > raw.size() + 1 && rest[0] == '/' && iequals(rest.substr(1, raw.size()), raw)) {
        const char after = rest[raw.size() + 1];
        if (is_space(after) || after == '>' || after == '/') return at;
      }
    }
    return page_.size();
  }

  static constexpr std::size_t kMaxAttributes = 64;
  std::string_view page_;
  std::size_t pos_ = 0;
  std::size_t begin_ = 0;
  std::string_view name_;
  std::string_view raw_name_;
  bool raw_end_ = false;
  std::vector<std::pair<std::string_view, std::string_view>> attributes_;
};

std::string_view up_to_nul(std::string_view page) {
  const std::size_t nul = page.find('\0');
  return nul == npos ? page : page.substr(0, nul);
}

// Steps `scanner` past the start tag of the result list; false when the page
// holds none.
bool enter_list(Scanner& scanner) {
  for (;;) {
    const Scanner::Kind kind = scanner.next();
    if (kind == Scanner::Kind::done) return false;
    if (kind == Scanner::Kind::start && iequals(scanner.name(), "ol") && scanner.attribute("id") == "b_results") {
      return true;
    }
  }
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

bool names_verification(std::string_view location) {
  const auto [host, path] = host_and_path(trim(location));
  for (const std::string_view word : {"captcha", "verify", "challenge", "antispider"}) {
    if (icontains(host, word) || icontains(path, word)) return true;
  }
  return false;
}

bool holds_challenge(std::string_view body) {
  return body.find("CfConfig") != npos || body.find("/challenge/verify") != npos;
}

}  // namespace

ResultBlocks read_bing_blocks(std::string_view page) {
  page = up_to_nul(page);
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
  const std::size_t question = link.find('?');
  if (question == npos) return std::nullopt;
  std::string_view query = std::string_view(link).substr(question + 1);
  query = query.substr(0, query.find('#'));
  while (!query.empty()) {
    const std::size_t amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    query = amp == npos ? std::string_view{} : query.substr(amp + 1);
    if (pair.substr(0, 2) != "u=") continue;
    const std::string value = percent_decode(pair.substr(2));
    if (value.substr(0, 2) != "a1") return std::nullopt;
    std::optional<std::string> target = base64_decode(std::string_view(value).substr(2));
    if (!target || !is_web_address(*target)) return std::nullopt;
    for (const char c : *target) {
      const auto byte = static_cast<unsigned char>(c);
      if (byte < 0x20 || byte == 0x7F) return std::nullopt;
    }
    return target;
  }
  return std::nullopt;
}

AnswerKind classify_bing_answer(int http_status, std::string_view location, std::string_view body) {
  if (http_status <= 0) return AnswerKind::failed;
  if (http_status >= 300 && http_status < 400 && names_verification(location)) return AnswerKind::verification;
  Scanner scanner(up_to_nul(body));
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
