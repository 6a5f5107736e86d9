#include "net/web_request.h"

#include <algorithm>
#include <vector>

#include "net/cookies.h"
#include "net/spaces.h"

namespace korvalo {
namespace {

constexpr std::size_t kHeaderBufferSize = 5000;

std::string_view up_to_nul(std::string_view text) { return text.substr(0, text.find('\0')); }

bool contains(std::string_view text, std::string_view sought, bool ignore_case = false) {
  return find_text(text, sought, 1, ignore_case) != -1;
}

// The header text completed with the lines every request carries. Each test
// is for the exact text, letter case included; the block gets no final CR LF.
void complete_headers(Text& headers, std::string_view url, std::string_view cookies) {
  if (!contains(headers, "Referer:")) {
    headers += headers.empty() ? "Referer: " : "\r\nReferer: ";
    headers += url;
  }
  if (!contains(headers, "Accept:")) headers += "\r\nAccept: */*";
  if (!contains(headers, "Accept-Language:")) headers += "\r\nAccept-Language: zh-cn";
  if (!contains(headers, "Content-Type:")) headers += "\r\nContent-Type: application/x-www-form-urlencoded";
  if (!cookies.empty()) {
    headers += "\r\nCookie: ";
    headers += cookies;
  }
}

// `text` split at CR LF: empty pieces between two separators are kept, an
// empty rest after the last separator is not a piece.
std::vector<std::string_view> split_crlf(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t begin = 0;
  while (begin < text.size()) {
    const std::size_t end = text.find("\r\n", begin);
    if (end == std::string_view::npos) {
      lines.push_back(text.substr(begin));
      break;
    }
    lines.push_back(text.substr(begin, end - begin));
    begin = end + 2;
  }
  return lines;
}

// The header text as separate lines for the wire. A stray CR or LF inside a
// line also ends it, so no caller text can smuggle a line break into a header.
std::vector<std::string> header_lines(std::string_view headers) {
  std::vector<std::string> lines;
  std::size_t begin = 0;
  while (begin <= headers.size()) {
    const std::size_t end = headers.find_first_of("\r\n", begin);
    const std::string_view line =
        headers.substr(begin, end == std::string_view::npos ? std::string_view::npos : end - begin);
    if (!line.empty()) lines.emplace_back(line);
    if (end == std::string_view::npos) break;
    begin = end + 1;
  }
  return lines;
}

// Whether the host can be looked up at all: letters, digits, "-", "." and
// "_", or bytes of a non-ASCII name. Anything else ("?", "@", "#"...) cannot
// name a host, and libcurl would read the address differently.
bool plausible_host(std::string_view host) {
  for (const char c : host) {
    const auto byte = static_cast<unsigned char>(c);
    const bool ok = byte >= 0x80 || (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') ||
                    (byte >= '0' && byte <= '9') || c == '-' || c == '.' || c == '_';
    if (!ok) return false;
  }
  return true;
}

// Steps 11-14 of the exchange: the outputs read off the header block.
void read_response_headers(WebRequest& request) {
  request.response_cookies.clear();
  for (const std::string_view line : split_crlf(request.response_headers)) {
    if (contains(line, "Location:")) request.location = header_value(line);
    if (contains(line, "Set-Cookie")) {
      request.response_cookies += strip_spaces(text_between(line, "Set-Cookie:", ";"));
      request.response_cookies += "; ";
    }
  }
  if (!request.response_cookies.empty()) request.response_cookies.resize(request.response_cookies.size() - 2);
  if (request.location.empty()) request.location = request.response_headers;
  merge_cookies(request.cookies, request.response_cookies);
}

}  // namespace

Text user_agent_for(std::string_view headers) {
  if (!contains(headers, "User-Agent:", true)) return Text(kDefaultUserAgent);
  Text agent = strip_spaces(text_between(headers, "User-Agent:", "\r\n"));
  if (agent.empty()) agent = header_value(up_to_nul(headers));
  return agent;
}

std::string web_request(WebRequest& request, TaskControl* control, const WebOptions& options) {
  if (control != nullptr && !control->wait_while_paused()) {
    request.status = ExchangeStatus::not_started;
    request.error = "stopped";
    return {};
  }
  const Text host = url_host(request.url);
  const bool secure = url_is_secure(request.url);
  int port = url_port(request.url);
  if (host.empty() || port > 65535) {
    request.status = ExchangeStatus::not_started;
    request.error = host.empty() ? "the address names no host" : "the port is out of range";
    return {};
  }
  const int default_port = secure ? 443 : 80;
  if (port == 0) port = default_port;

  // The fields the exchange rewrites before anything is sent, kept so that an
  // exchange that never starts leaves them as they were.
  const Text headers_before = request.headers;
  const std::string post_bytes_before = request.post_bytes;

  HttpExchange exchange;
  exchange.user_agent = user_agent_for(request.headers);
  // The agent goes out as a header of its own only when no line names one;
  // a line break in it (taken from a block whose last line names it) ends it.
  exchange.user_agent.resize(std::min(exchange.user_agent.find_first_of("\r\n"), exchange.user_agent.size()));
  complete_headers(request.headers, request.url, request.cookies);
  exchange.header_lines = header_lines(request.headers);
  exchange.verb = request.method == 1 ? "POST" : "GET";
  if (request.method != 0) {
    if (request.post_bytes.empty()) request.post_bytes = Text(up_to_nul(request.post_text));
    exchange.send_body = request.method == 1 || !request.post_bytes.empty();
    exchange.body = request.post_bytes;
  }
  exchange.url = (secure ? "https://" : "http://") + host;
  if (port != default_port) exchange.url += ":" + std::to_string(port);
  exchange.url += escape_url_bytes(url_path(request.url));
  if (request.proxy) exchange.proxy = strip_spaces(*request.proxy);
  exchange.follow_redirects = !request.no_redirect;

  HttpResponse response;
  if (plausible_host(host)) {
    response = perform_http_exchange(exchange, control, options);
  } else {
    response.status = ExchangeStatus::failed;
    response.error = "the address names no host that can be looked up";
  }
  request.status = response.status;
  request.error = response.error;
  if (response.status == ExchangeStatus::not_started) {
    request.headers = headers_before;
    request.post_bytes = post_bytes_before;
    return {};
  }

  const bool have_block =
      response.status == ExchangeStatus::completed && response.header_block_size < kHeaderBufferSize;
  request.response_headers =
      have_block ? Text(up_to_nul(response.header_block)) : Text(kHeaderBufferSize, ' ');
  read_response_headers(request);
  if (response.status != ExchangeStatus::completed) return {};
  return std::move(response.body);
}

}  // namespace korvalo
