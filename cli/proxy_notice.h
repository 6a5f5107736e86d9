#pragma once
// What the command line says on standard error about its proxies and waits.

#include <chrono>
#include <string>

#include "run/proxy_pool.h"

namespace korvalo::cli {

// The wall-clock time ("HH:MM:SS") of a moment on the steady clock.
std::string clock_text(std::chrono::steady_clock::time_point until);

// One line per event of a proxy; proxies appear in their display form, never
// with a password.
void print_proxy_notice(const ProxyNotice& notice);

}  // namespace korvalo::cli
