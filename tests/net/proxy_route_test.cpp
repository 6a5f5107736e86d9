// The proxy list as the user writes it, and exchanges carried by a proxy:
// plain forwarding, a CONNECT tunnel for TLS, SOCKS5, credentials.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "net/http_exchange.h"
#include "net/proxy_address.h"
#include "tests/support/test_http_server.h"
#include "tests/support/test_proxy.h"

namespace korvalo {
namespace {

using test::TestProxy;

TEST(ProxyList, ReadsGoodLinesAndShowsNoPassword) {
  struct Case {
    std::string line;
    std::string address;
    std::string display;
    std::string user;
    std::string password;
  };
  const std::vector<Case> cases = {
      {"http://1.2.3.4:8080", "http://1.2.3.4:8080", "http://1.2.3.4:8080", "", ""},
      {"  HTTPS://proxy.example.com:8443/ ", "https://proxy.example.com:8443", "https://proxy.example.com:8443", "",
       ""},
      {"socks5://u:p@10.0.0.1:1080", "socks5://10.0.0.1:1080", "socks5://u:***@10.0.0.1:1080", "u", "p"},
      {"socks5h://name:pa%40ss%3Aword@h-1.example.net:9", "socks5h://h-1.example.net:9",
       "socks5h://name:***@h-1.example.net:9", "name", "pa@ss:word"},
      {"http://user:p@ss@host:3128", "http://host:3128", "http://user:***@host:3128", "user", "p@ss"},
      {"http://host", "http://host:80", "http://host:80", "", ""},
      {"socks5://[::1]:1080", "socks5://[::1]:1080", "socks5://[::1]:1080", "", ""},
      {"http://only-user@host:1", "http://host:1", "http://only-user:***@host:1", "only-user", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const ProxyParse parsed = parse_proxy(c.line);
    ASSERT_TRUE(parsed.ok) << parsed.error;
    EXPECT_EQ(parsed.proxy.address(), c.address);
    EXPECT_EQ(parsed.proxy.display(), c.display);
    EXPECT_EQ(parsed.proxy.user, c.user);
    EXPECT_EQ(parsed.proxy.password, c.password);
    EXPECT_EQ(parsed.proxy.route().address, c.address) << "credentials never stand in the address";
  }
}

TEST(ProxyList, RefusesMalformedLinesByNumberWithoutQuotingThem) {
  const std::vector<std::string> bad = {
      "1.2.3.4:8080",                 // no scheme
      "ftp://host:21",                // scheme
      "http://secret-host:0",         // port range
      "http://secret-host:99999",     //
      "http://secret-host:80a",       //
      "http://secret-host:",          // empty port
      "http://:secret@host:1",        // empty user
      "http://u:secret%4@host:1",     // broken escape
      "http://",                      // no host
      "http://secret-host:1/path",    // a path
      "http://secret host:1",         // blank
      "socks5://[::1:1080",           // bracket
  };
  for (const std::string& line : bad) {
    SCOPED_TRACE(line);
    const std::string text = "# my proxies\r\n\r\nhttp://good:1\n" + line + "\nhttp://good:2\n";
    const ProxyListParse list = parse_proxy_list(text);
    EXPECT_EQ(list.error_line, 4);
    EXPECT_EQ(list.error.rfind("line 4: ", 0), 0u) << list.error;
    EXPECT_TRUE(list.proxies.empty());
    EXPECT_EQ(list.error.find("secret"), std::string::npos) << list.error;
  }
  const ProxyListParse fine = parse_proxy_list("\n# a comment\r\nhttp://a:1\r  \nsocks5://b:2\n\n");
  ASSERT_TRUE(fine.error.empty()) << fine.error;
  ASSERT_EQ(fine.proxies.size(), 2u);
  EXPECT_EQ(fine.proxies[1].address(), "socks5://b:2");
  EXPECT_TRUE(parse_proxy_list("").proxies.empty());
  EXPECT_TRUE(parse_proxy_list("").error.empty());
}

ProxyRoute route_of(const TestProxy& proxy, std::string user = {}, std::string password = {}) {
  return {proxy.url(), std::move(user), std::move(password)};
}

// Each kind of proxy carries plain and TLS exchanges; credentials go where
// the proxy asks for them, and wrong ones fail the exchange.
TEST(ProxyRoute, CarriesPlainAndTlsExchanges) {
  struct Case {
    const char* name;
    TestProxy::Kind kind;
    bool tls;
    bool tunnel;  // a tunnel (CONNECT or SOCKS) rather than plain forwarding
  };
  const std::vector<Case> cases = {
      {"http proxy, plain", TestProxy::Kind::http, false, false},
      {"http proxy, tls", TestProxy::Kind::http, true, true},
      {"socks5, plain", TestProxy::Kind::socks5, false, true},
      {"socks5, tls", TestProxy::Kind::socks5, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TestHttpServer server([](test::Exchange& ex) { ex.respond(200, "through " + ex.request().target); },
                                {.tls = c.tls});
    TestProxy proxy(c.kind, "user", "s3cret:pw");
    WebOptions options;
    options.ca_file = server.ca_file();
    options.proxy = route_of(proxy, "user", "s3cret:pw");
    HttpExchange request;
    request.url = server.url("/a");
    HttpResponse response = perform_http_exchange(request, nullptr, options);
    ASSERT_EQ(response.status, ExchangeStatus::completed) << response.error;
    EXPECT_EQ(response.body, "through /a");
    EXPECT_EQ(proxy.tunnels().size(), c.tunnel ? 1u : 0u);
    EXPECT_EQ(proxy.forwarded().size(), c.tunnel ? 0u : 1u);
    ASSERT_EQ(server.request_count(), 1u);
    EXPECT_FALSE(server.requests()[0].has_header("Proxy-Authorization"));

    options.proxy.password = "wrong";
    response = perform_http_exchange(request, nullptr, options);
    EXPECT_FALSE(response.status == ExchangeStatus::completed && response.status_code < 400);
    EXPECT_EQ(proxy.refused_credentials(), 1);
    EXPECT_EQ(response.error.find("wrong"), std::string::npos);
    EXPECT_EQ(server.request_count(), 1u) << "nothing reached the server";
  }
}

TEST(ProxyRoute, ADeadProxyFailsTheExchange) {
  TestProxy proxy;
  proxy.set_mode(TestProxy::Mode::refuse);
  test::TestHttpServer server([](test::Exchange& ex) { ex.respond(200, "direct"); });
  WebOptions options;
  options.proxy = route_of(proxy);
  HttpExchange request;
  request.url = server.url("/");
  const HttpResponse response = perform_http_exchange(request, nullptr, options);
  EXPECT_EQ(response.status, ExchangeStatus::failed);
  EXPECT_EQ(server.request_count(), 0u) << "a dead proxy never means a direct request";
  EXPECT_GE(proxy.connections(), 1);
}

}  // namespace
}  // namespace korvalo
