#include "net/url_parts.h"

#include <limits>

#include "net/spaces.h"

namespace korvalo {
namespace {

constexpr std::string_view kHttps = "https://";
constexpr std::string_view kHttp = "http://";

// Position (from 1) just after the scheme marker that url_host goes by.
int after_scheme(std::string_view url) {
  const Text lower = lower_ascii(url);
  if (lower.compare(0, kHttps.size(), kHttps) == 0) return static_cast<int>(kHttps.size()) + 1;
  const int at = find_text(lower, kHttp);
  return at == -1 ? 1 : at + static_cast<int>(kHttp.size());
}

}  // namespace

Text lower_ascii(std::string_view text) {
  Text out(text);
  for (std::size_t i = 0; i < out.size(); ++i) {
    const auto c = static_cast<unsigned char>(out[i]);
    if (c >= 0x80) {
      ++i;  // the second byte of a double-byte step is never a letter to fold
    } else if (c >= 'A' && c <= 'Z') {
      out[i] = static_cast<char>(c + ('a' - 'A'));
    }
  }
  return out;
}

bool url_is_secure(std::string_view url) { return lower_ascii(url.substr(0, 5)) == "https"; }

Text url_host(std::string_view url, bool keep_port) {
  Text s = lower_ascii(url);
  if (s.empty() || s.back() != '/') s += '/';
  std::string_view marker = kHttp;
  if (s.compare(0, kHttps.size(), kHttps) == 0) {
    marker = kHttps;
  } else if (find_text(s, kHttp) == -1) {
    s.insert(0, kHttp);
  }
  s = text_between(s, marker, "/");
  if (!keep_port) {
    const int colon = find_text(s, ":");
    if (colon != -1) s.resize(static_cast<std::size_t>(colon) - 1);
  }
  return s;
}

int url_port(std::string_view url) {
  const Text host = url_host(url, true);
  // The last ":" that begins a character (a second byte of 0x3A is not one).
  int last = -1;
  for (int at = find_text(host, ":"); at != -1; at = find_text(host, ":", at + 1)) last = at;
  if (last == -1) return url_is_secure(url) ? 443 : 80;
  long long port = 0;
  for (std::size_t i = static_cast<std::size_t>(last); i < host.size() && host[i] >= '0' && host[i] <= '9'; ++i) {
    port = port * 10 + (host[i] - '0');
    if (port > std::numeric_limits<int>::max()) return std::numeric_limits<int>::max();
  }
  return static_cast<int>(port);
}

Text url_path(std::string_view url) {
  const Text host = url_host(url, false);
  // The host is looked for after the scheme, so that a host such as "t" or
  // "tp" is not found inside the scheme's own letters.
  const int at = find_text(url, host, after_scheme(url), true);
  const int slash = find_text(url, "/", at, true);
  if (slash == -1) return "/";
  Text path(url.substr(static_cast<std::size_t>(slash) - 1));
  const std::size_t nul = path.find('\0');
  if (nul != Text::npos) path.resize(nul);
  return path;
}

Text header_value(std::string_view line) {
  const std::size_t colon = line.find(':');
  if (colon == std::string_view::npos) return {};
  return strip_spaces(line.substr(colon + 1));
}

}  // namespace korvalo
