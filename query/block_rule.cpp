#include "query/block_rule.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace korvalo {
namespace {

constexpr std::size_t npos = std::string_view::npos;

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

// The character references the engine writes in attributes and display
// texts; anything else is kept as written.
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

// The address without its scheme ("http://", "//").
std::string_view without_scheme(std::string_view address) {
  const std::size_t colon = address.find("://");
  if (colon != npos && colon > 0) {
    bool scheme = true;
    for (std::size_t i = 0; i < colon; ++i) {
      if (!is_alpha(address[i])) scheme = false;
    }
    if (scheme) return address.substr(colon + 3);
  }
  if (address.substr(0, 2) == "//") return address.substr(2);
  return address;
}

// Splits an address without scheme into host (no port) and the rest from
// the first '/', '?' or '#'.
std::pair<std::string_view, std::string_view> host_and_path(std::string_view address) {
  const std::size_t end = std::min(address.find_first_of("/?#"), address.size());
  std::string_view host = address.substr(0, end);
  const std::size_t port = host.find(':');
  if (port != npos) host = host.substr(0, port);
  return {host, address.substr(end)};
}

// `host` reads as a host name: labels of letters, digits and '-' joined by
// dots, at least two, the last of letters (or an international "xn--").
bool reads_as_host(std::string_view host) {
  if (host.empty() || host.front() == '.' || host.back() == '.') return false;
  std::size_t labels = 0;
  std::size_t at = 0;
  std::string_view last;
  while (at <= host.size()) {
    std::size_t end = host.find('.', at);
    if (end == npos) end = host.size();
    const std::string_view label = host.substr(at, end - at);
    if (label.empty()) return false;
    for (char c : label) {
      if (!is_alpha(c) && !is_digit(c) && c != '-') return false;
    }
    ++labels;
    last = label;
    at = end + 1;
  }
  if (labels < 2) return false;
  if (istarts_with(last, "xn--")) return true;
  if (last.size() < 2) return false;
  for (char c : last) {
    if (!is_alpha(c)) return false;
  }
  return true;
}

// `link` goes to `path` ("/link?url=") on the engine: an address of one
// host (any), or relative to the page.
bool engine_path(std::string_view link, std::string_view path) {
  const std::size_t at = link.find(path);
  if (at == npos) return false;
  const std::string_view before = link.substr(0, at);
  if (before.empty()) return true;
  const std::string_view host = without_scheme(before);
  if (host.size() == before.size()) return false;  // no scheme: a path, not a host
  return !host.empty() && host.find_first_of("/?#") == npos;
}

constexpr std::string_view kAdLabel = "\xE5\xB9\xBF\xE5\x91\x8A";                               // 广告
constexpr std::string_view kRelatedLabel = "\xE5\xA4\xA7\xE5\xAE\xB6\xE8\xBF\x98\xE5\x9C\xA8\xE6\x90\x9C";  // 大家还在搜

struct Attribute {
  std::string_view name;
  std::string_view value;
};

// One pass over the page, tag by tag. Contents of script and style, and
// comments, are stepped over whole.
class Scanner {
public:
  explicit Scanner(std::string_view page) : page_(page) {}

  enum class Kind { text, start, end, done };

  // The next piece: text up to a tag, or a tag. Its bytes are [begin, pos).
  Kind next() {
    attributes_.clear();
    name_ = {};
    begin_ = pos_;
    if (raw_end_) {
      // The content of a raw element: text up to its end tag.
      pos_ = find_raw_end(pos_);
      raw_end_ = false;
      if (pos_ > begin_) return Kind::text;
    }
    for (;;) {
      begin_ = pos_;
      if (pos_ >= page_.size()) return Kind::done;
      if (page_[pos_] != '<') {
        const void* lt = std::memchr(page_.data() + pos_, '<', page_.size() - pos_);
        pos_ = lt ? static_cast<std::size_t>(static_cast<const char*>(lt) - page_.data()) : page_.size();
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
    for (const Attribute& a : attributes_) {
      if (iequals(a.name, name)) return a.value;
    }
    return std::nullopt;
  }

private:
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
      // A lone '<' is text.
      const void* next_lt =
          lt + 1 < page_.size() ? std::memchr(page_.data() + lt + 1, '<', page_.size() - lt - 1) : nullptr;
      pos_ = next_lt ? static_cast<std::size_t>(static_cast<const char*>(next_lt) - page_.data()) : page_.size();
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
  // ends first.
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
      Attribute attribute{page_.substr(name_begin, at - name_begin), {}};
      std::size_t after = at;
      while (after < size && is_space(page_[after])) ++after;
      if (after < size && page_[after] == '=') {
        at = after + 1;
        while (at < size && is_space(page_[at])) ++at;
        if (at >= size) return false;
        if (page_[at] == '"' || page_[at] == '\'') {
          const std::size_t close = page_.find(page_[at], at + 1);
          if (close == npos) return false;
          attribute.value = page_.substr(at + 1, close - at - 1);
          at = close + 1;
        } else {
          const std::size_t value_begin = at;
          while (at < size && !is_space(page_[at]) && page_[at] != '>') ++at;
          attribute.value = page_.substr(value_begin, at - value_begin);
        }
      }
      if (attributes_.size() < kMaxAttributes) attributes_.push_back(attribute);
    }
  }

  // Where the end tag of the raw element raw_name_ begins, or the end of the
  // page.
  std::size_t find_raw_end(std::size_t from) const {
    const std::string_view raw = raw_name_;
    for (std::size_t at = from; at < page_.size();) {
      const void* lt = std::memchr(page_.data() + at, '<', page_.size() - at);
      if (!lt) break;
      at = static_cast<std::size_t>(static_cast<const char*>(lt) - page_.data());
      const std::string_view rest = page_.substr(at + 1);
      if (rest.size() > raw.size() + 1 && rest[0] == '/' && iequals(rest.substr(1, raw.size()), raw)) {
        const char after = rest[raw.size() + 1];
        if (is_space(after) || after == '>' || after == '/') return at;
      }
      ++at;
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
  std::vector<Attribute> attributes_;
};

// The block being read, until its end tag.
struct OpenBlock {
  ResultBlock block;
  std::size_t depth = 0;  // list depth just inside it
  bool left_out = false;  // an ad or the related searches
  int in_h3 = 0;
  bool link_taken = false;
  bool capturing = false;  // collecting a display text
  std::string display;
};

bool is_inline(std::string_view name) {
  return iequals(name, "b") || iequals(name, "em") || iequals(name, "strong") || iequals(name, "font") ||
         iequals(name, "wbr");
}

bool is_display_class(std::string_view classes) {
  return has_token(classes, "c-showurl") || has_token(classes, "g") || has_token(classes, "cosc-source-text") ||
         has_token(classes, "c-color-gray");
}

void end_capture(OpenBlock& open) {
  if (!open.capturing) return;
  open.capturing = false;
  std::string address = display_address(open.display);
  open.display.clear();
  if (!address.empty()) {
    open.block.address = std::move(address);
    open.block.source = AddressSource::display;
  }
}

void finish(OpenBlock& open, ResultBlocks& out) {
  end_capture(open);
  if (open.left_out || engine_path(open.block.link, "/baidu.php?url=")) return;
  open.block.rank = static_cast<int>(out.blocks.size()) + 1;
  out.blocks.push_back(std::move(open.block));
}

}  // namespace

std::string display_address(std::string_view text) {
  const std::string decoded = decode_entities(text);
  std::string_view rest = trim(decoded);
  std::size_t end = 0;
  while (end < rest.size() && !is_space(rest[end]) && rest.substr(end, 2) != "\xC2\xA0" &&
         rest.substr(end, 3) != "\xE2\x80\xA6" && rest.substr(end, 3) != "...") {
    ++end;
  }
  rest = rest.substr(0, end);
  const std::string_view bare = without_scheme(rest);
  if (bare.size() != rest.size() && !istarts_with(rest, "http://") && !istarts_with(rest, "https://")) return {};
  if (!reads_as_host(host_and_path(bare).first)) return {};
  return std::string(rest);
}

bool site_matches(std::string_view site, std::string_view address) {
  site = without_scheme(trim(site));
  const std::size_t slash = site.find('/');
  const std::string_view site_host = site.substr(0, slash == npos ? site.size() : slash);
  std::string_view site_path = slash == npos ? std::string_view{} : site.substr(slash);
  if (site_path == "/") site_path = {};
  if (site_host.empty()) return false;

  const auto [host, path] = host_and_path(without_scheme(trim(address)));
  if (host.size() < site_host.size()) return false;
  const std::size_t cut = host.size() - site_host.size();
  if (!iequals(host.substr(cut), site_host)) return false;
  if (cut > 0 && host[cut - 1] != '.') return false;
  return site_path.empty() || path.substr(0, site_path.size()) == site_path;
}

ResultBlocks read_result_blocks(std::string_view page) {
  const std::size_t nul = page.find('\0');
  if (nul != npos) page = page.substr(0, nul);

  ResultBlocks out;
  Scanner scanner(page);
  std::size_t depth = 0;  // open divs of the list, the list itself included
  std::optional<OpenBlock> open;

  for (;;) {
    const Scanner::Kind kind = scanner.next();
    if (kind == Scanner::Kind::done) break;

    if (!out.has_list) {
      if (kind == Scanner::Kind::start && iequals(scanner.name(), "div") && scanner.attribute("id") == "content_left") {
        out.has_list = true;
        depth = 1;
      }
      continue;
    }

    if (kind == Scanner::Kind::text) {
      if (!open) continue;
      const std::string_view text = scanner.piece();
      if (open->capturing) open->display.append(text.substr(0, 512));
      const std::string_view label = trim(text);
      if (label == kAdLabel || label == kRelatedLabel) open->left_out = true;
      continue;
    }

    const std::string_view name = scanner.name();
    if (open && open->capturing && !is_inline(name)) end_capture(*open);

    if (kind == Scanner::Kind::end) {
      if (iequals(name, "div")) {
        if (open && depth == open->depth) {
          finish(*open, out);
          open.reset();
        }
        if (--depth == 0) break;
      } else if (open && iequals(name, "h3") && open->in_h3 > 0) {
        --open->in_h3;
      }
      continue;
    }

    // A start tag inside the list.
    const bool is_div = iequals(name, "div");
    if (is_div) ++depth;
    if (!open) {
      if (!is_div) continue;
      const std::string_view classes = scanner.attribute("class").value_or(std::string_view{});
      if (!has_token(classes, "c-container")) continue;
      const bool ad = has_token(classes, "EC_result");
      if (!ad && !has_token(classes, "result") && !has_token(classes, "result-op")) continue;
      open.emplace();
      open->depth = depth;
      open->left_out = ad || scanner.attribute("tpl") == "recommend_list";
      open->block.offset = scanner.begin();
      open->block.id = decode_entities(scanner.attribute("id").value_or(std::string_view{}));
      if (const auto mu = scanner.attribute("mu")) {
        std::string address = decode_entities(trim(*mu));
        const std::string_view host = host_and_path(without_scheme(address)).first;
        if (!address.empty() && !iequals(address, "null") && !istarts_with(host, "nourl.")) {
          open->block.address = std::move(address);
          open->block.source = AddressSource::mu;
        }
      }
      continue;
    }

    if (iequals(name, "h3")) {
      ++open->in_h3;
    } else if (iequals(name, "a") && open->in_h3 > 0 && !open->link_taken) {
      if (const auto href = scanner.attribute("href")) {
        open->link_taken = true;
        open->block.link = decode_entities(trim(*href));
        open->block.link_is_redirect = engine_path(open->block.link, "/link?url=");
      }
    }
    if (open->block.source == AddressSource::none && !is_inline(name)) {
      if (const auto classes = scanner.attribute("class"); classes && is_display_class(*classes)) {
        open->capturing = true;
        open->display.clear();
      }
    }
  }
  // A list cut by the end of the page: its last block counts as far as it came.
  if (open) finish(*open, out);
  return out;
}

BlockRanking::BlockRanking(ResultBlocks blocks) : blocks_(std::move(blocks)), resolved_(blocks_.blocks.size()) {}

const std::string* BlockRanking::address_for(std::size_t index, const LinkResolver* resolve) {
  const ResultBlock& block = blocks_.blocks[index];
  if (!block.address.empty()) return &block.address;
  if (!block.link_is_redirect) return nullptr;
  std::optional<std::string>& resolved = resolved_[index];
  if (!resolved && resolve && *resolve) resolved = (*resolve)(block.link).value_or(std::string());
  return resolved && !resolved->empty() ? &*resolved : nullptr;
}

BlockRanking::SiteRank BlockRanking::rank_of(std::string_view site, const LinkResolver& resolve) {
  std::string site_utf8;
  bool ascii = true;
  for (char c : site) {
    if (static_cast<unsigned char>(c) >= 0x80) ascii = false;
  }
  site_utf8 = ascii ? std::string(site) : ansi_to_utf8(site);

  const std::size_t count = blocks_.blocks.size();
  std::size_t known = kNoBlock;
  for (std::size_t i = 0; i < count; ++i) {
    const std::string* address = address_for(i, nullptr);
    if (address && site_matches(site_utf8, *address)) {
      known = i;
      break;
    }
  }
  if (resolve) {
    const std::size_t limit = known == kNoBlock ? count : known;
    for (std::size_t i = 0; i < limit; ++i) {
      if (!blocks_.blocks[i].address.empty() || resolved_[i]) continue;
      const std::string* address = address_for(i, &resolve);
      if (address && site_matches(site_utf8, *address)) {
        known = i;
        break;
      }
    }
  }
  if (known == kNoBlock) return {};
  return {blocks_.blocks[known].rank, known};
}

Text BlockRanking::rank_text(std::string_view site, const LinkResolver& resolve) {
  const SiteRank found = rank_of(site, resolve);
  return found.rank == 0 ? Text("-") : std::to_string(found.rank);
}

std::optional<std::string> BlockRanking::resolved(std::size_t index) const {
  if (index >= resolved_.size()) return std::nullopt;
  return resolved_[index];
}

std::string BlockRanking::landing(std::size_t index, const LinkResolver& resolve) {
  if (index >= blocks_.blocks.size()) return {};
  const ResultBlock& block = blocks_.blocks[index];
  if (block.source == AddressSource::mu) return block.address;
  if (block.link_is_redirect) {
    std::optional<std::string>& resolved = resolved_[index];
    if (!resolved && resolve) resolved = resolve(block.link).value_or(std::string());
    if (resolved && !resolved->empty()) return *resolved;
  }
  return block.link;
}

}  // namespace korvalo
