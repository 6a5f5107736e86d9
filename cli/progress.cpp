/*
 * Shows batch progress in one of two ways. On a terminal it redraws a single bar line in place, at
 * most once every 100 ms except for the final count. Otherwise it prints one plain line for each
 * full hundred keywords. Both forms use describe, which works out the rate and the time left from
 * the seconds elapsed since construction.
 */
#include "cli/progress.h"

#include <cmath>

namespace korvalo::cli {
namespace {

std::string clock_text(double seconds) {
  // Negative or non-finite seconds print as dashes, including the NAN that describe passes before
  // any keyword is done.
  if (!std::isfinite(seconds) || seconds < 0) return "--:--:--";
  const long s = std::lround(seconds);
  char buf[32];
  // For example, 99 seconds prints 00:01:39.
  std::snprintf(buf, sizeof buf, "%02ld:%02ld:%02ld", s / 3600, s / 60 % 60, s % 60);
  return buf;
}

}  // namespace

Progress::Progress(std::FILE* out, bool terminal, int total)
    : out_(out), terminal_(terminal), total_(total), start_(std::chrono::steady_clock::now()) {}

std::string Progress::describe(int done, int total, double seconds) {
  const double rate = seconds > 0 ? done / seconds : 0.0;
  // With 12 done in 3.5 s the rate is about 3.43/s, so 333 remaining keywords give about 97 s,
  // shown as 00:01:37; with no rate yet the time left is NAN.
  const double left = rate > 0 ? (total - done) / rate : NAN;
  char buf[128];
  std::snprintf(buf, sizeof buf, "%d/%d keywords, %.1f/s, %s left", done, total, rate,
                clock_text(left).c_str());
  return buf;
}

void Progress::update(int done) {
  const auto now = std::chrono::steady_clock::now();
  const double seconds = std::chrono::duration<double>(now - start_).count();
  if (terminal_) {
    // Redraws are throttled to one per 100 ms, but the first draw and the call where done equals
    // the total always draw, so the bar ends full.
    if (drawn_ && now - last_draw_ < std::chrono::milliseconds(100) && done != total_) return;
    last_draw_ = now;
    drawn_ = true;
    constexpr int width = 30;
    // A total of zero draws a full bar, and the long long product keeps done times 30 from
    // overflowing int.
    const int filled = total_ > 0 ? static_cast<int>(static_cast<long long>(done) * width / total_) : width;
    std::string bar(static_cast<std::size_t>(filled), '#');
    bar.append(static_cast<std::size_t>(width - filled), '.');
    // The \r goes back to the start of the line, and \x1b[K erases whatever a longer earlier line
    // left behind.
    std::fprintf(out_, "\r[%s] %s\x1b[K", bar.c_str(), describe(done, total_, seconds).c_str());
    std::fflush(out_);
    return;
  }
  // Prints one line per hundred crossed, so a jump from 150 to 420 prints 200, 300 and 400, all
  // with the current elapsed seconds.
  while (last_reported_ + 100 <= done) {
    last_reported_ += 100;
    std::fprintf(out_, "%s\n", describe(last_reported_, total_, seconds).c_str());
  }
  std::fflush(out_);
}

void Progress::finish(int done) {
  update(done);
  if (terminal_ && drawn_) std::fputc('\n', out_);
  std::fflush(out_);
}

}  // namespace korvalo::cli
