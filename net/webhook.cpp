#include "net/webhook.h"

#include <curl/curl.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <charconv>
#include <optional>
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
  std::string tail;       // everything after the host: path, query, fragment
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
  s.tail = url.substr(authority_end);
  s.ok = true;
  return s;
}

// Whether a tail after the host holds anything worth hiding ("" and "/" do not).
bool hides_something(const std::string& tail) { return !tail.empty() && tail != "/"; }

// `text` on one line, without any piece of `url` that the mask hides (the
// path, the query, the user information): libcurl's messages and robots'
// answers may quote the address.
std::string scrub(std::string text, const std::string& url, const std::string& masked) {
  auto cut = [&text](const std::string& secret, const std::string& with) {
    if (secret.size() < 2) return;
    for (std::size_t at; (at = text.find(secret)) != std::string::npos;) text.replace(at, secret.size(), with);
  };
  cut(url, masked);
  const Split s = split(url);
  if (s.ok && hides_something(s.tail)) {
    cut(s.tail, "/***");
    // Each piece of the path and the query on its own too: a token quoted alone.
    std::size_t from = 0;
    while (from < s.tail.size()) {
      const std::size_t end = std::min(s.tail.find_first_of("/?#&=", from), s.tail.size());
      if (end - from >= 8) cut(s.tail.substr(from, end - from), "***");
      from = end + 1;
    }
  }
  cut(s.userinfo, "***");
  for (char& c : text) {
    if (c == '\r' || c == '\n' || c == '\t') c = ' ';
  }
  return text;
}

// At most `limit` bytes of UTF-8 `text`, not ending inside a character.
std::string cut_utf8(std::string text, std::size_t limit) {
  if (text.size() <= limit) return text;
  std::size_t end = limit;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  text.resize(end);
  return text + "…";
}

// The first kWebhookAnswerLimit bytes of the answer; once they are in, the
// transfer ends (the write error that follows is the limit, not a failure).
struct AnswerBody {
  std::string bytes;
  bool cut = false;
};

size_t keep_body(char* data, size_t size, size_t count, void* target) {
  auto* body = static_cast<AnswerBody*>(target);
  const std::size_t n = size * count;
  const std::size_t room = kWebhookAnswerLimit - body->bytes.size();
  if (n <= room) {
    body->bytes.append(data, n);
    return n;
  }
  body->bytes.append(data, room);
  body->cut = true;
  return 0;
}

int watch_stop(void* stop, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  const auto* flag = static_cast<const std::atomic<bool>*>(stop);
  return flag != nullptr && flag->load() ? 1 : 0;
}

struct Attempt {
  bool answered = false;  // an HTTP answer came
  long status = 0;
  std::string body;       // its first kWebhookAnswerLimit bytes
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
  AnswerBody body;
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
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, keep_body);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error_text);
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, watch_stop);
  curl_easy_setopt(curl, CURLOPT_XFERINFODATA, const_cast<std::atomic<bool>*>(stop));
  const CURLcode code = curl_easy_perform(curl);
  if (code == CURLE_OK || (code == CURLE_WRITE_ERROR && body.cut)) {
    attempt.answered = true;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &attempt.status);
    attempt.body = std::move(body.bytes);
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
    // No scheme: what may be a host is kept, the rest hidden.
    const std::size_t cut = url.find_first_of("/?#@");
    return cut == std::string::npos ? url : url.substr(0, cut) + "/***";
  }
  std::string out = s.scheme + "://" + (s.userinfo.empty() ? "" : "***@") + s.host;
  if (hides_something(s.tail)) return out + "/***";
  return out + s.tail;
}

std::string robot_refusal(const std::string& body) {
  using json = nlohmann::json;
  const json answer = json::parse(body, nullptr, false);
  if (!answer.is_object()) return {};
  // A code as a number, or as a text holding a whole number.
  auto code_of = [](const json& value) -> std::optional<std::string> {
    if (value.is_number_integer() || value.is_number_unsigned()) {
      if (value == 0) return std::nullopt;
      return value.dump();
    }
    if (value.is_number_float()) return value == 0.0 ? std::nullopt : std::optional<std::string>(value.dump());
    if (!value.is_string()) return std::nullopt;
    const std::string& text = value.get_ref<const std::string&>();
    long long n = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), n);
    if (text.empty() || error != std::errc() || end != text.data() + text.size() || n == 0) return std::nullopt;
    return text;
  };
  struct Field {
    const char* code;
    const char* message;
  };
  for (const Field field : {Field{"errcode", "errmsg"}, Field{"code", "msg"}, Field{"StatusCode", "StatusMessage"}}) {
    const auto it = answer.find(field.code);
    if (it == answer.end()) continue;
    const std::optional<std::string> code = code_of(*it);
    if (!code) continue;
    std::string said;
    for (const char* name : {field.message, "errmsg", "msg", "StatusMessage", "message"}) {
      const auto m = answer.find(name);
      if (m != answer.end() && m->is_string() && !m->get_ref<const std::string&>().empty()) {
        said = m->get<std::string>();
        break;
      }
    }
    std::string out = std::string(field.code) + " " + *code;
    if (!said.empty()) out += ": " + cut_utf8(said, 300);
    for (char& c : out) {
      if (c == '\r' || c == '\n' || c == '\t') c = ' ';
    }
    return out;
  }
  return {};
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
      const std::string refusal = scrub(robot_refusal(attempt.body), url, masked);
      if (attempt.status >= 200 && attempt.status < 300 && !refusal.empty()) {
        // The robot answered and said no: asking again changes nothing.
        last = "refused by the robot (" + refusal + ")";
        break;
      }
      if (attempt.status >= 200 && attempt.status < 300) {
        result.delivered = true;
        result.message = "alert delivered to " + masked + " (HTTP " + std::to_string(attempt.status) + ", " +
                         std::to_string(result.attempts) + (result.attempts == 1 ? " attempt)" : " attempts)");
        return result;
      }
      last = "HTTP " + std::to_string(attempt.status);
      if (!refusal.empty()) last += " (" + refusal + ")";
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
