/*
 * Tests how a text naming the engine's base address is parsed into an origin and a host:port pair,
 * and how that base is taken from the process environment. The first test runs a table of accepted
 * and rejected inputs through parse_engine_base. The second sets and unsets kEngineHostVariable
 * around calls to engine_base() and engine_host().
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "query/engine_host.h"

namespace korvalo {
namespace {

TEST(EngineBase, ParsesHostPortAndScheme) {
  struct Case {
    const char* text;
    const char* origin;     // nullptr: an error
    const char* host_port;
  };
  const Case cases[] = {
      {"www.baidu.com", "http://www.baidu.com", "www.baidu.com"},
      {"127.0.0.1:8080", "http://127.0.0.1:8080", "127.0.0.1:8080"},
      {" WWW.Baidu.com:80 ", "http://www.baidu.com", "www.baidu.com:80"},
      {"http://127.0.0.1:9", "http://127.0.0.1:9", "127.0.0.1:9"},
      {"https://www.baidu.com/", "https://www.baidu.com", "www.baidu.com"},
      {"HTTPS://127.0.0.1:8443", "https://127.0.0.1:8443", "127.0.0.1:8443"},
      {"", nullptr, nullptr},
      {"ftp://www.baidu.com", nullptr, nullptr},
      {"https://", nullptr, nullptr},
      {"www.baidu.com/s?wd=x", nullptr, nullptr},
      {"user@www.baidu.com", nullptr, nullptr},
      {"www.baidu.com:", nullptr, nullptr},
      {"www.baidu.com:0", nullptr, nullptr},
      {"www.baidu.com:65536", nullptr, nullptr},
      {"www.baidu.com:80x", nullptr, nullptr},
      {"www baidu com", nullptr, nullptr},
      {"[::1]:8080", nullptr, nullptr},
  };
  for (const Case& c : cases) {
    const EngineBaseParse parsed = parse_engine_base(c.text);
    // A rejected text must give both no base and a non-empty error message. An empty message would
    // leave the user with nothing to report.
    if (c.origin == nullptr) {
      EXPECT_FALSE(parsed.base) << c.text;
      EXPECT_FALSE(parsed.error.empty()) << c.text;
      continue;
    }
    EXPECT_TRUE(parsed.base) << c.text << ": " << parsed.error;
    // Guarded so that a failed parse, already reported above, does not dereference an empty base.
    if (parsed.base) {
      EXPECT_EQ(parsed.base->origin(), c.origin) << c.text;
      EXPECT_EQ(parsed.base->host_port(), c.host_port) << c.text;
    }
  }
}

// Without the variable the default origin uses https, while a bare host given to parse_engine_base
// defaults to http. The test changes the process environment, so it unsets the variable at the end
// to leave other tests unaffected.
TEST(EngineBase, FromTheEnvironmentOrHttpsByDefault) {
  ::unsetenv(kEngineHostVariable);
  EXPECT_EQ(engine_base().base->origin(), "https://www.baidu.com");
  EXPECT_EQ(engine_host(), "www.baidu.com");
  ::setenv(kEngineHostVariable, "https://127.0.0.1:8443", 1);
  EXPECT_EQ(engine_base().base->origin(), "https://127.0.0.1:8443");
  EXPECT_EQ(engine_host(), "127.0.0.1:8443");
  ::setenv(kEngineHostVariable, "ftp://x", 1);
  // An unparseable value yields no base at all. It does not fall back to the default host.
  EXPECT_FALSE(engine_base().base);
  ::unsetenv(kEngineHostVariable);
}

}  // namespace
}  // namespace korvalo
