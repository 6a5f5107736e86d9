#pragma once
// The landing page of a search result: the engine's result links answer with
// a redirect whose Location is the real address.

#include <string_view>

#include "net/http_exchange.h"
#include "pool/task_control.h"
#include "text/text.h"

namespace korvalo {

// A GET of `url` that does not follow redirects and gives the response's
// Location value, or "" on any failure (not an http:// or https:// address,
// no response, no Location header).
Text landing_location(std::string_view url, TaskControl* control = nullptr, const WebOptions& options = {});

// Where a redirect link leads when the engine may answer either way: the
// Location of a response that gives one, else the target a small page names
// in a meta refresh or a script (see target_in_page), made absolute against
// `url`; "" on any failure. The page is read up to kLandingPageBytes.
inline constexpr std::size_t kLandingPageBytes = 256 * 1024;
Text landing_target(std::string_view url, TaskControl* control = nullptr, const WebOptions& options = {});

// The address a redirecting page names: the `url=` of a
// `<meta http-equiv="refresh" content="0;URL='…'">`, or the quoted argument
// of `location.replace(…)`, `location.assign(…)` or `location.href =` /
// `location =` in a script; "" when it names none.
std::string target_in_page(std::string_view page);

}  // namespace korvalo
