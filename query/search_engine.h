#pragma once
// The search engines Korvalo asks, behind one interface: where an engine is,
// how its search address and request are written, how its result page is
// read into result blocks, how its redirect links lead on and how its
// answers are told apart. Everything above query/ takes an engine as it is
// and never asks which one it is.
//
// Adding an engine: one file in query/engines/ that defines the engine and
// a function giving it, declared in query/engines/engine_list.h, and one
// line in the list of search_engine.cpp.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "net/http_exchange.h"
#include "pool/task_control.h"
#include "query/answer_kind.h"
#include "query/result_blocks.h"
#include "query/engine_host.h"
#include "text/text.h"

namespace korvalo {

// Which page of a keyword's results is asked.
struct ResultPageAsk {
  int number = 1;    // from 1
  int offset = 0;    // results on the pages before it
  int per_page = 0;  // results asked for a page; <= 0 leaves it out where the engine takes it
};

class SearchEngine {
public:
  virtual ~SearchEngine() = default;

  // "baidu", "360", "sogou", "bing", "baidu-mobile", "shenma": the name on
  // the command line and in files.
  virtual std::string_view id() const = 0;
  // The name shown (百度, 360, 搜狗, 必应, 百度移动, 神马), UTF-8; name() as Text.
  virtual std::string_view name_utf8() const = 0;
  Text name() const;
  // Where the engine is when nothing else is configured: "https://www.so.com".
  virtual std::string_view home() const = 0;
  // Results looked through per keyword unless the user says otherwise.
  virtual int default_depth() const = 0;
  // Results on one page of the engine's answer.
  virtual int results_per_page() const = 0;

  // The path and query of the search address for `keyword` (Text), e.g.
  // "/s?q=KEYWORD&pn=2": the keyword as UTF-8, percent-encoded.
  virtual std::string search_target(std::string_view keyword, const ResultPageAsk& page) const = 0;
  // The path and query a browser opens for the first page of `keyword`
  // (Text): by default the search target of the first page.
  virtual std::string browser_target(std::string_view keyword) const;
  // The User-Agent of every request to the engine (the home visit too): by
  // default a current desktop browser's.
  virtual std::string_view user_agent() const;
  // The header lines a search request sends besides User-Agent and Cookie.
  virtual std::vector<std::string> header_lines() const;

  // The result blocks of a page as received (UTF-8), in page order.
  virtual ResultBlocks read_page(std::string_view page) const = 0;
  // The page is ranked by the program's first rule instead of the blocks.
  virtual bool reads_by_first_rule(std::string_view /*page*/) const { return false; }

  // A redirect whose Location leads to the engine's check.
  virtual bool is_verification_location(std::string_view location) const = 0;
  // What an answer is (see answer_kind.h): a 3xx that is no verification is
  // failed here, the caller follows it.
  virtual AnswerKind classify(int http_status, std::string_view location, std::string_view body) const = 0;

  // Where a block's redirect link (an absolute address) leads; nothing when
  // it cannot be told.
  virtual std::optional<std::string> resolve_link(std::string_view address, TaskControl* control,
                                                  const WebOptions& options) const;
};

// Baidu: the engine of a run that names none.
const SearchEngine& default_search_engine();

// The engine of `id` ("baidu", "360", …), letter case ignored; null
// when there is none.
const SearchEngine* find_engine(std::string_view id);

// Every engine, in the order they are offered.
std::span<const SearchEngine* const> search_engines();

// "baidu|360|sogou|bing|baidu-mobile|shenma", for usage texts and messages.
std::string engine_ids_text();

// Where `engine` is: KORVALO_ENGINE_HOST read by parse_engine_base when set
// and not empty, otherwise the engine's home.
EngineBaseParse engine_base(const SearchEngine& engine);

// The address a browser opens for the first page of `keyword` (Text):
// "http://" + where the engine is (engine_base's host and port, or the raw
// KORVALO_ENGINE_HOST when it does not parse) + its browser_target.
Text browser_search_address(const SearchEngine& engine, std::string_view keyword);

}  // namespace korvalo
