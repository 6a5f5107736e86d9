/*
 * Turns parsed options into a BatchSettings. It checks the search engine, picks the engine
 * address, copies the pacing and retry values, installs standard-error callbacks for blocks and
 * proxy events, and loads the proxy list. The first problem is returned as one line, and by then
 * settings may already be partly filled.
 */
#include "cli/run_settings.h"

#include <chrono>
#include <cstdio>

#include "cli/keyword_file.h"
#include "cli/proxy_notice.h"
#include "net/proxy_address.h"
#include "query/engine_host.h"
#include "query/search_engine.h"

namespace korvalo::cli {

std::string apply_run_options(const Options& o, BatchSettings& settings) {
  const SearchEngine* chosen = find_engine(o.search_engine);
  if (chosen == nullptr) return "--search-engine must be " + engine_ids_text() + ", not \"" + o.search_engine + "\"";
  // Without --engine, the chosen search engine's default base is used; a failure in either case is
  // reported under the name held in kEngineHostVariable.
  const EngineBaseParse engine = o.engine.empty() ? engine_base(*chosen) : parse_engine_base(o.engine);
  if (!engine.base) return std::string(kEngineHostVariable) + ": " + engine.error;
  settings.engine = engine.base;
  settings.search_engine = std::string(chosen->id());
  settings.engine_host = engine.base->host_port();
  settings.classic_request = o.classic_request;
  settings.depth = o.depth;
  settings.landing = o.landing;
  settings.threads = o.threads;
  settings.pacing.interval_ms = o.interval_ms;
  settings.pacing.smart_wait = o.smart_wait;
  settings.pacing.block_size = o.smart_block;
  settings.pacing.wait_minutes = o.smart_minutes;
  // Second counts become durations here, so --block-wait 300 waits five minutes after a
  // verification request.
  settings.retry.block_wait = std::chrono::seconds(o.block_wait_seconds);
  settings.retry.block_retries = o.block_retries;
  settings.retry.failed_wait = std::chrono::seconds(o.retry_wait_seconds);
  // The leading line break keeps this message off a progress bar drawn in place.
  settings.on_block = [](std::chrono::steady_clock::time_point until) {
    std::fprintf(stderr, "\nkorvalo-cli: the engine asks for a verification; new queries wait until %s\n",
                 clock_text(until).c_str());
  };
  if (!o.proxies_file.empty()) {
    const FileBytes proxy_bytes = read_input(o.proxies_file);
    if (!proxy_bytes.error.empty()) return proxy_bytes.error;
    // A proxy file marked as UTF-16 is converted to UTF-8 before parsing, and any parse error is
    // prefixed with the file's name.
    const ProxyListParse list = parse_proxy_list(utf16_to_utf8_if_marked(proxy_bytes.bytes));
    if (!list.error.empty()) return o.proxies_file + ", " + list.error;
    // A readable file that lists no proxy is refused.
    if (list.proxies.empty()) return "no proxy in " + o.proxies_file;
    settings.proxies = list.proxies;
    // Proxy notices are printed only when a proxy list is in use.
    settings.on_proxy_notice = print_proxy_notice;
  }
  return {};
}

}  // namespace korvalo::cli
