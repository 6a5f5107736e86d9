#pragma once
// A port on 127.0.0.1 where nothing listens, for tests of a refused
// connection.

namespace korvalo::test {

int unused_port();

}  // namespace korvalo::test
