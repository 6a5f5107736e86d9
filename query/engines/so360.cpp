// 360 search (www.so.com).
//
// The result list is `<ul class="result">`; its blocks are its `li`
// children with the class token `res-list`, a card being such an `li` that
// holds a `g-mohe` element. `li#newsflow-toggle` (a control on news pages)
// and the related-searches box (`res-recommend-tag`) are no results; ads
// stand outside the list and are never read. A block's title link is the
// first link in an `h3`, else (a card) its first link marked as a title or
// going through the engine. Its address:
//   - the title link is the engine's `…/link?m=…`: that link's `data-mdurl`
//     or `data-url`;
//   - it is `…/link?url=…`: the target in the `url` parameter;
//   - else the link itself;
//   - else the display text (`cite`, a breadcrumb "host>…>…" too);
//   - else the redirect, resolved by the caller.

#include "query/engines/engine_list.h"
#include "query/engines/list_answers.h"
#include "query/markup_scanner.h"

namespace korvalo {
namespace {

using namespace markup;

struct OpenItem {
  ResultBlock block;
  bool counted = false;  // a res-list item
  int in_h3 = 0;
  bool link_taken = false;
  std::string target;        // data-mdurl / data-url of the title link
  std::string outside_link;  // first title-marked or engine link outside an h3
  std::string outside_target;
  int in_cite = 0;
  bool cite_done = false;
  std::string display;
};

bool marked_as_title(const Scanner& scanner) {
  const std::string_view classes = scanner.attribute("class").value_or(std::string_view{});
  if (has_token(classes, "mh-title-link")) return true;
  const std::string_view md = scanner.attribute("data-md").value_or(std::string_view{});
  return md.find("\"p\":\"title\"") != npos;
}

std::string link_target(const Scanner& scanner) {
  for (const std::string_view name : {"data-mdurl", "data-url"}) {
    if (const auto value = scanner.attribute(name)) {
      std::string target = decode_entities(trim(*value));
      if (!target.empty()) return target;
    }
  }
  return {};
}

void finish(OpenItem& item, ResultBlocks& out) {
  if (!item.counted) return;
  ResultBlock& block = item.block;
  if (!item.link_taken && !item.outside_link.empty()) {
    block.card_link = std::move(item.outside_link);
    item.target = std::move(item.outside_target);
  }
  const std::string& link = block.standing_link();
  const bool via_engine = engine_path(link, "/link?m=");
  const bool with_url = engine_path(link, "/link?url=");
  if (via_engine && !item.target.empty()) {
    block.address = item.target;
    block.source = AddressSource::target;
  } else if (with_url) {
    if (auto target = query_parameter(link, "url"); target && !target->empty()) {
      block.address = std::move(*target);
      block.source = AddressSource::target;
    }
  } else if (!via_engine && is_web_address(link)) {
    block.address = link;
    block.source = AddressSource::target;
  }
  if (block.source == AddressSource::none) {
    block.address = display_host_in(item.display, ">");
    if (!block.address.empty()) block.source = AddressSource::display;
  }
  (block.link.empty() ? block.card_link_is_redirect : block.link_is_redirect) = via_engine || with_url;
  block.rank = static_cast<int>(out.blocks.size()) + 1;
  out.blocks.push_back(std::move(block));
}

// Steps `scanner` past the start tag of the result list, `<ul class="result">`;
// false when the page holds none.
bool enter_list(Scanner& scanner) {
  return scanner.enter([](const Scanner& at) {
    return iequals(at.name(), "ul") && has_token(at.attribute("class").value_or(std::string_view{}), "result");
  });
}

ResultBlocks read_so360_page(std::string_view page) {
  ResultBlocks out;
  Scanner scanner(page);
  out.has_list = enter_list(scanner);
  if (!out.has_list) return out;
  int lists = 1;  // open ul/ol elements, the result list itself included
  std::optional<OpenItem> item;

  for (;;) {
    const Scanner::Kind kind = scanner.next();
    if (kind == Scanner::Kind::done) break;
    const std::string_view name = scanner.name();

    if (kind == Scanner::Kind::text) {
      if (item && item->in_cite > 0 && !item->cite_done && item->display.size() < 1024) {
        item->display.append(scanner.piece().substr(0, 512));
      }
      continue;
    }

    const bool is_list = iequals(name, "ul") || iequals(name, "ol");
    if (kind == Scanner::Kind::end) {
      if (is_list) {
        if (lists == 1) break;
        --lists;
      } else if (lists == 1 && iequals(name, "li")) {
        if (item) finish(*item, out);
        item.reset();
      } else if (item && iequals(name, "h3") && item->in_h3 > 0) {
        --item->in_h3;
      } else if (item && iequals(name, "cite") && item->in_cite > 0) {
        if (--item->in_cite == 0) item->cite_done = true;
      }
      continue;
    }

    // A start tag inside the list.
    if (is_list) {
      ++lists;
      continue;
    }
    if (lists == 1 && iequals(name, "li")) {
      // An item ends where the next one starts, its end tag left out or not.
      if (item) finish(*item, out);
      item.emplace();
      const std::string_view classes = scanner.attribute("class").value_or(std::string_view{});
      const std::string_view id = scanner.attribute("id").value_or(std::string_view{});
      item->counted = has_token(classes, "res-list") && id != "newsflow-toggle";
      item->block.offset = scanner.begin();
      item->block.id = decode_entities(id);
      continue;
    }
    if (!item) continue;
    if (has_token(scanner.attribute("class").value_or(std::string_view{}), "res-recommend-tag")) {
      item->counted = false;
    }
    if (iequals(name, "h3")) {
      ++item->in_h3;
    } else if (iequals(name, "cite")) {
      if (!item->cite_done) ++item->in_cite;
    } else if (iequals(name, "a")) {
      const auto href = scanner.attribute("href");
      if (!href) continue;
      if (item->in_h3 > 0 && !item->link_taken) {
        item->link_taken = true;
        item->block.link = decode_entities(trim(*href));
        item->target = link_target(scanner);
      } else if (!item->link_taken && item->outside_link.empty() && item->in_cite == 0) {
        std::string link = decode_entities(trim(*href));
        if (marked_as_title(scanner) || engine_path(link, "/link?m=") || engine_path(link, "/link?url=")) {
          item->outside_link = std::move(link);
          item->outside_target = link_target(scanner);
        }
      }
    }
  }
  if (item) finish(*item, out);
  return out;
}

bool holds_so360_list(std::string_view page) {
  Scanner scanner(page);
  return enter_list(scanner);
}

// 找到相关结果约0个, and 抱歉，未找到和 of a page that found nothing.
constexpr std::string_view kNoResults = "\xE6\x89\xBE\xE5\x88\xB0\xE7\x9B\xB8\xE5\x85\xB3\xE7\xBB\x93\xE6\x9E\x9C\xE7\xBA\xA6" "0\xE4\xB8\xAA";
constexpr std::string_view kNotFound = "\xE6\x8A\xB1\xE6\xAD\x89\xEF\xBC\x8C\xE6\x9C\xAA\xE6\x89\xBE\xE5\x88\xB0\xE5\x92\x8C";

class So360 final : public SearchEngine {
public:
  std::string_view id() const override { return "360"; }
  std::string_view name_utf8() const override { return "360"; }
  std::string_view home() const override { return "https://www.so.com"; }
  int default_depth() const override { return 50; }
  int results_per_page() const override { return 10; }

  // "/s?q=KEYWORD[&pn=N]", N from 2.
  std::string search_target(std::string_view keyword, const ResultPageAsk& page) const override {
    std::string target = "/s?q=" + url_encode(keyword, true, true);
    if (page.number >= 2) target += "&pn=" + std::to_string(page.number);
    return target;
  }

  ResultBlocks read_page(std::string_view page) const override { return read_so360_page(page); }

  bool is_verification_location(std::string_view location) const override {
    return location_names_check(location);
  }

  AnswerKind classify(int http_status, std::string_view location, std::string_view body) const override {
    return classify_list_answer(http_status, location, body, holds_so360_list(body), {kNoResults, kNotFound});
  }
};

}  // namespace

const SearchEngine& so360_engine() {
  static const So360 engine;
  return engine;
}

}  // namespace korvalo
