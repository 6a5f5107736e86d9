#pragma once
// The id of a process of this machine that has run and ended: what an owner
// that crashed leaves behind.

#include <cstdint>

namespace korvalo::test {

std::int64_t ended_process_id();

}  // namespace korvalo::test
