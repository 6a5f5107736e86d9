#pragma once
// The program's web request: one complete HTTP exchange per call, with the
// header lines, cookies, redirect and proxy handling the rank queries and
// the update check rely on. The response body comes back as raw bytes.
//
// Each call is self-contained and may run on any thread, many at once.

#include <optional>
#include <string>
#include <string_view>

#include "net/http_exchange.h"
#include "net/url_parts.h"
#include "pool/task_control.h"
#include "text/text.h"

namespace korvalo {

// The User-Agent sent when the caller's header lines name none.
inline constexpr std::string_view kDefaultUserAgent =
    "Mozilla/4.0 (compatible; MSIE 9.0; Windows NT 6.1; Zuxo; .NET CLR 2.0.50727; .NET CLR 3.0.04506.648; "
    ".NET CLR 3.5.21022)";

// The arguments of one request, in their fixed order. "in/out" fields are
// rewritten by the call as described beside them.
struct WebRequest {
  Text url;               // in: the address; without a scheme http:// is assumed
  int method = 0;         // in: 0 GET without body; 1 POST with body; any other value GET with body
  Text post_text;         // in: the body as text, used when `post_bytes` is empty
  Text cookies;           // in/out: "name=value" items separated by ";"; on return the merged set
  Text response_cookies;  // out: the cookies the response set, joined by ";" without spaces
  Text headers;           // in/out: extra header lines separated by CR LF; on return the block sent
  Text location;          // in/out: the response's Location (or Content-Location) value; when it
                          // has none, the value passed in, or the raw header block if that was ""
  bool no_redirect = false;     // in: true returns a redirect instead of following it
  std::string post_bytes;       // in/out: the body as bytes; filled from `post_text` when a body is sent
  std::optional<Text> proxy;    // in: host:port of a proxy for plain-HTTP addresses; absent or "" direct
  Text response_headers;        // out: the final response's status line and header lines, each ended
                                // by CR LF; 5000 spaces when the exchange failed or the block
                                // holds 5000 bytes or more

  // Not among the arguments above: how the exchange went, for callers that care.
  ExchangeStatus status = ExchangeStatus::not_started;
  std::string error;
};

// Performs the exchange and returns the body exactly as received ("" on
// failure). When nothing could be sent (no host, a port beyond 65535, stopped
// before the start) the result is "" and no in/out or out field is changed.
// A failed exchange (refused, reset, timed out, a body above the size bound,
// stopped midway) gives "" and the header outcome of a missing header block.
//
// `control` (optional) pauses and stops the exchange from other threads: while
// paused nothing is sent or read; a stop ends the call within moments.
std::string web_request(WebRequest& request, TaskControl* control = nullptr, const WebOptions& options = {});

// The User-Agent a request with these header lines goes out with.
Text user_agent_for(std::string_view headers);

}  // namespace korvalo
