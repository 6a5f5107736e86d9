#include "query/engine_host.h"

#include <cstdlib>

namespace korvalo {
namespace {

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  }
  return out;
}

bool host_byte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_';
}

int default_port(std::string_view scheme) { return scheme == "https" ? 443 : 80; }

EngineBaseParse fail(std::string error) { return {std::nullopt, std::move(error)}; }

}  // namespace

std::string EngineBase::origin() const {
  std::string out = scheme + "://" + host;
  if (port != 0 && port != default_port(scheme)) out += ":" + std::to_string(port);
  return out;
}

Text EngineBase::host_port() const { return port == 0 ? host : host + ":" + std::to_string(port); }

EngineBaseParse parse_engine_base(std::string_view text) {
  text = trim(text);
  EngineBase base;
  base.scheme = "http";
  if (const std::size_t mark = text.find("://"); mark != std::string_view::npos) {
    base.scheme = lower(text.substr(0, mark));
    if (base.scheme != "http" && base.scheme != "https") {
      return fail("the engine address must start with http:// or https://");
    }
    text.remove_prefix(mark + 3);
  }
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
  base.host = lower(host);

  if (!rest.empty()) {
    const std::string_view digits = rest.substr(1);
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
  if (value == nullptr || *value == '\0') return {EngineBase{}, {}};
  return parse_engine_base(value);
}

Text engine_host() {
  const char* value = std::getenv(kEngineHostVariable);
  if (value == nullptr || *value == '\0') return kDefaultEngineHost;
  const EngineBaseParse parsed = parse_engine_base(value);
  return parsed.base ? parsed.base->host_port() : Text(value);
}

}  // namespace korvalo
