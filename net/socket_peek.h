#pragma once
// Whether a socket libcurl keeps open has bytes waiting, looked at without
// taking them and without waiting.

#include <curl/curl.h>

namespace korvalo {

bool socket_has_bytes_waiting(curl_socket_t socket);

}  // namespace korvalo
