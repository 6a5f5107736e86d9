#include "net/http_exchange.h"

#include <curl/curl.h>

#include <algorithm>
#include <functional>
#include <cstdint>
#include <memory>
#include <optional>

#include "net/connection_pool.h"
#include "net/curl_setup.h"
#include "text/ascii.h"

namespace korvalo {
namespace {

using Clock = std::chrono::steady_clock;

// The most room made for an announced body before any of it has come.
constexpr std::uint64_t kMaxBodyReserve = std::uint64_t{8} << 20;

bool starts_with_nocase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; };
    if (lower(text[i]) != lower(prefix[i])) return false;
  }
  return true;
}

std::string_view strip_blanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

std::string_view strip_line_end(std::string_view line) {
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  return line;
}

// The status code of a status line "HTTP/x.y nnn ...", or 0.
long status_of(std::string_view line) {
  const std::size_t space = line.find(' ');
  if (space == std::string_view::npos || line.size() < space + 4) return 0;
  long code = 0;
  for (std::size_t i = space + 1; i < space + 4; ++i) {
    if (line[i] < '0' || line[i] > '9') return 0;
    code = code * 10 + (line[i] - '0');
  }
  return code;
}

// What one hop of the exchange has received so far. The callbacks run on the
// calling thread, inside curl_multi_perform.
struct HopState {
  std::size_t max_bytes = 0;
  bool headers_only = false;
  // libcurl may read a great deal within one call when data keeps coming,
  // so the body callback obeys the control too: a pause holds the transfer
  // there, a stop ends it there.
  TaskControl* control = nullptr;
  bool stopped = false;

  enum class Phase { before_status, in_headers, interim_done, final_done } phase = Phase::before_status;
  std::string block;
  std::size_t block_size = 0;
  std::size_t header_bytes = 0;
  long code = 0;
  std::string body;
  bool too_large = false;
  bool headers_complete = false;

  Clock::time_point last_activity = Clock::now();
  curl_off_t uploaded = 0;
};

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto& hop = *static_cast<HopState*>(user);
  const std::size_t length = size * count;
  hop.last_activity = Clock::now();
  hop.header_bytes += length;
  if (hop.header_bytes > hop.max_bytes) {
    hop.too_large = true;
    return 0;
  }
  const std::string_view line = strip_line_end(std::string_view(data, length));
  using Phase = HopState::Phase;
  if (hop.phase == Phase::final_done) return length;  // trailers after a chunked body
  if (hop.phase != Phase::in_headers) {
    if (!starts_with_nocase(line, "HTTP/")) return length;
    // A new status line: a redirect's or an interim (1xx) response's block is
    // dropped, so only the final response's block stays.
    hop.block.clear();
    hop.block_size = 0;
    hop.code = status_of(line);
    hop.phase = Phase::in_headers;
  } else if (line.empty()) {
    if (hop.code >= 100 && hop.code < 200) {
      hop.phase = Phase::interim_done;
      return length;
    }
    hop.phase = Phase::final_done;
    hop.headers_complete = true;
    if (hop.headers_only) return 0;
    // A body announced beyond the bound is abandoned before it is read.
    const std::string announced = find_header(hop.block, "Content-Length");
    if (!announced.empty() && announced.size() <= 18 &&
        announced.find_first_not_of("0123456789") == std::string::npos) {
      const std::uint64_t size = std::stoull(announced);
      if (size > hop.max_bytes) {
        hop.too_large = true;
        return 0;
      }
      // Room for the announced body, so that a large page is not copied
      // over and over while it grows. What is read still ends where the
      // transfer ends; a server that announces more than it sends only
      // leaves unused room, and never more than kMaxBodyReserve.
      hop.body.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(size, kMaxBodyReserve)));
    }
    return length;
  }
  hop.block_size += line.size() + 2;
  if (hop.block.size() + line.size() + 2 <= kKeptHeaderBytes) {
    hop.block.append(line);
    hop.block.append("\r\n");
  }
  return length;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto& hop = *static_cast<HopState*>(user);
  const std::size_t length = size * count;
  hop.last_activity = Clock::now();
  if (hop.headers_only) return 0;
  if (hop.control != nullptr && hop.control->state() != TaskControl::State::running) {
    const bool go_on = hop.control->wait_while_paused();
    hop.last_activity = Clock::now();  // time spent paused does not count as silence
    if (!go_on) {
      hop.stopped = true;
      return 0;
    }
  }
  if (length > hop.max_bytes - hop.body.size()) {
    hop.too_large = true;
    return 0;
  }
  hop.body.append(data, length);
  return length;
}

int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t uploaded) {
  auto& hop = *static_cast<HopState*>(user);
  if (uploaded != hop.uploaded) {
    hop.uploaded = uploaded;
    hop.last_activity = Clock::now();
  }
  return 0;
}

struct CurlUrlDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
using CurlUrl = std::unique_ptr<CURLU, CurlUrlDeleter>;

std::string url_part(CURLU* url, CURLUPart part) {
  char* text = nullptr;
  if (curl_url_get(url, part, &text, 0) != CURLUE_OK || text == nullptr) return {};
  std::string out(text);
  curl_free(text);
  return out;
}

}  // namespace

std::string redirect_target(const std::string& base, std::string_view location) {
  CurlUrl url(curl_url());
  if (!url || curl_url_set(url.get(), CURLUPART_URL, base.c_str(), 0) != CURLUE_OK) return {};
  const std::string escaped = escape_url_bytes(location);
  if (curl_url_set(url.get(), CURLUPART_URL, escaped.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) return {};
  const std::string scheme = ascii_lower(url_part(url.get(), CURLUPART_SCHEME));
  if (scheme != "http" && scheme != "https") return {};
  return url_part(url.get(), CURLUPART_URL);
}

namespace {

struct Target {
  std::string scheme;
  std::string host;
};

Target target_of(const std::string& address) {
  CurlUrl url(curl_url());
  if (!url || curl_url_set(url.get(), CURLUPART_URL, address.c_str(), 0) != CURLUE_OK) return {};
  return {ascii_lower(url_part(url.get(), CURLUPART_SCHEME)), ascii_lower(url_part(url.get(), CURLUPART_HOST))};
}

// What decides whether a kept connection can carry an exchange's first
// request: scheme, host and port, the proxy of a plain-HTTP address or the
// route of every hop (with its user, and its password as a hash), and the
// certificates trusted.
std::string origin_of(const std::string& address, const std::string& proxy, const WebOptions& options) {
  const std::string& ca_file = options.ca_file;
  CurlUrl url(curl_url());
  if (!url || curl_url_set(url.get(), CURLUPART_URL, address.c_str(), 0) != CURLUE_OK) return {};
  const std::string scheme = ascii_lower(url_part(url.get(), CURLUPART_SCHEME));
  char* port = nullptr;
  std::string origin = scheme + "://" + ascii_lower(url_part(url.get(), CURLUPART_HOST));
  if (curl_url_get(url.get(), CURLUPART_PORT, &port, CURLU_DEFAULT_PORT) == CURLUE_OK && port != nullptr) {
    origin += ":";
    origin += port;
  }
  curl_free(port);
  if (!options.proxy.empty()) {
    origin += " through " + options.proxy.address + " as " + options.proxy.user + " #" +
              std::to_string(std::hash<std::string>{}(options.proxy.password));
  } else if (scheme == "http" && !proxy.empty()) {
    origin += " via " + proxy;
  }
  if (!ca_file.empty()) origin += " trusting " + ca_file;
  return origin;
}

struct SlistDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using Slist = std::unique_ptr<curl_slist, SlistDeleter>;

// The header lines as libcurl takes them. A line whose value is blank is
// written "Name;", which libcurl sends as "Name:" (a bare "Name:" would only
// remove a header of its own). Cookie and Authorization lines are not carried
// to another host on a redirect.
Slist header_list(const std::vector<std::string>& lines, bool other_host) {
  curl_slist* list = nullptr;
  auto add = [&list](const std::string& line) {
    curl_slist* grown = curl_slist_append(list, line.c_str());
    if (grown != nullptr) list = grown;
  };
  for (const std::string& line : lines) {
    if (line.find_first_of("\r\n", 0) != std::string::npos || line.find('\0') != std::string::npos) continue;
    const std::size_t colon = line.find(':');
    if (colon == std::string::npos || colon == 0) continue;
    if (other_host && (starts_with_nocase(line, "Cookie:") || starts_with_nocase(line, "Authorization:"))) {
      continue;
    }
    if (strip_blanks(std::string_view(line).substr(colon + 1)).empty()) {
      add(line.substr(0, colon) + ";");
    } else {
      add(line);
    }
  }
  add("Expect:");  // no "100-continue" round before a body
  return Slist(list);
}

bool is_followed_redirect(long code) {
  return code == 301 || code == 302 || code == 303 || code == 307 || code == 308;
}

class Exchange {
public:
  Exchange(const HttpExchange& request, TaskControl* control, const WebOptions& options)
      : request_(request), control_(control), options_(options) {}

  ~Exchange() {
    if (waker_ != 0) control_->remove_waker(waker_);
    // Whatever connection the exchange left open is whole: libcurl closed
    // any whose transfer did not run to its end.
    ConnectionPool::process_pool().give_back(loan_, origin_);
  }

  HttpResponse run();

private:
  enum class HopEnd { completed, failed, cancelled, not_started };
  HopEnd run_hop(const std::string& url, const std::string& verb, bool send_body, bool other_host,
                 HopState& hop, std::string& error);
  HopEnd drive(CURL* easy, HopState& hop, std::string& error);

  const HttpExchange& request_;
  TaskControl* control_;
  const WebOptions& options_;
  std::string origin_;
  ConnectionPool::Loan loan_;
  CURLM* multi_ = nullptr;  // the borrowed handle, with the connections it keeps
  std::uint64_t waker_ = 0;
  bool sent_anything_ = false;
};

HttpResponse Exchange::run() {
  HttpResponse response;
  init_curl_once();
  origin_ = origin_of(request_.url, request_.proxy, options_);
  loan_ = ConnectionPool::process_pool().borrow(origin_);
  multi_ = loan_.multi;
  if (multi_ == nullptr) {
    response.error = "the transfer could not be set up";
    return response;
  }
  if (control_ != nullptr) {
    CURLM* multi = multi_;
    waker_ = control_->add_waker([multi] { curl_multi_wakeup(multi); });
  }

  const Target first = target_of(request_.url);
  std::string url = request_.url;
  std::string verb = request_.verb;
  bool send_body = request_.send_body;
  for (int hop_number = 0;; ++hop_number) {
    HopState hop;
    hop.max_bytes = options_.max_body_bytes;
    hop.headers_only = request_.headers_only;
    hop.control = control_;
    const bool other_host = hop_number > 0 && target_of(url).host != first.host;
    std::string error;
    const HopEnd end = run_hop(url, verb, send_body, other_host, hop, error);
    response.final_url = url;
    response.redirects = hop_number;
    if (end != HopEnd::completed) {
      response.status = end == HopEnd::cancelled ? (sent_anything_ ? ExchangeStatus::cancelled
                                                                    : ExchangeStatus::not_started)
                        : end == HopEnd::not_started ? ExchangeStatus::not_started
                                                     : ExchangeStatus::failed;
      response.error = std::move(error);
      return response;
    }
    if (request_.follow_redirects && is_followed_redirect(hop.code)) {
      const std::string next = redirect_target(url, find_header(hop.block, "Location"));
      if (!next.empty()) {
        if (hop_number >= options_.max_redirects) {
          response.status = ExchangeStatus::failed;
          response.error = "too many redirects";
          return response;
        }
        if (hop.code != 307 && hop.code != 308) {
          // As browsers do: the other redirects turn the request into a plain GET.
          verb = "GET";
          send_body = false;
        }
        url = next;
        continue;
      }
    }
    response.status = ExchangeStatus::completed;
    response.status_code = hop.code;
    response.header_block = std::move(hop.block);
    response.header_block_size = hop.block_size;
    response.body = std::move(hop.body);
    return response;
  }
}

Exchange::HopEnd Exchange::run_hop(const std::string& url, const std::string& verb, bool send_body,
                                   bool other_host, HopState& hop, std::string& error) {
  CURL* easy = curl_easy_init();
  if (easy == nullptr) {
    error = "the transfer could not be set up";
    return HopEnd::not_started;
  }
  const Target target = target_of(url);
  // The exchange's own proxy serves plain-HTTP addresses only; the options'
  // route serves every hop. "" also keeps libcurl from taking a proxy out of
  // the environment.
  const ProxyRoute& route = options_.proxy;
  const std::string proxy =
      !route.empty() ? route.address : target.scheme == "http" ? request_.proxy : std::string();
  Slist headers = header_list(request_.header_lines, other_host);

  curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
#if LIBCURL_VERSION_NUM >= 0x075700
  curl_easy_setopt(easy, CURLOPT_QUICK_EXIT, 1L);  // a stop never waits for a name lookup
#endif
#if LIBCURL_VERSION_NUM >= 0x075500
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
#else
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS, static_cast<long>(CURLPROTO_HTTP | CURLPROTO_HTTPS));
#endif
  curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(easy, CURLOPT_PATH_AS_IS, 1L);
  curl_easy_setopt(easy, CURLOPT_PROXY, proxy.c_str());
  curl_easy_setopt(easy, CURLOPT_NOPROXY, "");
  if (!route.empty()) {
    if (!route.user.empty() || !route.password.empty()) {
      curl_easy_setopt(easy, CURLOPT_PROXYUSERNAME, route.user.c_str());
      curl_easy_setopt(easy, CURLOPT_PROXYPASSWORD, route.password.c_str());
    }
    if (!options_.ca_file.empty()) curl_easy_setopt(easy, CURLOPT_PROXY_CAINFO, options_.ca_file.c_str());
  }
  curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options_.connect_timeout.count()));
  curl_easy_setopt(easy, CURLOPT_USERAGENT, request_.user_agent.c_str());
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers.get());
  if (request_.decode_body) {
    curl_easy_setopt(easy, CURLOPT_ACCEPT_ENCODING, "");
    curl_easy_setopt(easy, CURLOPT_HTTP_CONTENT_DECODING, 1L);
  } else {
    curl_easy_setopt(easy, CURLOPT_HTTP_CONTENT_DECODING, 0L);
  }
  curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, 256L * 1024);
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!options_.ca_file.empty()) curl_easy_setopt(easy, CURLOPT_CAINFO, options_.ca_file.c_str());
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, &hop);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &hop);
  curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, on_progress);
  curl_easy_setopt(easy, CURLOPT_XFERINFODATA, &hop);
  if (send_body) {
    curl_easy_setopt(easy, CURLOPT_POST, 1L);
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request_.body.size()));
    curl_easy_setopt(easy, CURLOPT_POSTFIELDS, request_.body.data());
    if (verb != "POST") curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, verb.c_str());
  } else {
    curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
    if (verb != "GET") curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, verb.c_str());
  }

  HopEnd end = HopEnd::failed;
  if (curl_multi_add_handle(multi_, easy) != CURLM_OK) {
    error = "the transfer could not be set up";
    end = HopEnd::not_started;
  } else {
    end = drive(easy, hop, error);
    curl_multi_remove_handle(multi_, easy);
  }
  curl_easy_cleanup(easy);
  return end;
}

Exchange::HopEnd Exchange::drive(CURL* easy, HopState& hop, std::string& error) {
  bool request_sent = false;
  for (;;) {
    if (control_ != nullptr) {
      if (control_->is_paused()) {
        // Frozen: libcurl is not called, so nothing is sent or read, until
        // the control runs again or stops.
        const Clock::time_point paused_at = Clock::now();
        const bool go_on = control_->wait_while_paused();
        hop.last_activity += Clock::now() - paused_at;
        if (!go_on) {
          error = "stopped";
          return HopEnd::cancelled;
        }
      }
      if (control_->is_stopped()) {
        error = "stopped";
        return HopEnd::cancelled;
      }
    }

    int running = 0;
    sent_anything_ = true;
    const CURLMcode polled = curl_multi_perform(multi_, &running);
    if (polled != CURLM_OK) {
      error = curl_multi_strerror(polled);
      return HopEnd::failed;
    }
    if (running == 0) {
      CURLcode result = CURLE_OK;
      int queued = 0;
      while (CURLMsg* message = curl_multi_info_read(multi_, &queued)) {
        if (message->msg == CURLMSG_DONE && message->easy_handle == easy) result = message->data.result;
      }
      loan_.note_kept_connection(easy);
      if (hop.stopped) {
        error = "stopped";
        return HopEnd::cancelled;
      }
      if (hop.too_large) {
        error = "the response is larger than " + std::to_string(hop.max_bytes) + " bytes";
        return HopEnd::failed;
      }
      if (hop.headers_only && hop.headers_complete) return HopEnd::completed;
      if (result != CURLE_OK) {
        long tunnel = 0;
        curl_easy_getinfo(easy, CURLINFO_HTTP_CONNECTCODE, &tunnel);
        error = tunnel >= 300 && tunnel != 407
                    ? std::string(kTunnelRefused) + " (it answered " + std::to_string(tunnel) + ")"
                    : std::string(curl_easy_strerror(result));
        return HopEnd::failed;
      }
      return HopEnd::completed;
    }

    const Clock::time_point now = Clock::now();
    if (!request_sent) {
      // While the name is looked up and the connection made, libcurl's
      // connect time-out governs; the silence count starts with the request.
      long request_size = 0;
      curl_easy_getinfo(easy, CURLINFO_REQUEST_SIZE, &request_size);
      request_sent = request_size > 0;
      hop.last_activity = now;
    }
    const auto silent = now - hop.last_activity;
    if (silent >= options_.idle_timeout) {
      error = "nothing received for " + std::to_string(options_.idle_timeout.count()) + " ms";
      return HopEnd::failed;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(options_.idle_timeout - silent);
    const int wait_ms = static_cast<int>(std::clamp<std::chrono::milliseconds::rep>(left.count() + 1, 1, 1000));
    curl_multi_poll(multi_, nullptr, 0, wait_ms, nullptr);
  }
}

}  // namespace

HttpResponse perform_http_exchange(const HttpExchange& request, TaskControl* control, const WebOptions& options) {
  Exchange exchange(request, control, options);
  return exchange.run();
}

std::string find_header(std::string_view block, std::string_view name) {
  while (!block.empty()) {
    const std::size_t end = block.find('\n');
    const std::string_view line = strip_line_end(block.substr(0, end));
    block = end == std::string_view::npos ? std::string_view() : block.substr(end + 1);
    if (line.size() > name.size() && line[name.size()] == ':' && starts_with_nocase(line, name)) {
      return std::string(strip_blanks(line.substr(name.size() + 1)));
    }
  }
  return {};
}

void close_idle_connections() { ConnectionPool::process_pool().close_idle(); }

std::string escape_url_bytes(std::string_view url) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(url.size());
  for (const char c : url) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte <= 0x20 || byte >= 0x7F) {
      out += '%';
      out += kHex[byte >> 4];
      out += kHex[byte & 0x0F];
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace korvalo
