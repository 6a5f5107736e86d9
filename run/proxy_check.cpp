#include "run/proxy_check.h"

#include "query/search_session.h"
#include "text/text.h"

namespace korvalo {

ProxyCheck check_proxy(const ProxyAddress& proxy, const EngineBase& engine, TaskControl* control,
                       const WebOptions& options, const SearchEngine* search_engine) {
  SearchSessionSettings settings;
  settings.engine = engine;
  settings.search_engine = search_engine;
  settings.visit_home = false;
  settings.proxy = proxy.route();
  SearchSession session(settings);
  const auto start = std::chrono::steady_clock::now();
  ResultPageAsk first;
  first.per_page = session.search_engine().results_per_page();
  const SearchAnswer answer = session.search(utf8_to_ansi("百度"), first, control, options);
  ProxyCheck check;
  check.time = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  check.kind = answer.kind;
  if (answer.kind == AnswerKind::failed) check.error = answer.error;
  return check;
}

}  // namespace korvalo
