#pragma once
// A proxy the queries go out through: http://, https://, socks5:// or
// socks5h:// (the proxy resolves the engine's name), with an optional
// user:password@, and the list the user gives, one proxy a line.
//
// The password never leaves this struct except towards libcurl: the display
// form and every error text leave it out.

#include <string>
#include <string_view>
#include <vector>

#include "net/http_exchange.h"

namespace korvalo {

enum class ProxyScheme { http, https, socks5, socks5h };

struct ProxyAddress {
  ProxyScheme scheme = ProxyScheme::http;
  std::string host;  // a name or an address; an IPv6 address without brackets
  int port = 0;
  std::string user;      // decoded; "" without credentials
  std::string password;  // decoded

  bool has_credentials() const { return !user.empty() || !password.empty(); }
  // "scheme://host:port", without credentials.
  std::string address() const;
  // What people see: "scheme://user:***@host:port" (the user only when there
  // is one, the password never).
  std::string display() const;
  // The route libcurl takes, credentials apart from the address.
  ProxyRoute route() const;
};

struct ProxyParse {
  bool ok = false;
  ProxyAddress proxy;
  std::string error;  // why the text is no proxy; never quotes the text itself
};

// One proxy: "scheme://[user[:password]@]host[:port]" with an optional "/"
// after it. Without a port: 80 (http), 443 (https), 1080 (socks). User and
// password may hold %XX escapes.
ProxyParse parse_proxy(std::string_view text);

struct ProxyListParse {
  std::vector<ProxyAddress> proxies;
  int error_line = 0;  // from 1; 0 when the whole list was read
  std::string error;   // "line N: why"; never quotes the line
};

// One proxy a line (LF, CR LF or CR); blanks around a line are ignored, and
// so are empty lines and lines starting with '#'. The first malformed line
// refuses the whole list.
ProxyListParse parse_proxy_list(std::string_view text);

}  // namespace korvalo
