#pragma once
// One HTTP exchange over libcurl: the request, redirects followed by hand (so
// that every hop gets its own proxy choice and only the final response's
// header block is kept), with time-outs, a size bound, and a task control
// that can pause or stop the exchange from another thread.
//
// Any number of threads may call at once. What one call leaves for the next
// is the connections of its whole exchanges: a connection whose response was
// read to its end stays open, and a later call to the same origin (scheme,
// host, port, proxy, trusted certificates), on any thread, sends its request
// over it instead of connecting again. A connection is never used by two
// calls at once, and one left in any other state (failed, stopped, too large,
// ended after the headers) is closed, never reused. Idle connections close
// after a minute unused, when the server closes them, or on
// close_idle_connections().

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

#include "pool/task_control.h"

namespace korvalo {

// A proxy that carries every hop of an exchange, plain HTTP and TLS alike
// (TLS through a CONNECT tunnel or SOCKS). The credentials go to libcurl
// apart from the address, so that they never stand in an address.
struct ProxyRoute {
  std::string address;  // "http://host:port", "https://…", "socks5://…", "socks5h://…"; "" none
  std::string user;
  std::string password;

  bool empty() const { return address.empty(); }
};

struct WebOptions {
  // Resolving the name and connecting (TLS handshake included) may take this long.
  std::chrono::milliseconds connect_timeout{60'000};
  // Once the request is sent, an exchange that receives nothing for this long
  // is abandoned. Time spent paused does not count.
  std::chrono::milliseconds idle_timeout{60'000};
  // A response body (or header section) larger than this is abandoned.
  std::size_t max_body_bytes = std::size_t{64} << 20;
  int max_redirects = 20;
  // A PEM file of certificates to trust instead of the system's. Empty: the
  // system's certificates. Only tests set it.
  std::string ca_file;
  // With an address, every hop goes through this proxy, whatever the
  // exchange's own `proxy` says; a proxy of the https scheme is checked
  // against `ca_file` too.
  ProxyRoute proxy{};
};

enum class ExchangeStatus {
  completed,    // a response arrived whole (whatever its status code)
  not_started,  // nothing was sent: the request could not be set up, or it was stopped first
  failed,       // refused, reset, timed out, too large, malformed response, TLS refused...
  cancelled,    // stopped by the task control after the request was under way
};

struct HttpExchange {
  std::string url;  // absolute http:// or https:// address
  std::string verb = "GET";
  bool send_body = false;  // with `send_body` the body goes out even when empty
  std::string body;
  // Request header lines ("Name: value"), sent in this order after Host and
  // User-Agent. A line with an empty value is sent as "Name:". Lines without
  // a ":" are not headers and are left out.
  std::vector<std::string> header_lines;
  std::string user_agent;  // sent unless `header_lines` holds a User-Agent line
  std::string proxy;       // host:port of a proxy for plain-HTTP hops; "" for none
  bool follow_redirects = true;
  bool headers_only = false;  // end the exchange once the final header block is in
  // Offer every content coding libcurl can decode (Accept-Encoding) and hand
  // back the body decoded. Without it the body comes back as sent and no
  // Accept-Encoding goes out. The size bound counts decoded bytes.
  bool decode_body = false;
};

struct HttpResponse {
  ExchangeStatus status = ExchangeStatus::not_started;
  long status_code = 0;
  // The final response's status line and header lines, each ended by CR LF
  // (no blank line after them). At most kKeptHeaderBytes are kept;
  // `header_block_size` is the full size.
  std::string header_block;
  std::size_t header_block_size = 0;
  std::string body;
  std::string error;  // what went wrong, for people; "" when completed
  std::string final_url;
  int redirects = 0;
};

inline constexpr std::size_t kKeptHeaderBytes = 256 * 1024;

// How a failed exchange's error begins when the proxy was reached but could
// not open the tunnel to the server (it answered the tunnel request with an
// error status): the proxy works; the server may be what is out of reach.
inline constexpr const char* kTunnelRefused = "the proxy could not open a tunnel";

HttpResponse perform_http_exchange(const HttpExchange& request, TaskControl* control = nullptr,
                                   const WebOptions& options = {});

// Closes every connection kept for later calls. A call under way keeps its
// connections until it returns, and then closes them too; once every call
// that was under way has returned, no connection of this module is open.
void close_idle_connections();

// The value of the first header line named `name` (letter case ignored) in a
// header block, without surrounding blanks; "" when there is none.
std::string find_header(std::string_view block, std::string_view name);

// Where a redirect leads: `location` (absolute, or relative to `base`) as an
// absolute http:// or https:// address; "" when it leads anywhere else or
// cannot be read.
std::string redirect_target(const std::string& base, std::string_view location);

// `url` with every byte that may not stand raw in a request target (controls,
// space, DEL, bytes of 0x80 and above) written as "%" and two hex digits.
std::string escape_url_bytes(std::string_view url);

}  // namespace korvalo
