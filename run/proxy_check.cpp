#include "run/proxy_check.h"

#include "query/search_session.h"
#include "text/text.h"

namespace korvalo {

ProxyCheck check_proxy(const ProxyAddress& proxy, const EngineBase& engine, TaskControl* control,
                       const WebOptions& options) {
  SearchSessionSettings settings;
  settings.engine = engine;
  settings.visit_home = false;
  settings.proxy = proxy.route();
  SearchSession session(settings);
  const auto start = std::chrono::steady_clock::now();
  const SearchAnswer answer = session.search(utf8_to_ansi("百度"), 0, kResultsPerPage, control, options);
  ProxyCheck check;
  check.time = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  check.kind = answer.kind;
  if (answer.kind == AnswerKind::failed) check.error = answer.error;
  return check;
}

}  // namespace korvalo
