#pragma once
// One try of a proxy against the engine, before a run: a search through a
// fresh session of that proxy, and what came of it.

#include <chrono>
#include <string>

#include "net/http_exchange.h"
#include "net/proxy_address.h"
#include "pool/task_control.h"
#include "query/answer_kind.h"
#include "query/engine_host.h"
#include "query/search_engine.h"

namespace korvalo {

struct ProxyCheck {
  AnswerKind kind = AnswerKind::failed;
  std::chrono::milliseconds time{0};
  std::string error;  // why it failed, for people; never a password
};

// Searches the engine (`search_engine`, at `engine`; null: the default
// engine) for a common word through `proxy` (no home-page visit, no cookie).
// `control` (optional) stops the try.
ProxyCheck check_proxy(const ProxyAddress& proxy, const EngineBase& engine, TaskControl* control = nullptr,
                       const WebOptions& options = {}, const SearchEngine* search_engine = nullptr);

}  // namespace korvalo
