// Sogou web search (www.sogou.com).
//
// The result list is `<div class="results">`; its blocks are its element
// children that hold a title link (the first link in an `h3`, or a link
// holding the `h3`); a child without one (the related-searches box) is no
// result. Hidden blocks count: the engine fills some by script. A block's
// address:
//   - the hidden `div.r-sech`'s `data-url` (a bare engine address such as
//     "http://www.sogou.com" is none);
//   - else the `url` parameter of the 快照 (snapshot) link;
//   - else the title link when it leads away from the engine directly;
//   - else the host in the display text ("name - host/pa...- date");
//   - else the redirect `/link?url=…`, resolved by the caller against the
//     engine's origin.

#include "query/engines/engine_list.h"
#include "query/engines/list_answers.h"
#include "query/markup_scanner.h"

namespace korvalo {
namespace {

using namespace markup;

bool is_void(std::string_view name) {
  for (const std::string_view v : {"br", "img", "input", "link", "meta", "hr", "wbr", "source", "area", "col",
                                   "embed", "param", "track", "base"}) {
    if (iequals(name, v)) return true;
  }
  return false;
}

// The engine's own host: a link there is no result's address.
bool on_engine(std::string_view address) {
  const std::string_view host = host_and_path(without_scheme(trim(address))).first;
  return iequals(host, "www.sogou.com") || iequals(host, "sogou.com");
}

// The engine's address with nothing after the host ("http://www.sogou.com/").
bool bare_engine(std::string_view address) {
  const auto [host, path] = host_and_path(without_scheme(trim(address)));
  return on_engine(address) && (path.empty() || path == "/");
}

struct OpenChild {
  ResultBlock block;
  std::string_view name;   // the child's element name
  int same = 0;            // open elements of that name, the child included
  int in_h3 = 0;
  bool link_taken = false;
  std::optional<std::string> anchor;  // href of the link standing open, outside an h3
  int anchor_depth = 0;
  std::string sech;       // r-sech data-url
  std::string snapshot;   // the snapshot link's url parameter
  std::string_view display_name;  // the element whose text is the display text
  int display_depth = 0;
  bool display_done = false;
  std::string display;
};

void finish(OpenChild& child, ResultBlocks& out) {
  if (!child.link_taken) return;
  ResultBlock& block = child.block;
  const bool redirect = engine_path(block.link, "/link?url=");
  if (!child.sech.empty() && !bare_engine(child.sech)) {
    block.address = child.sech;
    block.source = AddressSource::target;
  } else if (!child.snapshot.empty()) {
    block.address = child.snapshot;
    block.source = AddressSource::target;
  } else if (!redirect && is_web_address(block.link) && !on_engine(block.link)) {
    block.address = block.link;
    block.source = AddressSource::target;
  } else {
    block.address = display_host_in(child.display);
    if (!block.address.empty()) block.source = AddressSource::display;
  }
  block.link_is_redirect = redirect;
  block.rank = static_cast<int>(out.blocks.size()) + 1;
  out.blocks.push_back(std::move(block));
}

void take_link(OpenChild& child, std::string link) {
  child.link_taken = true;
  child.block.link = std::move(link);
}

// Steps `scanner` past the start tag of the result list, `<div class="results">`;
// false when the page holds none.
bool enter_list(Scanner& scanner) {
  return scanner.enter([](const Scanner& at) {
    return iequals(at.name(), "div") && has_token(at.attribute("class").value_or(std::string_view{}), "results");
  });
}

ResultBlocks read_sogou_page(std::string_view page) {
  ResultBlocks out;
  Scanner scanner(page);
  out.has_list = enter_list(scanner);
  if (!out.has_list) return out;
  std::optional<OpenChild> child;

  for (;;) {
    const Scanner::Kind kind = scanner.next();
    if (kind == Scanner::Kind::done) break;
    const std::string_view name = scanner.name();

    if (kind == Scanner::Kind::text) {
      if (child && child->display_depth > 0 && child->display.size() < 1024) {
        child->display.append(scanner.piece().substr(0, 512));
      }
      continue;
    }

    if (kind == Scanner::Kind::end) {
      if (!child) {
        if (iequals(name, "div")) break;  // the list's own end
        continue;
      }
      if (iequals(name, child->name) && --child->same == 0) {
        finish(*child, out);
        child.reset();
        continue;
      }
      if (iequals(name, "h3") && child->in_h3 > 0) --child->in_h3;
      if (iequals(name, "a") && child->anchor && --child->anchor_depth == 0) child->anchor.reset();
      if (child->display_depth > 0 && iequals(name, child->display_name) && --child->display_depth == 0) {
        child->display_done = true;
      }
      continue;
    }

    // A start tag inside the list.
    if (!child) {
      if (is_void(name)) continue;
      child.emplace();
      child->name = name;
      child->same = 1;
      child->block.offset = scanner.begin();
      child->block.id = decode_entities(scanner.attribute("id").value_or(std::string_view{}));
      if (iequals(name, "h3")) child->in_h3 = 1;
      continue;
    }
    if (iequals(name, child->name)) ++child->same;
    const std::string_view classes = scanner.attribute("class").value_or(std::string_view{});
    if (child->display_depth > 0 && iequals(name, child->display_name)) ++child->display_depth;
    if (!child->display_done && child->display_depth == 0 &&
        (iequals(name, "cite") || (iequals(name, "div") && has_token(classes, "citeurl")))) {
      child->display_name = name;
      child->display_depth = 1;
    }
    if (child->sech.empty() && has_token(classes, "r-sech")) {
      if (const auto url = scanner.attribute("data-url")) child->sech = decode_entities(trim(*url));
    }
    if (iequals(name, "h3")) {
      ++child->in_h3;
      if (!child->link_taken && child->anchor) take_link(*child, *child->anchor);
    } else if (iequals(name, "a")) {
      if (child->anchor) ++child->anchor_depth;
      const auto href = scanner.attribute("href");
      if (!href) continue;
      std::string link = decode_entities(trim(*href));
      if (child->snapshot.empty() && istarts_with(host_and_path(without_scheme(link)).first, "snapshot.") &&
          is_web_address(link)) {
        if (auto target = query_parameter(link, "url")) child->snapshot = std::move(*target);
      }
      if (child->in_h3 > 0) {
        if (!child->link_taken) take_link(*child, std::move(link));
      } else if (!child->anchor) {
        child->anchor = std::move(link);
        child->anchor_depth = 1;
      }
    }
  }
  if (child) finish(*child, out);
  return out;
}

bool holds_sogou_list(std::string_view page) {
  Scanner scanner(page);
  return enter_list(scanner);
}

// 找到约0条 and 抱歉，没有找到与 of a page that found nothing.
constexpr std::string_view kNoResults = "\xE6\x89\xBE\xE5\x88\xB0\xE7\xBA\xA6" "0\xE6\x9D\xA1";
constexpr std::string_view kNotFound =
    "\xE6\x8A\xB1\xE6\xAD\x89\xEF\xBC\x8C\xE6\xB2\xA1\xE6\x9C\x89\xE6\x89\xBE\xE5\x88\xB0\xE4\xB8\x8E";

class Sogou final : public SearchEngine {
public:
  std::string_view id() const override { return "sogou"; }
  std::string_view name_utf8() const override { return "\xE6\x90\x9C\xE7\x8B\x97"; }  // 搜狗
  std::string_view home() const override { return "https://www.sogou.com"; }
  int default_depth() const override { return 50; }
  int results_per_page() const override { return 10; }

  // "/web?query=KEYWORD[&page=N]", N from 2.
  std::string search_target(std::string_view keyword, const ResultPageAsk& page) const override {
    std::string target = "/web?query=" + url_encode(keyword, true, true);
    if (page.number >= 2) target += "&page=" + std::to_string(page.number);
    return target;
  }

  ResultBlocks read_page(std::string_view page) const override { return read_sogou_page(page); }

  bool is_verification_location(std::string_view location) const override {
    return location_names_check(location);
  }

  AnswerKind classify(int http_status, std::string_view location, std::string_view body) const override {
    return classify_list_answer(http_status, location, body, holds_sogou_list(body), {kNoResults, kNotFound});
  }
};

}  // namespace

const SearchEngine& sogou_engine() {
  static const Sogou engine;
  return engine;
}

}  // namespace korvalo
