#pragma once
// Splitting a web address into what a connection needs: host, port and the
// object to request. Addresses without a scheme are taken as http://.

#include <string_view>

#include "text/text.h"

namespace korvalo {

// The host part of `url`, lower-cased; with `keep_port` a following ":" and
// port number stay on it.
Text url_host(std::string_view url, bool keep_port = false);

// The TCP port to connect to: the number after the host's last ":" (its
// leading digits, 0 when there are none), else 443 for addresses starting
// with "https" in any letter case, else 80.
int url_port(std::string_view url);

// The object to request: from the first "/" after the host to the end, query
// included and letter case kept, or "/" when there is none.
Text url_path(std::string_view url);

// Whether the first five characters of `url` are "https" in any letter case.
bool url_is_secure(std::string_view url);

// The text after the first ":" of `line`, without leading and trailing spaces;
// "" when `line` has no ":".
Text header_value(std::string_view line);

// `text` with the ASCII letters of its single-byte characters lower-cased.
Text lower_ascii(std::string_view text);

}  // namespace korvalo
