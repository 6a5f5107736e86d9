#include <gtest/gtest.h>

#include "net/web_request.h"

namespace korvalo {
namespace {

struct UrlCase {
  const char* url;
  const char* host;
  const char* host_with_port;
  int port;
  const char* path;
};

TEST(UrlParts, SplitsAddressesIntoHostPortAndPath) {
  const UrlCase cases[] = {
      {"http://www.baidu.com/s?wd=abc&rn=100", "www.baidu.com", "www.baidu.com", 80, "/s?wd=abc&rn=100"},
      // No scheme: http:// is assumed; the host is the text before the first "/".
      {"Example.COM/Dir/Page", "example.com", "example.com", 80, "/Dir/Page"},
      // https in capitals: the host is lower-cased, the path keeps its case and query.
      {"HTTPS://WWW.Example.com/A/B?Q=X", "www.example.com", "www.example.com", 443, "/A/B?Q=X"},
      {"http://127.0.0.1:8080/x/y", "127.0.0.1", "127.0.0.1:8080", 8080, "/x/y"},
      {"https://host:8443", "host", "host:8443", 8443, "/"},
      {"http://host", "host", "host", 80, "/"},
      // A query without a "/" before it becomes part of the host.
      {"http://host?q=1", "host?q=1", "host?q=1", 80, "/"},
      // "https" without "://": secure port, host taken after an assumed http://.
      {"httpbin.org/x", "httpbin.org", "httpbin.org", 80, "/x"},
      {"httpsfoo.com/x", "httpsfoo.com", "httpsfoo.com", 443, "/x"},
      // A port without digits reads as 0.
      {"http://host:/p", "host", "host:", 0, "/p"},
      {"http://host:12ab/p", "host", "host:12ab", 12, "/p"},
      // A host that also occurs in the scheme's letters.
      {"http://t/abc", "t", "t", 80, "/abc"},
      {"https://s/Q", "s", "s", 443, "/Q"},
  };
  for (const UrlCase& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(url_host(c.url), c.host);
    EXPECT_EQ(url_host(c.url, true), c.host_with_port);
    EXPECT_EQ(url_port(c.url), c.port);
    EXPECT_EQ(url_path(c.url), c.path);
  }
}

TEST(UrlParts, HostLowerCasingLeavesDoubleByteCharactersAlone) {
  // 0xB0 0x41 is one character whose second byte is the letter A.
  EXPECT_EQ(url_host("http://A\xB0\x41.cn/P"), "a\xB0\x41.cn");
  EXPECT_EQ(url_path("http://A\xB0\x41.cn/P"), "/P");
  // A second byte of 0x3A is not a ":" before a port.
  EXPECT_EQ(url_host("http://h\xA1:81/p"), "h\xA1:81");
  EXPECT_EQ(url_port("http://h\xA1:81/p"), 80);
}

TEST(UrlParts, HeaderValueIsTheTrimmedTextAfterTheFirstColon) {
  const std::pair<const char*, const char*> cases[] = {
      {"Location: http://a/b", "http://a/b"},
      {"Location:http://a:81/b", "http://a:81/b"},
      {"X:  \xA1\xA1 v \xA1\xA1", "v"},     // full-width spaces trimmed too
      {"X:\tv\t", "\tv\t"},                 // tabs are not spaces
      {"no colon here", ""},
      {"X:", ""},
  };
  for (const auto& [line, value] : cases) EXPECT_EQ(header_value(line), value) << line;
}

TEST(UrlParts, UserAgentComesFromTheHeaderLinesOrTheDefault) {
  const std::pair<const char*, std::string> cases[] = {
      {"", std::string(kDefaultUserAgent)},
      {"Referer: x", std::string(kDefaultUserAgent)},
      {"User-Agent:  Tool/1.0 ", "Tool/1.0"},
      {"user-agent: tool\r\nX: y", "tool"},
      // The named line comes last: everything after the whole block's first colon.
      {"X: y\r\nUser-Agent: Tool", "y\r\nUser-Agent: Tool"},
  };
  for (const auto& [headers, agent] : cases) EXPECT_EQ(user_agent_for(headers), agent) << headers;
}

}  // namespace
}  // namespace korvalo
