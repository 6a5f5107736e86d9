#pragma once
// Reading a result page's markup without a tree: a scanner that steps tag by
// tag (script, style, title and textarea contents and comments stepped over
// whole), and the small text helpers the page readers share.

#include <cstddef>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace korvalo::markup {

inline constexpr std::size_t npos = std::string_view::npos;

inline bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }
inline bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
inline bool is_digit(char c) { return c >= '0' && c <= '9'; }
inline char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool iequals(std::string_view a, std::string_view b);
bool istarts_with(std::string_view text, std::string_view prefix);
bool icontains(std::string_view text, std::string_view sought);
std::string_view trim(std::string_view text);

// `list` (a class attribute) holds `token` as one of its space-separated words.
bool has_token(std::string_view list, std::string_view token);

// `code` as UTF-8 at the end of `out`; a code point no text may hold (none,
// a surrogate, beyond U+10FFFF) as U+FFFD.
void append_utf8(std::string& out, unsigned long code);

// The value of a hexadecimal digit (either case), or -1.
int hex_value(char c);

// The character references the engines write in attributes and display
// texts; anything else is kept as written.
std::string decode_entities(std::string_view text);

// `address` starts with "http://" or "https://" (any case).
inline bool is_web_address(std::string_view address) {
  return istarts_with(address, "http://") || istarts_with(address, "https://");
}

// The address without its scheme ("http://", "//").
std::string_view without_scheme(std::string_view address);

// Splits an address without scheme into host (no port) and the rest from
// the first '/', '?' or '#'.
std::pair<std::string_view, std::string_view> host_and_path(std::string_view address);

// `host` reads as a host name: labels of letters, digits and '-' joined by
// dots, at least two, the last of letters (or an international "xn--").
bool reads_as_host(std::string_view host);

// `link` goes to `path` ("/link?url=") on the engine: an address of one
// host (any), or relative to the page.
bool engine_path(std::string_view link, std::string_view path);

// The value of query parameter `name` of `link`, percent-decoded once;
// nothing when absent.
std::optional<std::string> query_parameter(std::string_view link, std::string_view name);

struct Attribute {
  std::string_view name;
  std::string_view value;
};

// One pass over the page, tag by tag. Contents of script and style, and
// comments, are stepped over whole. The page ends at its first NUL: the
// bytes after one never count.
class Scanner {
public:
  explicit Scanner(std::string_view page) : page_(page.substr(0, page.find('\0'))) {}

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

  // Every attribute of the current start tag, raw, in order (the first
  // kMaxAttributes of them).
  const std::vector<Attribute>& attributes() const { return attributes_; }

  // Steps past the first start tag that `wanted` (given the scanner standing
  // on it) accepts: a reader's way into its result list. False when the page
  // ends first.
  template <typename Wanted>
  bool enter(Wanted wanted) {
    for (;;) {
      const Kind kind = next();
      if (kind == Kind::done) return false;
      if (kind == Kind::start && wanted(*this)) return true;
    }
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

}  // namespace korvalo::markup
