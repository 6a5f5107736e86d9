/*
 * Holds the fixed list of engines and the helpers that find one by id, list their ids, and tell
 * where an engine is and what address a browser opens. The list is built on first use, and its
 * order is the order engines are offered and joined in engine_ids_text. SearchEngine's default
 * members supply the desktop browser's User-Agent and header lines and resolve a redirect link
 * through landing_target.
 */
#include "query/search_engine.h"

#include <array>
#include <cstdlib>

#include "net/landing_page.h"
#include "query/engines/engine_list.h"
#include "query/markup_scanner.h"
#include "query/search_session.h"

namespace korvalo {
namespace {

const std::array<const SearchEngine*, 6>& engine_list() {
  static const std::array<const SearchEngine*, 6> list = {
      &baidu_engine(),
      &so360_engine(),
      &sogou_engine(),
      &bing_engine(),
      &baidu_mobile_engine(),
      &shenma_engine(),
  };
  return list;
}

}  // namespace

Text SearchEngine::name() const { return utf8_to_ansi(name_utf8()); }

std::string SearchEngine::browser_target(std::string_view keyword) const {
  return search_target(keyword, ResultPageAsk{});
}

std::string_view SearchEngine::user_agent() const { return kBrowserUserAgent; }

std::vector<std::string> SearchEngine::header_lines() const {
  return {"Accept: " + std::string(kBrowserAccept), "Accept-Language: " + std::string(kBrowserAcceptLanguage)};
}

std::optional<std::string> SearchEngine::resolve_link(std::string_view address, TaskControl* control,
                                                      const WebOptions& options) const {
  Text target = landing_target(address, control, options);
  // An empty target means the link could not be followed, and is reported as nothing.
  if (target.empty()) return std::nullopt;
  return target;
}

const SearchEngine& default_search_engine() { return baidu_engine(); }

const SearchEngine* find_engine(std::string_view id) {
  for (const SearchEngine* engine : engine_list()) {
    if (markup::iequals(engine->id(), id)) return engine;
  }
  return nullptr;
}

std::span<const SearchEngine* const> search_engines() { return engine_list(); }

std::string engine_ids_text() {
  std::string out;
  for (const SearchEngine* engine : engine_list()) {
    if (!out.empty()) out += '|';
    out += engine->id();
  }
  return out;
}

EngineBaseParse engine_base(const SearchEngine& engine) {
  const char* value = std::getenv(kEngineHostVariable);
  // An empty variable counts as unset.
  if (value == nullptr || *value == '\0') return parse_engine_base(engine.home());
  return parse_engine_base(value);
}

Text browser_search_address(const SearchEngine& engine, std::string_view keyword) {
  const EngineBaseParse base = engine_base(engine);
  Text address = "http://";
  // When the base does not parse, the variable's raw text is used as written.
  address += base.base ? base.base->host_port() : std::string(std::getenv(kEngineHostVariable));
  address += engine.browser_target(keyword);
  return address;
}

}  // namespace korvalo
