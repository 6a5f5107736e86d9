// A webhook message POSTed to a real server on 127.0.0.1: what arrives, the
// tries on a 5xx, a lost connection or silence, a 4xx taken as final, and the
// address's token never in a message.

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "net/webhook.h"
#include "tests/support/test_http_server.h"
#include "tests/support/unused_port.h"

namespace korvalo {
namespace {

using test::Exchange;
using test::TestHttpServer;
using test::unused_port;

constexpr const char* kToken = "key=SECRET-TOKEN-42";

// Short pauses; with `silent`, short time-outs too, for a server that never answers.
WebhookTiming quick(bool silent = false) {
  WebhookTiming t;
  t.first_pause = std::chrono::milliseconds(10);
  if (silent) t.request_timeout = std::chrono::milliseconds(300);
  return t;
}

TEST(Webhook, AddressesAreMaskedInMessages) {
  struct Case {
    std::string url, masked;
  };
  for (const Case& c : std::vector<Case>{
           {"https://hook.example/robot/send?access_token=abc", "https://hook.example/robot/send?***"},
           {"https://hook.example/robot/send", "https://hook.example/robot/send"},
           {"http://user:pa55@hook.example:8080/x?k=v#frag", "http://***@hook.example:8080/x?***"},
           {"https://hook.example?token=1", "https://hook.example?***"},
           {"https://hook.example/p#token", "https://hook.example/p"},
           {"not an address?token=1", "not an address***"},
       }) {
    EXPECT_EQ(mask_webhook_url(c.url), c.masked) << c.url;
  }
  EXPECT_TRUE(is_webhook_url("https://hook.example/x?y=1"));
  EXPECT_TRUE(is_webhook_url("HTTP://127.0.0.1:9/"));
  EXPECT_FALSE(is_webhook_url("ftp://hook.example/x"));
  EXPECT_FALSE(is_webhook_url("https:///nohost"));
  EXPECT_FALSE(is_webhook_url("hook.example/x"));
}

TEST(Webhook, TheMessageArrivesAsJson) {
  TestHttpServer server([](Exchange& ex) { ex.respond(200, "{\"errcode\":0}"); });
  const std::string body = "{\"msgtype\":\"text\",\"text\":{\"content\":\"甲 3 → 1\"}}";
  const WebhookResult r = post_webhook(server.url("/send?") + kToken, body, quick());
  EXPECT_TRUE(r.delivered) << r.message;
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.attempts, 1);
  ASSERT_EQ(server.request_count(), 1u);
  const test::RecordedRequest request = server.requests().front();
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.target, std::string("/send?") + kToken);
  EXPECT_EQ(request.header("Content-Type"), "application/json");
  EXPECT_EQ(request.body, body);
  EXPECT_EQ(r.message.find("SECRET"), std::string::npos) << r.message;
}

// Each case: the answers in turn, then whether it was delivered, after how
// many tries, and what the one-line message names.
TEST(Webhook, TriesAgainOnlyWhereAnotherTryMayHelp) {
  struct Case {
    const char* name;
    std::vector<int> answers;  // HTTP status, or 0: close without answering, -1: say nothing
    bool delivered;
    int attempts;
    const char* named;
  };
  for (const Case& c : std::vector<Case>{
           {"500 then 200", {500, 200}, true, 2, "HTTP 200, 2 attempts"},
           {"503 three times", {503, 503, 503}, false, 3, "HTTP 503 (3 attempts)"},
           {"400 is final", {400, 200}, false, 1, "HTTP 400 (1 attempt)"},
           {"404 is final", {404}, false, 1, "HTTP 404"},
           {"closed, then 201", {0, 201}, true, 2, "HTTP 201"},
           {"never answers", {-1, -1, -1}, false, 3, "(3 attempts)"},
       }) {
    SCOPED_TRACE(c.name);
    std::atomic<std::size_t> turn{0};
    TestHttpServer server([&](Exchange& ex) {
      const std::size_t i = turn++;
      const int answer = i < c.answers.size() ? c.answers[i] : 200;
      if (answer == 0) {
        ex.close();
      } else if (answer < 0) {
        ex.hang();
      } else {
        ex.respond(answer, "{}");
      }
    });
    const bool silent = c.answers.front() < 0;
    const WebhookResult r = post_webhook(server.url("/hook?") + kToken, "{}", quick(silent));
    EXPECT_EQ(r.delivered, c.delivered) << r.message;
    EXPECT_EQ(r.attempts, c.attempts) << r.message;
    EXPECT_EQ(server.request_count(), static_cast<std::size_t>(c.attempts));
    EXPECT_NE(r.message.find(c.named), std::string::npos) << r.message;
    EXPECT_NE(r.message.find(server.url("/hook?***")), std::string::npos) << r.message;
    EXPECT_EQ(r.message.find("SECRET"), std::string::npos) << r.message;
    EXPECT_EQ(r.message.find('\n'), std::string::npos) << r.message;
  }
}

TEST(Webhook, NobodyListening) {
  const std::string url = "http://user:SECRET-PASS@127.0.0.1:" + std::to_string(unused_port()) + "/hook?" + kToken;
  const WebhookResult r = post_webhook(url, "{}", quick());
  EXPECT_FALSE(r.delivered);
  EXPECT_EQ(r.attempts, 3);
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.message.find("http://***@127.0.0.1:"), std::string::npos) << r.message;
  EXPECT_EQ(r.message.find("SECRET"), std::string::npos) << r.message;
}

TEST(Webhook, AStopEndsTheTries) {
  TestHttpServer server([](Exchange& ex) { ex.respond(503, "{}"); });
  std::atomic<bool> stop{true};
  WebhookTiming timing = quick();
  timing.first_pause = std::chrono::hours(1);
  const WebhookResult r = post_webhook(server.url("/hook"), "{}", timing, &stop);
  EXPECT_FALSE(r.delivered);
  EXPECT_LE(r.attempts, 1);
  EXPECT_NE(r.message.find("given up"), std::string::npos) << r.message;
}

}  // namespace
}  // namespace korvalo
