/*
 * Fetches one page with a libcurl easy handle and returns its body. The write callback collects
 * the body into a Body capped at the limit's byte count, and the collected bytes are then turned
 * into a Text.
 */
#include "update/page_text.h"

#include <curl/curl.h>

#include <mutex>
#include <string>

#include "korvalo/version.h"
#include "update/update_address.h"

namespace korvalo {

namespace {

// The bytes received so far and the most that may be kept.
struct Body {
  std::string bytes;
  std::size_t max_bytes = 0;
};

std::size_t append_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto& body = *static_cast<Body*>(user);
  const std::size_t length = size * count;
  // Returning less than `length` makes libcurl abort with a write error, so the call gives "". For
  // example, with 10 bytes left under the cap, a 16-byte chunk ends the request.
  if (body.bytes.size() + length > body.max_bytes) return 0;  // too long: fail the request
  body.bytes.append(data, length);
  return length;
}

}  // namespace

Text read_page_text(std::string_view address, const PageFetchLimits& limits) {
  static std::once_flag once;
  // curl_global_init must run once before any handle is made; call_once guards it across threads.
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });

  CURL* easy = curl_easy_init();
  if (easy == nullptr) return {};
  const std::string url(address);
  Body body;
  body.max_bytes = limits.max_bytes;
  curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  const std::string ca_file = update_ca_file();
  if (!ca_file.empty()) curl_easy_setopt(easy, CURLOPT_CAINFO, ca_file.c_str());
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(easy, CURLOPT_MAXREDIRS, 10L);
  // Timeouts without signals, which libcurl needs when several threads use it.
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_FAILONERROR, 1L);
  curl_easy_setopt(easy, CURLOPT_ACCEPT_ENCODING, "");  // whatever libcurl can decode
  // libcurl copies string options, so the temporary string is enough.
  curl_easy_setopt(easy, CURLOPT_USERAGENT, (std::string("Korvalo/") + kVersion).c_str());
  curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limits.connect_timeout_ms));
  curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(limits.total_timeout_ms));
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &append_body);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &body);
  const CURLcode result = curl_easy_perform(easy);
  // The handle is freed before the result is checked, so it is released on every path.
  curl_easy_cleanup(easy);
  if (result != CURLE_OK) return {};
  return utf8_to_ansi(body.bytes);
}

}  // namespace korvalo
