/*
 * Runs libcurl's global setup exactly once across all threads.
 */
#include "net/curl_setup.h"

#include <curl/curl.h>

#include <mutex>

namespace korvalo {

void init_curl_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace korvalo
