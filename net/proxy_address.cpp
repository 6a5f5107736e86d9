#include "net/proxy_address.h"

#include <charconv>

#include "text/ascii.h"

namespace korvalo {
namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// %XX escapes decoded; false on a broken escape.
bool percent_decode(std::string_view text, std::string& out) {
  // Each '%' needs two hex digits of either case after it, e.g. "p%40ss" decodes to "p@ss"; "%4"
  // at the end or "%zz" returns false with `out` partly filled.
  out.clear();
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    if (i + 2 >= text.size()) return false;
    const int high = hex_value(text[i + 1]);
    const int low = hex_value(text[i + 2]);
    if (high < 0 || low < 0) return false;
    out += static_cast<char>(high * 16 + low);
    i += 2;
  }
  return true;
}

std::string percent_encode(std::string_view text) {
  // Only letters, digits and - . _ ~ stay raw; every other byte becomes upper-case %XX, e.g. "a@b"
  // becomes "a%40b".
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                       c == '.' || c == '_' || c == '~';
    if (plain) {
      out += c;
    } else {
      out += '%';
      out += kHex[byte >> 4];
      out += kHex[byte & 0x0F];
    }
  }
  return out;
}

bool host_character(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_';
}

std::string_view scheme_name(ProxyScheme scheme) {
  switch (scheme) {
    case ProxyScheme::http: return "http";
    case ProxyScheme::https: return "https";
    case ProxyScheme::socks5: return "socks5";
    case ProxyScheme::socks5h: return "socks5h";
  }
  // Reached only for a value outside the four named schemes.
  return "http";
}

std::string host_port(const ProxyAddress& proxy) {
  // A host holding ':' is taken for an IPv6 literal and bracketed again: "::1" with port 8080
  // gives "[::1]:8080".
  const bool v6 = proxy.host.find(':') != std::string::npos;
  return (v6 ? "[" + proxy.host + "]" : proxy.host) + ":" + std::to_string(proxy.port);
}

ProxyParse refuse(std::string why) {
  ProxyParse result;
  result.error = std::move(why);
  return result;
}

}  // namespace

std::string ProxyAddress::address() const { return std::string(scheme_name(scheme)) + "://" + host_port(*this); }

std::string ProxyAddress::display() const {
  std::string out = std::string(scheme_name(scheme)) + "://";
  // The password never appears; only the encoded user name and a fixed "***" show that credentials
  // exist.
  if (has_credentials()) out += percent_encode(user) + ":***@";
  return out + host_port(*this);
}

ProxyRoute ProxyAddress::route() const { return {address(), user, password}; }

ProxyParse parse_proxy(std::string_view text) {
  text = trim_blanks(text);
  const std::size_t mark = text.find("://");
  if (mark == std::string_view::npos) return refuse("no scheme: write http://, https://, socks5:// or socks5h://");
  const std::string scheme = ascii_lower(text.substr(0, mark));
  ProxyAddress proxy;
  if (scheme == "http") {
    proxy.scheme = ProxyScheme::http;
  } else if (scheme == "https") {
    proxy.scheme = ProxyScheme::https;
  } else if (scheme == "socks5") {
    proxy.scheme = ProxyScheme::socks5;
  } else if (scheme == "socks5h") {
    proxy.scheme = ProxyScheme::socks5h;
  } else {
    return refuse("unknown scheme; write http://, https://, socks5:// or socks5h://");
  }
  std::string_view rest = text.substr(mark + 3);
  if (!rest.empty() && rest.back() == '/') rest.remove_suffix(1);
  if (rest.find_first_of("/?# \t") != std::string_view::npos) {
    return refuse("a proxy is scheme://host:port, without a path or blanks");
  }

  // The last '@' ends the credentials, so a raw '@' may stand in them; the first ':' splits user
  // from password, so only the password may hold a raw ':'. Without ':' the password is empty.
  if (const std::size_t at = rest.rfind('@'); at != std::string_view::npos) {
    const std::string_view credentials = rest.substr(0, at);
    rest.remove_prefix(at + 1);
    const std::size_t colon = credentials.find(':');
    const std::string_view user = credentials.substr(0, colon);
    const std::string_view password =
        colon == std::string_view::npos ? std::string_view() : credentials.substr(colon + 1);
    if (user.empty()) return refuse("the user name before '@' is empty");
    if (!percent_decode(user, proxy.user) || !percent_decode(password, proxy.password)) {
      return refuse("a broken %-escape in the user name or password");
    }
  }

  std::string_view port_text;
  if (!rest.empty() && rest.front() == '[') {
    const std::size_t close = rest.find(']');
    if (close == std::string_view::npos) return refuse("an IPv6 address without its closing ']'");
    proxy.host = std::string(rest.substr(1, close - 1));
    // Only hex digits, ':' and '.' pass, so a zone such as "[fe80::1%eth0]" is refused; the
    // address is not checked further.
    if (proxy.host.empty() || proxy.host.find_first_not_of("0123456789abcdefABCDEF:.") != std::string::npos) {
      return refuse("not an IPv6 address between '[' and ']'");
    }
    rest.remove_prefix(close + 1);
    if (!rest.empty()) {
      if (rest.front() != ':') return refuse("something after the IPv6 address that is no port");
      port_text = rest.substr(1);
      if (port_text.empty()) return refuse("a ':' without a port");
    }
  } else {
    // Without brackets the host ends at the first ':', so "h:80:90" leaves port text "80:90",
    // which the port check refuses.
    const std::size_t colon = rest.find(':');
    proxy.host = std::string(rest.substr(0, colon));
    if (colon != std::string_view::npos) {
      port_text = rest.substr(colon + 1);
      if (port_text.empty()) return refuse("a ':' without a port");
    }
    if (proxy.host.empty()) return refuse("no host");
    for (const char c : proxy.host) {
      if (!host_character(c)) return refuse("the host holds a character no host name has");
    }
  }

  if (port_text.empty()) {
    proxy.port = proxy.scheme == ProxyScheme::http ? 80 : proxy.scheme == ProxyScheme::https ? 443 : 1080;
  } else {
    int port = 0;
    const auto [end, ec] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
    // from_chars must consume the whole text: "8080x" stops early, "+80" does not parse, "0" and
    // "99999" fall outside 1 to 65535.
    if (ec != std::errc() || end != port_text.data() + port_text.size() || port < 1 || port > 65535) {
      return refuse("the port must be a number from 1 to 65535");
    }
    proxy.port = port;
  }
  ProxyParse result;
  result.ok = true;
  result.proxy = std::move(proxy);
  return result;
}

ProxyListParse parse_proxy_list(std::string_view text) {
  ProxyListParse result;
  int line_number = 0;
  // The line_number test gives empty input one pass, yielding no proxies and no error; a line ends
  // at LF, CR or CR LF.
  while (!text.empty() || line_number == 0) {
    ++line_number;
    const std::size_t end = text.find_first_of("\r\n");
    const std::string_view line = trim_blanks(text.substr(0, end));
    if (end == std::string_view::npos) {
      text = {};
    } else {
      const bool crlf = text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n';
      text.remove_prefix(end + (crlf ? 2 : 1));
    }
    // Blank lines and lines starting with '#' after trimming are skipped but still counted.
    if (line.empty() || line.front() == '#') {
      if (text.empty()) break;
      continue;
    }
    ProxyParse parsed = parse_proxy(line);
    if (!parsed.ok) {
      result.proxies.clear();
      result.error_line = line_number;
      result.error = "line " + std::to_string(line_number) + ": " + parsed.error;
      return result;
    }
    result.proxies.push_back(std::move(parsed.proxy));
    if (text.empty()) break;
  }
  return result;
}

}  // namespace korvalo
