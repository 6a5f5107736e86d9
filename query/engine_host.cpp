/*
 * Parses the engine's base address into a scheme, a lowercase host and an optional port, and
 * rejects any path, query, fragment or user part. origin() and host_port() format the result back
 * to text. engine_base() and engine_host() read kEngineHostVariable and fall back to defaults when
 * it is unset or empty.
 */
#include "query/engine_host.h"

#include <cstdlib>

#include "text/ascii.h"

namespace korvalo {
namespace {

bool host_byte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_';
}

// Any scheme other than https counts as port 80.
int default_port(std::string_view scheme) { return scheme == "https" ? 443 : 80; }

EngineBaseParse fail(std::string error) { return {std::nullopt, std::move(error)}; }

}  // namespace

std::string EngineBase::origin() const {
  std::string out = scheme + "://" + host;
  if (port != 0 && port != default_port(scheme)) out += ":" + std::to_string(port);
  return out;
}

// Ignores the scheme and shows any nonzero port.
Text EngineBase::host_port() const { return port == 0 ? host : host + ":" + std::to_string(port); }

EngineBaseParse parse_engine_base(std::string_view text) {
  text = trim_blanks(text);
  EngineBase base;
  base.scheme = "http";
  // Text without "://" keeps the scheme http.
  if (const std::size_t mark = text.find("://"); mark != std::string_view::npos) {
    base.scheme = ascii_lower(text.substr(0, mark));
    if (base.scheme != "http" && base.scheme != "https") {
      return fail("the engine address must start with http:// or https://");
    }
    text.remove_prefix(mark + 3);
  }
  // A single trailing slash is accepted, so "h:8080/" parses.
  if (!text.empty() && text.back() == '/') text.remove_suffix(1);
  if (text.find_first_of("/?#@") != std::string_view::npos) {
    return fail("the engine address takes a host and a port only");
  }

  const std::size_t colon = text.find(':');
  const std::string_view host = text.substr(0, colon);
  const std::string_view rest = colon == std::string_view::npos ? std::string_view() : text.substr(colon);
  if (host.empty()) return fail("the engine address names no host");
  for (const char c : host) {
    if (!host_byte(c)) return fail("the engine address has an unreadable host");
  }
  base.host = ascii_lower(host);

  if (!rest.empty()) {
    const std::string_view digits = rest.substr(1);
    // At most 5 digits keep stoi in range. ":99999" passes this check and then fails the 1–65535
    // test below, as ":0" does; "h:1:2" fails here.
    if (rest.front() != ':' || digits.empty() || digits.size() > 5 ||
        digits.find_first_not_of("0123456789") != std::string_view::npos) {
      return fail("the engine address has an unreadable port");
    }
    base.port = std::stoi(std::string(digits));
    if (base.port < 1 || base.port > 65535) return fail("the engine port must be between 1 and 65535");
  }
  return {base, {}};
}

EngineBaseParse engine_base() {
  const char* value = std::getenv(kEngineHostVariable);
  // An unset or empty variable gives the default EngineBase and no error.
  if (value == nullptr || *value == '\0') return {EngineBase{}, {}};
  return parse_engine_base(value);
}

Text engine_host() {
  const char* value = std::getenv(kEngineHostVariable);
  if (value == nullptr || *value == '\0') return kDefaultEngineHost;
  const EngineBaseParse parsed = parse_engine_base(value);
  // When the variable does not parse, its raw text is returned as it stands.
  return parsed.base ? parsed.base->host_port() : Text(value);
}

}  // namespace korvalo
