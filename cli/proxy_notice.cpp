/*
 * Turns proxy events into one-line messages on standard error and converts steady-clock deadlines
 * into local wall-clock times for those messages.
 */
#include "cli/proxy_notice.h"

#include <chrono>
#include <cstdio>
#include <ctime>

#include "run/proxy_pool.h"

namespace korvalo::cli {

std::string clock_text(std::chrono::steady_clock::time_point until) {
  // A steady-clock point has no calendar meaning, so the time still remaining until it is added to
  // the current system time.
  const auto wall = std::chrono::system_clock::now() + std::chrono::duration_cast<std::chrono::system_clock::duration>(
                                                           until - std::chrono::steady_clock::now());
  const std::time_t t = std::chrono::system_clock::to_time_t(wall);
  std::tm local{};
  // localtime_r fills the caller's own tm rather than a buffer shared between threads.
  localtime_r(&t, &local);
  char clock[16];
  std::strftime(clock, sizeof clock, "%H:%M:%S", &local);
  return clock;
}

// Proxy names are display forms: never a password.
void print_proxy_notice(const ProxyNotice& notice) {
  using Kind = ProxyNotice::Kind;
  // Each message starts with a line break so it does not run into a progress bar drawn in place on
  // the same line.
  switch (notice.kind) {
    case Kind::resting:
      std::fprintf(stderr, "\nkorvalo-cli: proxy %s got a verification; it rests until %s\n", notice.proxy.c_str(),
                   clock_text(notice.until).c_str());
      break;
    case Kind::set_aside:
      std::fprintf(stderr, "\nkorvalo-cli: proxy %s failed %d times in a row and is set aside\n", notice.proxy.c_str(),
                   ProxyPool::kFailuresToSetAside);
      break;
    case Kind::none_left:
      std::fprintf(stderr, "\nkorvalo-cli: every proxy is set aside; the remaining keywords read 失败\n");
      break;
  }
}


}  // namespace korvalo::cli
