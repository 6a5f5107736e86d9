#pragma once
// Where the search engine is: its scheme, host and port. Configured as
// "host", "host:port" (plain HTTP) or "scheme://host[:port]" with scheme
// http or https.

#include <optional>
#include <string>
#include <string_view>

#include "text/text.h"

namespace korvalo {

inline constexpr const char* kEngineHostVariable = "KORVALO_ENGINE_HOST";
inline constexpr const char* kDefaultEngine = "https://www.baidu.com";
inline constexpr const char* kDefaultEngineHost = "www.baidu.com";

struct EngineBase {
  std::string scheme = "https";  // "http" or "https"
  Text host = kDefaultEngineHost;  // lower-cased name or IPv4 address
  int port = 0;                  // 0: the scheme's own port

  // "https://www.baidu.com", "http://127.0.0.1:8080": scheme, host and the
  // port when it is not the scheme's own; no "/" at the end.
  std::string origin() const;
  // "www.baidu.com", "127.0.0.1:8080": the host with the port when one was given.
  Text host_port() const;

  bool operator==(const EngineBase&) const = default;
};

struct EngineBaseParse {
  std::optional<EngineBase> base;
  std::string error;  // one line naming the problem; "" when `base` is set
};

// Reads "host", "host:port", "http://host[:port]" or "https://host[:port]"
// (blanks around it and one "/" at the end are allowed). A text without a
// scheme means plain HTTP. Anything else is an error: another scheme, a path,
// a user name, an empty or impossible host, a port outside 1..65535.
EngineBaseParse parse_engine_base(std::string_view text);

// KORVALO_ENGINE_HOST read by parse_engine_base when set and not empty,
// otherwise https://www.baidu.com.
EngineBaseParse engine_base();

// The engine's host[:port] for the callers that build plain-HTTP addresses
// themselves: that of engine_base(), or the variable's raw value when it
// does not parse; "www.baidu.com" when it is not set.
Text engine_host();

}  // namespace korvalo
