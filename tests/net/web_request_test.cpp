#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <future>
#include <thread>

#include "net/web_request.h"
#include "tests/support/test_http_server.h"
#include "tests/support/unused_port.h"

namespace korvalo {
namespace {

using namespace std::chrono_literals;
using test::Exchange;
using test::TestHttpServer;
using test::unused_port;

const std::string kBlankHeaders(5000, ' ');
const std::string kAgent(kDefaultUserAgent);

std::string after_host_line(const std::string& head) {
  // The head from the line after "Host: ..." on.
  const std::size_t host = head.find("\r\nHost: ");
  const std::size_t next = head.find("\r\n", host + 2);
  return head.substr(next + 2);
}

TEST(WebRequest, SearchFetchSendsTheCompletedHeaderBlockByteForByte) {
  TestHttpServer server([](Exchange& ex) {
    ex.respond(200, "<html>\xE4\xB8\xAD</html>", "Content-Type: text/html; charset=utf-8\r\n");
  });
  WebRequest request;
  request.url = server.url("/s?wd=%E4%B8%AD%20a&rn=100");
  request.no_redirect = true;
  request.proxy = "";
  const std::string body = web_request(request);

  EXPECT_EQ(body, "<html>\xE4\xB8\xAD</html>");
  EXPECT_EQ(request.status, ExchangeStatus::completed);
  const std::string block = "Referer: " + request.url +
                            "\r\nAccept: */*\r\nAccept-Language: zh-cn"
                            "\r\nContent-Type: application/x-www-form-urlencoded";
  EXPECT_EQ(request.headers, block);
  ASSERT_EQ(server.request_count(), 1u);
  EXPECT_EQ(server.requests()[0].raw, "GET /s?wd=%E4%B8%AD%20a&rn=100 HTTP/1.1\r\nHost: " + server.host() +
                                          "\r\nUser-Agent: " + kAgent + "\r\n" + block + "\r\n\r\n");
  EXPECT_EQ(request.response_headers,
            "HTTP/1.1 200 OK\r\nContent-Length: 16\r\nContent-Type: text/html; charset=utf-8\r\n");
  EXPECT_EQ(request.location, request.response_headers);  // no Location line, none passed in
  EXPECT_EQ(request.response_cookies, "");
  EXPECT_EQ(request.cookies, "");
}

TEST(WebRequest, CallerHeadersAndCookiesAreCompletedAsSent) {
  struct Case {
    const char* headers;
    const char* cookies;
    std::string block;  // the completed block; "URL" stands for the address
    std::string wire;   // what follows the Host line
  };
  const std::string tail = "\r\nAccept: */*\r\nAccept-Language: zh-cn\r\nContent-Type: application/x-www-form-urlencoded";
  const Case cases[] = {
      // The caller's agent replaces the default one on the wire; the given Referer stays alone.
      {"User-Agent: Tool/2\r\nReferer: http://r/", "a=1; b=2",
       "User-Agent: Tool/2\r\nReferer: http://r/" + tail + "\r\nCookie: a=1; b=2",
       "User-Agent: Tool/2\r\nReferer: http://r/" + tail + "\r\nCookie: a=1; b=2\r\n\r\n"},
      // "referer:" in small letters does not count: a Referer line is added.
      {"referer: lower", "", "referer: lower\r\nReferer: URL" + tail,
       "User-Agent: " + kAgent + "\r\nreferer: lower\r\nReferer: URL" + tail + "\r\n\r\n"},
      // Lines the caller already has are not added again; a line break in a value cannot split a header.
      {"Accept: text/html\r\nContent-Type: text/plain\r\nAccept-Language: en\r\nX-A: 1\nX-B: 2", "",
       "Accept: text/html\r\nContent-Type: text/plain\r\nAccept-Language: en\r\nX-A: 1\nX-B: 2\r\nReferer: URL",
       "User-Agent: " + kAgent +
           "\r\nAccept: text/html\r\nContent-Type: text/plain\r\nAccept-Language: en\r\nX-A: 1\r\nX-B: 2"
           "\r\nReferer: URL\r\n\r\n"},
      // An empty header value goes out as such.
      {"X-Empty:", "s=1", "X-Empty:\r\nReferer: URL" + tail + "\r\nCookie: s=1",
       "User-Agent: " + kAgent + "\r\nX-Empty:\r\nReferer: URL" + tail + "\r\nCookie: s=1\r\n\r\n"},
  };
  TestHttpServer server([](Exchange& ex) { ex.respond(200, "ok"); });
  for (const Case& c : cases) {
    SCOPED_TRACE(c.headers);
    const std::size_t before = server.request_count();
    WebRequest request;
    request.url = server.url("/page");
    request.headers = c.headers;
    request.cookies = c.cookies;
    EXPECT_EQ(web_request(request), "ok");
    auto with_url = [&](std::string text) {
      for (std::size_t at; (at = text.find("URL")) != std::string::npos;) text.replace(at, 3, request.url);
      return text;
    };
    EXPECT_EQ(request.headers, with_url(c.block));
    ASSERT_EQ(server.request_count(), before + 1);
    EXPECT_EQ(after_host_line(server.requests().back().raw), with_url(c.wire));
  }
}

TEST(WebRequest, ResponseHeaderLinesGiveLocationAndCookies) {
  struct Case {
    std::string lines;         // header lines of the response
    const char* location_in;   // the value passed in
    std::string location_out;  // "BLOCK" stands for the response header block
  };
  const Case cases[] = {
      {"Location: http://a/next\r\n", "", "http://a/next"},
      {"Content-Location: /cl\r\n", "", "/cl"},                       // it contains "Location:"
      {"Location: /first\r\nContent-Location: /second\r\n", "", "/second"},  // the later line wins
      {"X-A: 1\r\n", "kept", "kept"},
      {"X-A: 1\r\n", "", "BLOCK"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lines);
    TestHttpServer server([&](Exchange& ex) { ex.respond(302, "moved", c.lines); });
    WebRequest request;
    request.url = server.url("/r");
    request.location = c.location_in;
    request.no_redirect = true;
    EXPECT_EQ(web_request(request), "moved");
    EXPECT_EQ(request.location, c.location_out == "BLOCK" ? request.response_headers : c.location_out);
    EXPECT_EQ(server.request_count(), 1u);
  }

  // Set-Cookie lines: the value up to the first ";", trimmed; a line without
  // ";" gives an empty item. The sent cookies are merged behind them.
  TestHttpServer server([](Exchange& ex) {
    ex.respond(200, "", "Set-Cookie: sid=abc; path=/\r\nSet-Cookie: theme = dark ;x\r\nSet-Cookie: bare\r\n"
                        "set-cookie: low=1; x\r\nSet-Cookie: old=deleted; expires=Thu, 01 Jan 1970\r\n");
  });
  WebRequest request;
  request.url = server.url("/login");
  request.cookies = "old=1; keep=2; sid=zzz";
  EXPECT_EQ(web_request(request), "");
  EXPECT_EQ(request.status, ExchangeStatus::completed);
  EXPECT_EQ(request.response_cookies, "sid=abc;theme=dark;;old=deleted");
  EXPECT_EQ(request.cookies, "sid=abc; theme=dark; ; keep=2");
  EXPECT_EQ(server.requests()[0].header("Cookie"), "old=1; keep=2; sid=zzz");
  EXPECT_NE(request.response_headers.find("Set-Cookie: bare\r\n"), std::string::npos);
  EXPECT_EQ(request.location, request.response_headers);
}

TEST(WebRequest, RedirectsAreFollowedUnlessSuppressed) {
  TestHttpServer server([](Exchange& ex) {
    const std::string& target = ex.request().target;
    if (target == "/start") {
      ex.respond(302, "moved", "Location: /middle\r\nSet-Cookie: hop=1; path=/\r\n");
    } else if (target == "/middle") {
      ex.respond(301, "", "Location: http://" + ex.request().header("Host") + "/final?x=1\r\n");
    } else {
      ex.respond(200, "done", "X-Final: yes\r\n");
    }
  });

  WebRequest followed;
  followed.url = server.url("/start");
  EXPECT_EQ(web_request(followed), "done");
  // Only the final response's block: no trace of the redirects.
  EXPECT_EQ(followed.response_headers, "HTTP/1.1 200 OK\r\nContent-Length: 4\r\nX-Final: yes\r\n");
  EXPECT_EQ(followed.location, followed.response_headers);
  EXPECT_EQ(followed.cookies, "");
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[1].target, "/middle");
  EXPECT_EQ(requests[2].target, "/final?x=1");
  EXPECT_EQ(requests[2].header("Referer"), followed.url);  // the caller's header block goes along

  WebRequest suppressed;
  suppressed.url = server.url("/start");
  suppressed.no_redirect = true;
  EXPECT_EQ(web_request(suppressed), "moved");
  EXPECT_EQ(suppressed.location, "/middle");
  EXPECT_EQ(suppressed.cookies, "hop=1");
  EXPECT_EQ(server.request_count(), 4u);
}

TEST(WebRequest, RedirectLoopsEndAsFailure) {
  TestHttpServer server([](Exchange& ex) { ex.respond(302, "", "Location: /again\r\n"); });
  WebRequest request;
  request.url = server.url("/again");
  WebOptions options;
  options.max_redirects = 5;
  EXPECT_EQ(web_request(request, nullptr, options), "");
  EXPECT_EQ(request.status, ExchangeStatus::failed);
  EXPECT_EQ(server.request_count(), 6u);
  EXPECT_EQ(request.response_headers, kBlankHeaders);
}

TEST(WebRequest, MethodDecidesVerbAndBody) {
  struct Case {
    int method;
    const char* post_text;
    std::string post_bytes;
    const char* verb;
    std::string body_sent;
    bool has_length;
    std::string post_bytes_after;
  };
  const Case cases[] = {
      {0, "ignored", "", "GET", "", false, ""},
      {1, "a=1&b=\xD6\xD0", "", "POST", "a=1&b=\xD6\xD0", true, "a=1&b=\xD6\xD0"},
      {1, "ignored", std::string("raw\0bytes", 9), "POST", std::string("raw\0bytes", 9), true,
       std::string("raw\0bytes", 9)},
      {1, "", "", "POST", "", true, ""},
      {2, "q=1", "", "GET", "q=1", true, "q=1"},  // any other method: GET with the body
      {-1, "", "", "GET", "", false, ""},
  };
  TestHttpServer server([](Exchange& ex) { ex.respond(200, ex.request().method + ":" + ex.request().body); });
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method);
    WebRequest request;
    request.url = server.url("/form");
    request.method = c.method;
    request.post_text = c.post_text;
    request.post_bytes = c.post_bytes;
    EXPECT_EQ(web_request(request), std::string(c.verb) + ":" + c.body_sent);
    const auto sent = server.requests().back();
    EXPECT_EQ(sent.method, c.verb);
    EXPECT_EQ(sent.has_header("Content-Length"), c.has_length);
    EXPECT_FALSE(sent.has_header("Expect"));
    EXPECT_EQ(sent.header_count("Content-Type"), 1);
    EXPECT_EQ(request.post_bytes, c.post_bytes_after);
  }
}

TEST(WebRequest, PostRedirectsBecomeGetExceptTemporaryAndPermanentOnes) {
  TestHttpServer server([](Exchange& ex) {
    const std::string& target = ex.request().target;
    if (target == "/see-other") {
      ex.respond(303, "", "Location: /landed\r\n");
    } else if (target == "/temporary") {
      ex.respond(307, "", "Location: /landed\r\n");
    } else {
      ex.respond(200, ex.request().method + ":" + ex.request().body);
    }
  });
  for (const auto& [path, expected] : {std::pair{"/see-other", "GET:"}, std::pair{"/temporary", "POST:x=1"}}) {
    WebRequest request;
    request.url = server.url(path);
    request.method = 1;
    request.post_text = "x=1";
    EXPECT_EQ(web_request(request), expected) << path;
  }
}

TEST(WebRequest, ProxyCarriesPlainHttpOnly) {
  TestHttpServer proxy([](Exchange& ex) { ex.respond(200, "via proxy " + ex.request().target); });
  TestHttpServer origin([](Exchange& ex) { ex.respond(200, "direct"); });
  TestHttpServer secure([](Exchange& ex) { ex.respond(200, "secure direct"); }, {.tls = true});

  WebRequest request;
  request.url = "http://proxied.invalid/p?q=1";  // never looked up: the proxy is asked for it
  request.proxy = proxy.host();
  EXPECT_EQ(web_request(request), "via proxy http://proxied.invalid/p?q=1");
  ASSERT_EQ(proxy.request_count(), 1u);
  EXPECT_EQ(proxy.requests()[0].head.substr(0, proxy.requests()[0].head.find("\r\n")),
            "GET http://proxied.invalid/p?q=1 HTTP/1.1");
  EXPECT_EQ(proxy.requests()[0].header("Host"), "proxied.invalid");

  // A secure address goes direct even with a proxy given.
  WebOptions trust;
  trust.ca_file = secure.ca_file();
  WebRequest tls;
  tls.url = secure.url("/");
  tls.proxy = proxy.host();
  EXPECT_EQ(web_request(tls, nullptr, trust), "secure direct");
  EXPECT_EQ(proxy.request_count(), 1u);

  // Absent or empty: direct, whatever the environment names.
  ::setenv("http_proxy", proxy.host().c_str(), 1);
  ::setenv("ALL_PROXY", proxy.host().c_str(), 1);
  for (const std::optional<Text>& given : {std::optional<Text>(), std::optional<Text>("")}) {
    WebRequest direct;
    direct.url = origin.url("/");
    direct.proxy = given;
    EXPECT_EQ(web_request(direct), "direct");
  }
  ::unsetenv("http_proxy");
  ::unsetenv("ALL_PROXY");
  EXPECT_EQ(proxy.request_count(), 1u);
}

TEST(WebRequest, BodiesArriveExactlyAsSent) {
  TestHttpServer server([](Exchange& ex) {
    const std::string& target = ex.request().target;
    if (target == "/chunked") {
      ex.begin_chunked(200, "X-Mode: chunked\r\n");
      for (const std::string& piece : {std::string("first,"), std::string(5000, 'm'), std::string(",last")}) {
        ex.send_chunk(piece);
      }
      ex.end_chunks("X-Trailer: t\r\n");
    } else if (target == "/interim") {
      ex.send("HTTP/1.1 100 Continue\r\nX-Interim: 1\r\n\r\n");
      ex.respond(200, "after interim", "X-Final: 1\r\n");
    } else if (target == "/gzip") {
      // The body is handed back as received, not decoded.
      ex.respond(200, "not really gzip", "Content-Encoding: gzip\r\n");
    } else if (target == "/until-close") {
      ex.send("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\nrest of the stream");
      ex.close();
    } else {
      ex.respond(204, "", "X-Empty: 1\r\n");
    }
  });
  WebRequest chunked;
  chunked.url = server.url("/chunked");
  EXPECT_EQ(web_request(chunked), "first," + std::string(5000, 'm') + ",last");
  EXPECT_EQ(chunked.response_headers, "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nX-Mode: chunked\r\n");

  WebRequest interim;
  interim.url = server.url("/interim");
  EXPECT_EQ(web_request(interim), "after interim");
  EXPECT_EQ(interim.response_headers, "HTTP/1.1 200 OK\r\nContent-Length: 13\r\nX-Final: 1\r\n");

  WebRequest gzip;
  gzip.url = server.url("/gzip");
  EXPECT_EQ(web_request(gzip), "not really gzip");
  EXPECT_FALSE(server.requests().back().has_header("Accept-Encoding"));

  WebRequest until_close;
  until_close.url = server.url("/until-close");
  EXPECT_EQ(web_request(until_close), "rest of the stream");

  // An empty body with headers: the result is empty while the header outputs are filled.
  WebRequest empty;
  empty.url = server.url("/empty");
  EXPECT_EQ(web_request(empty), "");
  EXPECT_EQ(empty.status, ExchangeStatus::completed);
  EXPECT_EQ(empty.response_headers, "HTTP/1.1 204 No Content\r\nContent-Length: 0\r\nX-Empty: 1\r\n");
}

TEST(WebRequest, HeaderBlocksOfFiveThousandBytesOrMoreAreNotRead) {
  // The status line and Content-Length line take 36 bytes; a padding line
  // brings the block to the wanted size.
  auto block_of = [](std::size_t size) {
    const std::size_t fixed = std::string("HTTP/1.1 200 OK\r\nContent-Length: 4\r\n").size() +
                              std::string("Location: /x\r\nX-Pad: \r\n").size();
    return "Location: /x\r\nX-Pad: " + std::string(size - fixed, 'p') + "\r\n";
  };
  for (const std::size_t size : {4999u, 5000u, 70000u}) {
    SCOPED_TRACE(size);
    TestHttpServer server([&](Exchange& ex) { ex.respond(200, "body", block_of(size)); });
    WebRequest request;
    request.url = server.url("/big");
    request.cookies = "a = 1";
    EXPECT_EQ(web_request(request), "body");
    EXPECT_EQ(request.status, ExchangeStatus::completed);
    if (size < 5000) {
      EXPECT_EQ(request.response_headers.size(), size);
      EXPECT_EQ(request.location, "/x");
    } else {
      EXPECT_EQ(request.response_headers, kBlankHeaders);
      EXPECT_EQ(request.location, kBlankHeaders);
    }
    EXPECT_EQ(request.cookies, "a=1");
  }
}

TEST(WebRequest, FailedExchangesGiveNoBodyAndTheBlankHeaderOutcome) {
  TestHttpServer server([](Exchange& ex) {
    const std::string& target = ex.request().target;
    if (target == "/reset") {
      ex.reset();
    } else if (target == "/reset-mid-body") {
      ex.send("HTTP/1.1 200 OK\r\nContent-Length: 100\r\nLocation: /x\r\n\r\npartial");
      ex.wait(50ms);
      ex.reset();
    } else if (target == "/nothing") {
      ex.close();
    } else if (target == "/garbage") {
      ex.send("\x01\x02 this is not HTTP\r\n\r\n");
      ex.close();
    } else if (target == "/huge") {
      ex.send("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(100 << 20) + "\r\n\r\n");
      ex.send_filler(std::uint64_t{100} << 20);
      ex.close();
    }
  });
  const std::string urls[] = {
      server.url("/reset"), server.url("/reset-mid-body"), server.url("/nothing"), server.url("/garbage"),
      server.url("/huge"),  "http://127.0.0.1:" + std::to_string(unused_port()) + "/refused",
      "http://bad?host/x",
  };
  for (const std::string& url : urls) {
    SCOPED_TRACE(url);
    for (const char* location_in : {"", "given"}) {
      WebRequest request;
      request.url = url;
      request.location = location_in;
      request.cookies = "a = 1; b=2";
      request.response_cookies = "stale";
      EXPECT_EQ(web_request(request), "");
      EXPECT_EQ(request.status, ExchangeStatus::failed);
      EXPECT_FALSE(request.error.empty());
      EXPECT_EQ(request.response_headers, kBlankHeaders);
      EXPECT_EQ(request.location, *location_in ? location_in : kBlankHeaders);
      EXPECT_EQ(request.response_cookies, "");
      EXPECT_EQ(request.cookies, "a=1; b=2");
      EXPECT_EQ(request.headers.substr(0, 9), "Referer: ");
    }
  }
}

TEST(WebRequest, BodiesBeyondTheBoundAreAbandonedHoweverTheyAreFramed) {
  TestHttpServer server([](Exchange& ex) {
    const std::string& target = ex.request().target;
    const std::size_t size = std::stoul(target.substr(target.rfind('/') + 1));
    if (target.rfind("/chunked/", 0) == 0) {
      ex.begin_chunked(200);
      for (std::size_t sent = 0; sent < size; sent += 300) ex.send_chunk(std::string(std::min<std::size_t>(300, size - sent), 'c'));
      ex.end_chunks();
    } else {
      ex.send("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + std::string(size, 'u'));
      ex.close();
    }
  });
  WebOptions options;
  options.max_body_bytes = 1000;
  for (const char* framing : {"/chunked/", "/until-close/"}) {
    for (const std::size_t size : {1000u, 1001u}) {
      SCOPED_TRACE(framing + std::to_string(size));
      WebRequest request;
      request.url = server.url(framing + std::to_string(size));
      EXPECT_EQ(web_request(request, nullptr, options).size(), size == 1000 ? 1000u : 0u);
      EXPECT_EQ(request.status, size == 1000 ? ExchangeStatus::completed : ExchangeStatus::failed);
    }
  }
}

TEST(WebRequest, NothingChangesWhenNoExchangeCouldBeOpened) {
  TaskControl stopped;
  stopped.stop();
  struct Case {
    const char* url;
    TaskControl* control;
  };
  const Case cases[] = {{"http:///path", nullptr}, {"http://host:70000/", nullptr}, {"http://127.0.0.1:1/", &stopped}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    WebRequest request;
    request.url = c.url;
    request.method = 1;
    request.post_text = "p";
    request.cookies = "c = 1";
    request.response_cookies = "r";
    request.headers = "H: 1";
    request.location = "l";
    request.response_headers = "rh";
    EXPECT_EQ(web_request(request, c.control), "");
    EXPECT_EQ(request.status, ExchangeStatus::not_started);
    EXPECT_EQ(request.cookies, "c = 1");
    EXPECT_EQ(request.response_cookies, "r");
    EXPECT_EQ(request.headers, "H: 1");
    EXPECT_EQ(request.location, "l");
    EXPECT_EQ(request.post_bytes, "");
    EXPECT_EQ(request.response_headers, "rh");
  }
}

TEST(WebRequest, SilenceAfterTheRequestEndsTheExchange) {
  TestHttpServer server([](Exchange& ex) {
    if (ex.request().target == "/drip") {
      // Slow but never silent for long: not abandoned. The limit is a
      // hundred gaps, so that a stalled thread is not taken for silence.
      ex.drip("HTTP/1.1 200 OK\r\nContent-Length: 6\r\n\r\ndrip!!", 20ms, 4);
    } else {
      ex.hang();
    }
  });
  WebOptions options;
  options.idle_timeout = 2s;
  WebRequest silent;
  silent.url = server.url("/silent");
  EXPECT_EQ(web_request(silent, nullptr, options), "");
  EXPECT_EQ(silent.status, ExchangeStatus::failed);
  EXPECT_EQ(silent.response_headers, kBlankHeaders);

  WebRequest drip;
  drip.url = server.url("/drip");
  EXPECT_EQ(web_request(drip, nullptr, options), "drip!!");
}

// A listener whose backlog is full: connecting to it stalls in the handshake.
class StalledListener {
public:
  StalledListener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(fd_, 0);
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    for (int& filler : fillers_) {
      filler = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
      ::connect(filler, reinterpret_cast<sockaddr*>(&address), sizeof address);
    }
  }
  ~StalledListener() {
    for (int filler : fillers_) ::close(filler);
    ::close(fd_);
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }

private:
  int fd_ = -1;
  int port_ = 0;
  int fillers_[4] = {-1, -1, -1, -1};
};

TEST(WebRequest, ConnectTimeOutEndsTheExchange) {
  StalledListener listener;
  WebOptions options;
  options.connect_timeout = 300ms;
  WebRequest request;
  request.url = listener.url();
  EXPECT_EQ(web_request(request, nullptr, options), "");
  EXPECT_EQ(request.status, ExchangeStatus::failed);
}

TEST(WebRequest, StopEndsAnExchangeWhileConnectingOrWaiting) {
  TestHttpServer silent([](Exchange& ex) { ex.hang(); });
  StalledListener stalled;
  for (const auto& [phase, url] : {std::pair{"waiting", silent.url("/never")}, std::pair{"connecting", stalled.url()}}) {
    SCOPED_TRACE(phase);
    TaskControl control;
    WebRequest request;
    request.url = url;
    auto stopped_at = std::chrono::steady_clock::now();
    auto call = std::async(std::launch::async, [&] {
      const std::string body = web_request(request, &control);
      return std::pair(body, std::chrono::steady_clock::now());
    });
    std::this_thread::sleep_for(200ms);
    stopped_at = std::chrono::steady_clock::now();
    control.stop();
    ASSERT_EQ(call.wait_for(30s), std::future_status::ready);  // not the 60 s time-outs
    const auto [body, returned_at] = call.get();
    EXPECT_EQ(body, "");
    EXPECT_EQ(request.status, ExchangeStatus::cancelled);
    RecordProperty(std::string("stop_to_return_us_") + phase,
                   std::to_string(std::chrono::duration_cast<std::chrono::microseconds>(returned_at - stopped_at).count()));
  }
}

TEST(WebRequest, PauseHoldsTheRequestAndItsSilenceCount) {
  std::promise<void> answer;
  auto answer_now = answer.get_future().share();
  std::atomic<TaskControl*> pause_on_arrival{nullptr};
  TestHttpServer server([&](Exchange& ex) {
    if (ex.request().target == "/held") {
      // Paused as soon as the request is here, not when the test's thread
      // next runs: on a loaded machine that could be past the silence limit.
      if (TaskControl* control = pause_on_arrival.load()) control->pause();
      while (answer_now.wait_for(10ms) != std::future_status::ready && ex.wait(0ms)) {
      }
    }
    ex.respond(200, "answered");
  });
  WebOptions options;
  options.idle_timeout = 1s;

  // Paused before it starts: nothing is sent until resumed.
  {
    TaskControl control;
    control.pause();
    WebRequest request;
    request.url = server.url("/plain");
    auto call = std::async(std::launch::async, [&] { return web_request(request, &control, options); });
    EXPECT_FALSE(server.wait_for_requests(1, 300ms));
    control.resume();
    EXPECT_EQ(call.get(), "answered");
  }
  // Paused while waiting for an answer, longer than the silence limit: time
  // spent paused is not silence.
  {
    TaskControl control;
    pause_on_arrival = &control;
    WebRequest request;
    request.url = server.url("/held");
    auto call = std::async(std::launch::async, [&] { return web_request(request, &control, options); });
    ASSERT_TRUE(server.wait_for_requests(2, 5s));
    std::this_thread::sleep_for(1500ms);
    answer.set_value();
    std::this_thread::sleep_for(100ms);
    control.resume();
    EXPECT_EQ(call.get(), "answered");
    EXPECT_EQ(request.status, ExchangeStatus::completed);
    pause_on_arrival = nullptr;
  }
  // Stopped while paused: ends without sending anything.
  {
    TaskControl control;
    control.pause();
    WebRequest request;
    request.url = server.url("/plain");
    request.location = "untouched";
    auto call = std::async(std::launch::async, [&] { return web_request(request, &control, options); });
    std::this_thread::sleep_for(50ms);
    control.stop();
    EXPECT_EQ(call.get(), "");
    EXPECT_EQ(request.location, "untouched");
    EXPECT_EQ(server.request_count(), 2u);
  }
}

TEST(WebRequest, HttpsIsVerifiedAgainstTheTrustedCertificates) {
  TestHttpServer secure([](Exchange& ex) { ex.respond(200, "secret " + ex.request().target); }, {.tls = true});
  TestHttpServer plain([&](Exchange& ex) { ex.respond(302, "", "Location: " + secure.url("/landed") + "\r\n"); });
  WebOptions trust;
  trust.ca_file = secure.ca_file();
  ASSERT_FALSE(trust.ca_file.empty());

  WebRequest request;
  request.url = "HTTPS://127.0.0.1:" + std::to_string(secure.port()) + "/Path?Q=1";
  EXPECT_EQ(web_request(request, nullptr, trust), "secret /Path?Q=1");
  EXPECT_EQ(secure.requests()[0].header("Host"), secure.host());

  // Plain HTTP redirected to HTTPS is followed.
  WebRequest redirected;
  redirected.url = plain.url("/go");
  EXPECT_EQ(web_request(redirected, nullptr, trust), "secret /landed");

  // The system's certificates do not vouch for the test certificate.
  WebRequest untrusted;
  untrusted.url = secure.url("/");
  EXPECT_EQ(web_request(untrusted), "");
  EXPECT_EQ(untrusted.status, ExchangeStatus::failed);
  EXPECT_EQ(secure.request_count(), 2u);
}

TEST(WebRequest, ManyThreadsAtOnce) {
  TestHttpServer server([](Exchange& ex) {
    ex.wait(5ms);
    ex.respond(200, "for " + ex.request().target, "Set-Cookie: t=" + ex.request().target.substr(1) + "; path=/\r\n");
  });
  constexpr int kThreads = 8;
  constexpr int kEach = 10;
  std::vector<std::thread> threads;
  std::atomic<int> wrong{0};
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        const std::string name = std::to_string(t) + "-" + std::to_string(i);
        WebRequest request;
        request.url = server.url("/" + name);
        if (web_request(request) != "for /" + name || request.cookies != "t=" + name) ++wrong;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_EQ(server.request_count(), static_cast<std::size_t>(kThreads * kEach));
}

}  // namespace
}  // namespace korvalo
