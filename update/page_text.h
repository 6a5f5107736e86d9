#pragma once
// Whole-page fetches of the self-update: the announcement page and the share
// page, both served as UTF-8.

#include <cstddef>
#include <string_view>

#include "text/text.h"

namespace korvalo {

struct PageFetchLimits {
  int connect_timeout_ms = 5000;   // name lookup and connection
  int total_timeout_ms = 20000;    // the whole exchange
  std::size_t max_bytes = 4 << 20;  // a longer body counts as a failed request
};

// GETs `address` over HTTPS only (redirects followed, but never to another
// scheme; the certificate verified against the system's certificates, or
// update_ca_file() when set) and returns its body converted from UTF-8 to a
// Text, cut at the first NUL. A request that fails, answers an error status
// (400 and up), breaks a limit or is not https gives "".
Text read_page_text(std::string_view address, const PageFetchLimits& limits = {});

}  // namespace korvalo
