#pragma once
// Progress of a batch on standard error: a bar on a terminal, a plain line
// per 100 keywords otherwise.

#include <chrono>
#include <cstdio>
#include <string>

namespace korvalo::cli {

class Progress {
public:
  Progress(std::FILE* out, bool terminal, int total);

  // Called with the number of keywords done so far (from one thread).
  void update(int done);
  // The last state, ended with a line break when a bar was drawn.
  void finish(int done);

  // "12/345 keywords, 3.4/s, 00:01:39 left" — exposed for the tests.
  static std::string describe(int done, int total, double seconds);

private:
  std::FILE* out_;
  bool terminal_;
  int total_;
  int last_reported_ = 0;
  std::chrono::steady_clock::time_point start_;
  std::chrono::steady_clock::time_point last_draw_;
  bool drawn_ = false;
};

}  // namespace korvalo::cli
