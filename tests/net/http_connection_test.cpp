// Connections kept between exchanges: counted at the server, which numbers
// the connections it accepts and records which one each request came on.

#include <gtest/gtest.h>


#include <atomic>
#include <future>
#include <thread>

#include "net/http_exchange.h"
#include "tests/support/open_descriptors.h"
#include "tests/support/test_http_server.h"

namespace korvalo {
namespace {

using test::open_descriptors;

using namespace std::chrono_literals;
using test::Exchange;
using test::TestHttpServer;

HttpResponse fetch(const std::string& url, const WebOptions& options = {}) {
  HttpExchange request;
  request.url = url;
  return perform_http_exchange(request, nullptr, options);
}

HttpResponse post(const std::string& url, const std::string& body) {
  HttpExchange request;
  request.url = url;
  request.verb = "POST";
  request.send_body = true;
  request.body = body;
  return perform_http_exchange(request);
}

TEST(KeptConnections, LaterExchangesFromAnyThreadTakeTheKeptConnection) {
  for (const bool tls : {false, true}) {
    SCOPED_TRACE(tls ? "https" : "http");
    TestHttpServer server(
        [](Exchange& ex) {
          if (ex.request().target == "/moved") {
            ex.respond(302, "", "Location: /there\r\n");
          } else {
            ex.respond(200, "at " + ex.request().target);
          }
        },
        {.tls = tls});
    WebOptions options;
    options.ca_file = server.ca_file();
    EXPECT_EQ(fetch(server.url("/first"), options).body, "at /first");
    EXPECT_EQ(fetch(server.url("/moved"), options).body, "at /there");  // the redirect's hop too
    // Made on this thread, taken by another.
    std::thread([&] { EXPECT_EQ(fetch(server.url("/other-thread"), options).body, "at /other-thread"); }).join();

    EXPECT_EQ(server.connection_count(), 1);
    for (const auto& request : server.requests()) EXPECT_EQ(request.connection, 1) << request.target;
    EXPECT_EQ(server.request_count(), 4u);
  }
}

TEST(KeptConnections, ManyThreadsNeverOpenMoreConnectionsThanRunAtOnce) {
  TestHttpServer server([](Exchange& ex) {
    ex.wait(2ms);
    ex.respond(200, "for " + ex.request().target);
  });
  constexpr int kThreads = 8;
  constexpr int kEach = 25;
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        const std::string target = "/" + std::to_string(t) + "-" + std::to_string(i);
        const HttpResponse response = fetch(server.url(target));
        if (response.status != ExchangeStatus::completed || response.body != "for " + target) ++wrong;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_EQ(server.request_count(), static_cast<std::size_t>(kThreads * kEach));
  EXPECT_LE(server.connection_count(), kThreads);
}

// Each case first leaves a whole connection behind, then runs an exchange
// over it that ends before its response does. That connection must be
// closed, and the next exchange must come on a new one.
TEST(KeptConnections, AConnectionLeftMidResponseIsClosedNotReused) {
  struct Case {
    const char* target;
    ExchangeStatus status;
    std::size_t max_body_bytes = std::size_t{64} << 20;
    std::chrono::milliseconds idle_timeout = 60s;
    bool headers_only = false;
    bool stopped = false;
  };
  const Case cases[] = {
      {"/announced-too-large", ExchangeStatus::failed, 1000},
      {"/streamed-too-large", ExchangeStatus::failed, 1000},
      {"/silent-midway", ExchangeStatus::failed, std::size_t{64} << 20, 150ms},
      {"/slow", ExchangeStatus::cancelled, std::size_t{64} << 20, 60s, false, true},
      {"/large", ExchangeStatus::completed, std::size_t{64} << 20, 60s, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    TestHttpServer server([](Exchange& ex) {
      const std::string& target = ex.request().target;
      if (target == "/announced-too-large") {
        ex.respond(200, std::string(5000, 'a'));
      } else if (target == "/streamed-too-large") {
        ex.begin_chunked(200);
        for (int i = 0; i < 4000 && ex.send_chunk(std::string(300, 's')); ++i) {
        }
        ex.end_chunks();
      } else if (target == "/silent-midway") {
        // Sends the rest only long after the client has given up; the sends
        // fail once it has closed.
        ex.send("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n0123456789");
        ex.drip(std::string(90, 'r'), 400ms);
      } else if (target == "/slow") {
        // Twenty seconds of body: still under way when the stop comes, however
        // late the test's thread runs.
        ex.send("HTTP/1.1 200 OK\r\nContent-Length: 10000\r\n\r\n");
        ex.drip(std::string(10000, 'd'), 20ms, 10);
      } else if (target == "/large") {
        ex.respond(200, std::string(100000, 'h'));
      } else {
        ex.respond(200, "ok");
      }
    });
    ASSERT_EQ(fetch(server.url("/ok")).body, "ok");

    HttpExchange request;
    request.url = server.url(c.target);
    request.headers_only = c.headers_only;
    WebOptions options;
    options.max_body_bytes = c.max_body_bytes;
    options.idle_timeout = c.idle_timeout;
    TaskControl control;
    auto call = std::async(std::launch::async, [&] { return perform_http_exchange(request, &control, options); });
    if (c.stopped) {
      ASSERT_TRUE(server.wait_for_requests(2, 10s));
      std::this_thread::sleep_for(100ms);  // part of the body is under way
      control.stop();
    }
    ASSERT_EQ(call.wait_for(20s), std::future_status::ready);
    const HttpResponse cut = call.get();
    EXPECT_EQ(cut.status, c.status) << cut.error;

    EXPECT_TRUE(server.wait_for_idle(10s));  // the client closed the connection
    EXPECT_EQ(fetch(server.url("/ok")).body, "ok");
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[1].connection, 1);  // the cut exchange did take the kept connection
    EXPECT_EQ(requests[2].connection, 2);
  }
}

// However the server ends or spoils a connection it had left open, the next
// exchange (a POST, whose body must then go out again whole) gets through on
// a new one, and is answered by what the server says to it.
TEST(KeptConnections, AConnectionTheServerClosedOrSpoiledIsReplaced) {
  const char* const ways[] = {"/says-close", "/closes-at-once", "/closes-when-idle", "/sends-more-than-it-framed"};
  for (const char* way : ways) {
    SCOPED_TRACE(way);
    std::promise<void> spoiled;
    TestHttpServer server([&spoiled](Exchange& ex) {
      const std::string& target = ex.request().target;
      if (target == "/says-close") {
        ex.respond(200, "first", "Connection: close\r\n");
        ex.close();
      } else if (target == "/closes-at-once") {
        ex.respond(200, "first");  // promises nothing, then closes
        ex.close();
      } else if (target == "/closes-when-idle") {
        ex.respond(200, "first");
        ex.wait(50ms);
        ex.close();
      } else if (target == "/sends-more-than-it-framed") {
        // A whole response, then, once the client has it, the makings of
        // another that nobody asked for.
        ex.respond(200, "first");
        ex.wait(50ms);
        ex.send("HTTP/1.1 200 OK\r\nContent-Length: 6\r\n\r\nforged");
        spoiled.set_value();
      } else {
        ex.respond(200, "got " + ex.request().body);
      }
    });
    EXPECT_EQ(fetch(server.url(way)).body, "first");
    if (std::string(way) == "/sends-more-than-it-framed") {
      spoiled.get_future().wait();
    } else {
      ASSERT_TRUE(server.wait_for_idle(10s));
    }
    EXPECT_EQ(post(server.url("/next"), "payload").body, "got payload");
    EXPECT_EQ(server.connection_count(), 2);
    ASSERT_EQ(server.request_count(), 2u);
    EXPECT_EQ(server.requests()[1].raw.substr(0, 10), "POST /next");
    EXPECT_EQ(server.requests()[1].connection, 2);
  }
}

TEST(KeptConnections, ClosingIdleConnectionsLeavesNoSocketOpen) {
  std::promise<void> release;
  auto released = release.get_future().share();
  TestHttpServer server([&](Exchange& ex) {
    if (ex.request().target == "/held") {
      while (released.wait_for(10ms) != std::future_status::ready && ex.wait(0ms)) {
      }
    }
    ex.respond(200, "ok");
  });
  close_idle_connections();
  const int before = open_descriptors();

  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 5; ++i) EXPECT_EQ(fetch(server.url("/")).body, "ok");
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_GE(server.connection_count(), 1);
  close_idle_connections();
  EXPECT_TRUE(server.wait_for_idle(10s));
  EXPECT_EQ(open_descriptors(), before);

  // An exchange under way at the call keeps its connection to the end and
  // then closes it.
  auto held = std::async(std::launch::async, [&] { return fetch(server.url("/held")); });
  ASSERT_TRUE(server.wait_for_requests(21, 10s));
  close_idle_connections();
  release.set_value();
  EXPECT_EQ(held.get().body, "ok");
  EXPECT_TRUE(server.wait_for_idle(10s));
  EXPECT_EQ(open_descriptors(), before);
}

}  // namespace
}  // namespace korvalo
