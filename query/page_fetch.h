#pragma once
// The engine's result page for one keyword: its address and its fetch.

#include <string>
#include <string_view>

#include "net/http_exchange.h"
#include "pool/task_control.h"
#include "text/text.h"

namespace korvalo {

// "http://HOST/s?wd=KEYWORD&rn=100": the keyword's UTF-8 bytes percent-encoded,
// letters, digits, '-' and '.' kept. No other query parameter is sent.
Text search_address(std::string_view keyword, std::string_view host);
Text search_address(std::string_view keyword);  // on engine_host()

// One GET of `address` (redirects returned, not followed, with
// `no_redirect`): the body as received, "" when the exchange failed or was
// stopped. Pauses and stops through `control` take effect in the middle of
// the transfer.
std::string fetch_page_bytes(std::string_view address, bool no_redirect, TaskControl* control = nullptr,
                             const WebOptions& options = {});

// One GET of `address` (redirects returned, not followed, with
// `no_redirect`), the body read as UTF-8 and returned as Text, cut at its
// first NUL; "" when the exchange failed or was stopped. Pauses and stops
// through `control` take effect in the middle of the transfer.
Text fetch_page_text(std::string_view address, bool no_redirect, TaskControl* control = nullptr,
                     const WebOptions& options = {});

}  // namespace korvalo
