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

}  // namespace korvalo
