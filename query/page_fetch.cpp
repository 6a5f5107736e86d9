/*
 * Builds the engine's result-page address for a keyword and fetches that page with one GET,
 * returning the body either as raw bytes or converted to Text.
 */
#include "query/page_fetch.h"

#include "net/web_request.h"
#include "query/engine_host.h"

namespace korvalo {

Text search_address(std::string_view keyword, std::string_view host) {
  Text address = "http://";
  address.append(host);
  address += "/s?wd=";
  address += url_encode(keyword, true, true);
  address += "&rn=100";
  return address;
}

// The host comes from engine_host() at each call rather than being fixed once.
Text search_address(std::string_view keyword) { return search_address(keyword, engine_host()); }

std::string fetch_page_bytes(std::string_view address, bool no_redirect, TaskControl* control,
                             const WebOptions& options) {
  WebRequest request;
  request.url = Text(address);
  request.method = 0;
  request.no_redirect = no_redirect;
  request.proxy = Text();  // given, but empty: the engine is reached directly
  return web_request(request, control, options);
}

Text fetch_page_text(std::string_view address, bool no_redirect, TaskControl* control, const WebOptions& options) {
  const std::string body = fetch_page_bytes(address, no_redirect, control, options);
  // A failed or stopped exchange gives an empty body, which is returned as empty Text without any
  // conversion.
  if (body.empty()) return {};
  return utf8_to_ansi(body);
}

}  // namespace korvalo
