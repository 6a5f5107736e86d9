#pragma once
// One JSON message POSTed to a webhook: tried again with a growing pause on
// a connection error, a time-out or a 5xx answer; a 4xx answer is final.
// A robot that refuses a message with a 2xx answer and an error code in its
// JSON body (office robots do) has not taken it: that is a final failure too.
// Every message this module writes names the address masked, since robots'
// tokens stand in its path or its query string.

#include <atomic>
#include <chrono>
#include <string>

namespace korvalo {

struct WebhookTiming {
  int attempts = 3;
  // The pause before the second try; each later pause is twice the one before.
  std::chrono::milliseconds first_pause{1000};
  std::chrono::milliseconds connect_timeout{5000};
  std::chrono::milliseconds request_timeout{10000};  // the whole exchange
};

// How much of an answer is read; the rest is not waited for.
inline constexpr std::size_t kWebhookAnswerLimit = 64 * 1024;

struct WebhookResult {
  bool delivered = false;  // a 2xx answer came that names no error
  long status = 0;         // the last answer's HTTP status; 0 when none came
  int attempts = 0;
  std::string message;     // one line, the address masked
  std::string failure;     // what went wrong last ("HTTP 500", a time-out, the robot's
                           // refusal "errcode 310000: …"…); "" when delivered
};

// `url` as messages may show it: the scheme and host kept, everything after
// the host (path, query, fragment) replaced by "/***"
// ("https://open.feishu.cn/***"), the user information by "***"
// ("https://***@host/***").
std::string mask_webhook_url(const std::string& url);

// The error a robot names in its answer `body`: a JSON object with a
// non-zero `errcode`, `code` or `StatusCode`, told as "errcode 310000: the
// robot's message" (the message from `errmsg`, `msg`, `StatusMessage` or
// `message`, on one line). "" when the body names none (not JSON, no such
// field, or zero).
std::string robot_refusal(const std::string& body);

// Whether `url` is an http:// or https:// address with a host.
bool is_webhook_url(const std::string& url);

// POSTs `json` (UTF-8) to `url` with "Content-Type: application/json".
// `stop` (may be null), once true, ends the exchange under way and the
// pauses at once; the result then says the delivery was given up.
WebhookResult post_webhook(const std::string& url, const std::string& json, const WebhookTiming& timing = {},
                           const std::atomic<bool>* stop = nullptr);

}  // namespace korvalo
