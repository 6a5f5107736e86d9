#pragma once
// The batch the command line's options ask for, shared by a local run and a
// queue worker: the engine, the pacing, the retries and the proxies, with
// what they say on standard error.

#include <string>

#include "cli/options.h"
#include "run/batch.h"

namespace korvalo::cli {

// Fills `settings` from `o` (the site, the keyword list and the mode are the
// caller's). "" when the options make sense; otherwise the one-line problem
// (an unknown engine, an engine address that does not parse, an unreadable
// or malformed proxy list).
std::string apply_run_options(const Options& o, BatchSettings& settings);

}  // namespace korvalo::cli
