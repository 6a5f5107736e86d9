#pragma once
// What a rank query task talks to: where it writes its cells, where it reads
// the domain box and the landing switch, and which engine it asks.
//
// With a session, the tasks ask through it (the run's cookies and request
// form), page after page up to `depth` results. Without one, they send the
// classic request to `engine_host` and rank its single page.

#include <functional>
#include <memory>
#include <vector>

#include "net/http_exchange.h"
#include "text/text.h"

namespace korvalo {

// The result table, as the tasks see it. Implemented by the GUI's table
// model, the command line and tests.
class ResultSink {
public:
  virtual ~ResultSink() = default;
  // Row from 0. Called from any thread; each write is taken whole.
  virtual void set_cell(int row, int column, const Text& text) = 0;
  // After each fetch of the row's page: whether a result page came back (the
  // engine's result list was on it), as opposed to a failed request, an empty
  // body or a verification page. The table does not show it; the command line
  // counts it to tell "not ranked" from "blocked".
  virtual void page_fetched(int /*row*/, bool /*result_page*/) {}
};

// Thread-safe reads of the current domain box and landing switch: a task
// reads them when it needs them and gets the value of that moment.
class SearchSession;
struct SearchAnswer;

class QueryInputs {
public:
  virtual ~QueryInputs() = default;
  virtual Text domain() const = 0;
  virtual bool landing_wanted() const = 0;
};

struct QueryContext {
  ResultSink* sink = nullptr;
  const QueryInputs* inputs = nullptr;
  Text engine_host;                                // host or host:port
  std::shared_ptr<const std::vector<Text>> sites;  // multi-site: the immutable site list of the run
  WebOptions web;                                  // time-outs and size bound of the requests
  std::shared_ptr<SearchSession> session;          // one per run (per proxy with proxies), shared by its
                                                   // tasks; null: classic request
  int depth = 100;                                 // results looked through per keyword (with a session)
  // Hears every answer the session gives the task (on the task's thread),
  // stopped searches left out. Optional.
  std::function<void(const SearchAnswer&)> on_answer;
};

}  // namespace korvalo
