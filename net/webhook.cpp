#include "net/webhook.h"

#include <curl/curl.h>

#include <algorithm>
#include <thread>

#include "net/curl_setup.h"
#include "text/ascii.h"

namespace korvalo {

namespace {

using Clock = std::chrono::steady_clock;

struct Split {
  std::string scheme;     // "https", as written
  std::string userinfo;   // without "@"; "" when none
  std::string host;       // host[:port]
  std::string path;       // from the first "/" after the host, up to "?" or "#"
  bool has_query = false;
  bool has_fragment = false;
  bool ok = false;
};

Split split(const std::string& url) {
  Split s;
  const std::size_t colon = url.find("://");
  if (colon == std::string::npos) return s;
  s.scheme = url.substr(0, colon);
  const std::size_t start = colon + 3;
  const std::size_t authority_end = std::min(url.find_first_of("/?#", start), url.size());
  std::string authority = url.substr(start, authority_end - start);
  if (const std::size_t at = authority.rfind('@'); at != std::string::npos) {
    s.userinfo = authority.substr(0, at);
    authority = authority.substr(at + 1);
  }
  s.host = authority;
  const std::size_t path_end = std::min(url.find_first_of("?#", authority_end), url.size());
  s.path = url.substr(authority_end, path_end - authority_end);
  const std::size_t query = url.find('?', authority_end);
  const std::size_t fragment = url.find('#', authority_end);
  s.has_query = query != std::string::npos && (fragment == std::string::npos || query < fragment);
  s.has_fragment = fragment != std::string::npos;
  s.ok = true;
  return s;
}

// `text` without any piece of `url` that the mask hides (the query, the
// fragment, the user information): libcurl's messages may quote the address.
std::string scrub(std::string text, const std::string& url, const std::string& masked) {
  auto cut = [&text](const std::string& secret, const std::string& with) {
    if (secret.empty()) return;
    for (std::size_t at; (at = text.find(secret)) != std::string::npos;) text.replace(at, secret.size(), with);
  };
  cut(url, masked);
  const Split s = split(url);
  if (const std::size_t q = url.find_first_of("?#"); q != std::string::npos && q + 1 < url.size()) {
    cut(url.substr(q + 1), "***");
  }
  cut(s.userinfo, "***");
  for (char& c : text) {
    if (c == '\r' || c == '\n') c = ' ';
  }
  return text;
}

size_t discard_body(char*, size_t size, size_t count, void*) { return size * count; }

int watch_stop(void* stop, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  const auto* flag = static_cast<const std::atomic<bool>*>(stop);
  return flag != nullptr && flag->load() ? 1 : 0;
}

struct Attempt {
  bool answered = false;  // an HTTP answer came
  long status = 0;
  std::string error;      // libcurl's, when no answer came
};

Attempt post_once(const std::string& url, const std::string& json, const WebhookTiming& timing,
                  const std::atomic<bool>* stop) {
  Attempt attempt;
  CURL* curl = curl_easy_init();
  if (curl == nullptr) {
    attempt.error = "cannot set up the request";
    return attempt;
  }
  char error_text[CURL_ERROR_SIZE] = {};
  curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
  headers = curl_slist_append(headers, "Expect:");
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_POST, 1L);
  curl_easy_setopt(curl, CURLOPT_POSTFIELDS, json.data());
  curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(json.size()));
  curl_easy_setopt(curl, CURLOPT_USERAGENT, "korvalo");
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(timing.connect_timeout.count()));
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(timing.request_timeout.count()));
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, discard_body);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error_text);
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, watch_stop);
  curl_easy_setopt(curl, CURLOPT_XFERINFODATA, const_cast<std::atomic<bool>*>(stop));
  const CURLcode code = curl_easy_perform(curl);
  if (code == CURLE_OK) {
    attempt.answered = true;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &attempt.status);
  } else {
    attempt.error = error_text[0] != '\0' ? error_text : curl_easy_strerror(code);
  }
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  return attempt;
}

// Sleeps `pause`, waking early once `stop` is set; false when it was.
bool pause_unless_stopped(std::chrono::milliseconds pause, const std::atomic<bool>* stop) {
  const auto until = Clock::now() + pause;
  while (Clock::now() < until) {
    if (stop != nullptr && stop->load()) return false;
    std::this_thread::sleep_for(std::min<Clock::duration>(std::chrono::milliseconds(20), until - Clock::now()));
  }
  return stop == nullptr || !stop->load();
}

}  // namespace

std::string mask_webhook_url(const std::string& url) {
  const Split s = split(url);
  if (!s.ok) {
    const std::size_t cut = url.find_first_of("?#@");
    return cut == std::string::npos ? url : url.substr(0, cut) + "***";
  }
  std::string out = s.scheme + "://" + (s.userinfo.empty() ? "" : "***@") + s.host + s.path;
  if (s.has_query) out += "?***";
  return out;
}

bool is_webhook_url(const std::string& url) {
  const Split s = split(url);
  if (!s.ok || s.host.empty()) return false;
  const std::string scheme = ascii_lower(s.scheme);
  return scheme == "http" || scheme == "https";
}

WebhookResult post_webhook(const std::string& url, const std::string& json, const WebhookTiming& timing,
                           const std::atomic<bool>* stop) {
  init_curl_once();
  const std::string masked = mask_webhook_url(url);
  WebhookResult result;
  std::chrono::milliseconds pause = timing.first_pause;
  const int attempts = std::max(1, timing.attempts);
  std::string last;
  for (int i = 0; i < attempts; ++i) {
    if (i > 0) {
      if (!pause_unless_stopped(pause, stop)) break;
      pause *= 2;
    }
    const Attempt attempt = post_once(url, json, timing, stop);
    ++result.attempts;
    if (stop != nullptr && stop->load()) break;
    if (attempt.answered) {
      result.status = attempt.status;
      if (attempt.status >= 200 && attempt.status < 300) {
        result.delivered = true;
        result.message = "alert delivered to " + masked + " (HTTP " + std::to_string(attempt.status) + ", " +
                         std::to_string(result.attempts) + (result.attempts == 1 ? " attempt)" : " attempts)");
        return result;
      }
      last = "HTTP " + std::to_string(attempt.status);
      if (attempt.status < 500) break;  // the address or the message is refused: trying again changes nothing
    } else {
      last = scrub(attempt.error, url, masked);
    }
  }
  if (stop != nullptr && stop->load()) {
    result.failure = "given up: the program is ending";
    result.message = "alert to " + masked + " " + result.failure;
    return result;
  }
  result.failure = last;
  result.message = "alert not delivered to " + masked + ": " + last + " (" + std::to_string(result.attempts) +
                   (result.attempts == 1 ? " attempt)" : " attempts)");
  return result;
}

}  // namespace korvalo
