#pragma once
// One run's conversation with the search engine: which engine it is (see
// search_engine.h), where it is, how the search request is written, and the
// cookies the engine has set so far.
//
// One object serves a whole run, or one proxy of a run (the engine sees each
// exit address as a visitor of its own, with its own cookies); every worker thread
// of the run calls search() on it at once. A fresh session holds no cookie.
// In the modern request (the default) the first search visits the engine's
// home page once, before asking, to receive the cookies a browser would
// hold; every response from the engine's host adds its cookies, and every
// later request to that host sends them. The classic request is the one the
// program sent in its first version to its first engine, unchanged: no
// cookie, none of the browser's header lines, rn=100; other engines have
// none and are asked the modern way.
//
// Redirects are followed by hand: one whose Location leads to the engine's
// verification is never followed (the answer is `verification`, with that
// Location); any other is followed, at most kMaxSearchRedirects of them in a
// row, then the final answer is classified by the engine. WebOptions'
// max_redirects does not apply here; its time-outs and size bound do, for
// each request. The engine's cookies go only to the engine's host.

#include <mutex>
#include <string>
#include <string_view>

#include "net/http_exchange.h"
#include "pool/task_control.h"
#include "query/answer_kind.h"
#include "query/engine_host.h"
#include "query/search_engine.h"
#include "text/text.h"

namespace korvalo {

// A current desktop browser's User-Agent (Chrome on Windows), and a current
// phone browser's (Chrome on Android) for the engines that serve phones.
inline constexpr std::string_view kBrowserUserAgent =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/134.0.0.0 "
    "Safari/537.36";
inline constexpr std::string_view kPhoneBrowserUserAgent =
    "Mozilla/5.0 (Linux; Android 14; Pixel 8) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/134.0.0.0 Mobile "
    "Safari/537.36";
inline constexpr std::string_view kBrowserAccept = "text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8";
inline constexpr std::string_view kBrowserAcceptLanguage = "zh-CN,zh;q=0.9";

// Results per page of the modern request to the first engine: the most it
// gives today.
inline constexpr int kResultsPerPage = 50;
inline constexpr int kMaxSearchRedirects = 5;

struct SearchAnswer {
  AnswerKind kind = AnswerKind::failed;
  int http_status = 0;  // the last response's status code; 0 when none came
  Text location;        // of a verification redirect, as sent; "" otherwise
  std::string body;     // the last response's body as received (decoded); for a result page, the page
  std::string error;    // for people, why the answer failed; "" otherwise. Never holds cookies.
};

struct SearchSessionSettings {
  EngineBase engine;       // where the engine is
  const SearchEngine* search_engine = nullptr;  // which engine; null: the default one
  bool classic = false;    // send the classic request instead of the modern one
  bool visit_home = true;  // modern request: visit the home page before the first search
  ProxyRoute proxy{};      // every request of the session goes through it; empty: direct
};

class SearchSession {
public:
  explicit SearchSession(SearchSessionSettings settings);
  SearchSession(const SearchSession&) = delete;
  SearchSession& operator=(const SearchSession&) = delete;

  const EngineBase& engine() const { return settings_.engine; }
  const SearchEngine& search_engine() const { return *search_engine_; }
  bool classic() const { return classic_; }

  // Asks the engine for `keyword` (Text): results from offset `pn` (0 for the
  // first page), `rn` to a page (the modern request; <= 0 leaves it out).
  // Any thread, many at once. `control` pauses and stops the exchanges; a
  // stopped search is `failed` with error "stopped". A failed home-page
  // visit does not fail the search.
  SearchAnswer search(std::string_view keyword, int pn, int rn, TaskControl* control = nullptr,
                      const WebOptions& options = {});
  // The same for page `page` of the keyword's results, on any engine.
  SearchAnswer search(std::string_view keyword, const ResultPageAsk& page, TaskControl* control = nullptr,
                      const WebOptions& options = {});

  // The address the search's first request asks for `page`.
  //   modern:  ORIGIN + the engine's search_target, for the first engine
  //            ORIGIN/s?ie=utf-8&wd=KEYWORD&rn=RN[&pn=PN]   (keyword as UTF-8, percent-encoded)
  //   classic: ORIGIN/s?wd=KEYWORD&rn=100[&pn=PN]           (search_address's, on the engine's scheme)
  // with `&pn=` (the page's offset) only when it is > 0.
  std::string search_url(std::string_view keyword, const ResultPageAsk& page) const;

private:
  struct Hop;
  Hop modern_hop(const std::string& url, TaskControl* control, const WebOptions& options);
  Hop classic_hop(const std::string& url, Text& headers, TaskControl* control, const WebOptions& options) const;
  void visit_home_once(TaskControl* control, const WebOptions& options);
  bool on_engine_host(std::string_view url) const;
  Text cookies() const;
  void keep_cookies(std::string_view header_block);

  const SearchSessionSettings settings_;
  const SearchEngine* const search_engine_;
  const bool classic_;
  mutable std::mutex cookies_mutex_;
  Text cookies_;  // "name=value; name=value"
  std::mutex home_mutex_;
  bool home_visited_ = false;
};

}  // namespace korvalo
