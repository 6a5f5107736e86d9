#pragma once
// How many file descriptors the test process has open, for checks that a
// piece of work leaves none behind.

namespace korvalo::test {

int open_descriptors();

}  // namespace korvalo::test
