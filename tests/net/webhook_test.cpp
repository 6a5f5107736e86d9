// A webhook message POSTed to a real server on 127.0.0.1: what arrives, the
// tries on a 5xx, a lost connection or silence, a 4xx or a robot's refusal
// taken as final, and the address's token never in a message.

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
// Robots that keep their token in the path.
constexpr const char* kPathToken = "/open-apis/bot/v2/hook/SECRET-0a1b2c3d";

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
           {"https://oapi.example/robot/send?access_token=abc", "https://oapi.example/***"},
           {"https://open.feishu.cn/open-apis/bot/v2/hook/0a1b-2c3d", "https://open.feishu.cn/***"},
           {"https://hooks.example/services/T000/B000/XXXX", "https://hooks.example/***"},
           {"http://user:pa55@hook.example:8080/x?k=v#frag", "http://***@hook.example:8080/***"},
           {"https://hook.example?token=1", "https://hook.example/***"},
           {"https://hook.example#token", "https://hook.example/***"},
           {"https://hook.example/", "https://hook.example/"},
           {"https://hook.example", "https://hook.example"},
           {"hook.example/bot/v2/hook/0a1b", "hook.example/***"},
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
    EXPECT_NE(r.message.find(server.url("/***")), std::string::npos) << r.message;
    EXPECT_EQ(r.message.find("SECRET"), std::string::npos) << r.message;
    EXPECT_EQ(r.message.find('\n'), std::string::npos) << r.message;
  }
}

TEST(Webhook, NobodyListening) {
  for (const std::string& tail : {std::string("/hook?") + kToken, std::string(kPathToken)}) {
    const std::string url = "http://user:SECRET-PASS@127.0.0.1:" + std::to_string(unused_port()) + tail;
    const WebhookResult r = post_webhook(url, "{}", quick());
    EXPECT_FALSE(r.delivered);
    EXPECT_EQ(r.attempts, 3);
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.message.find("http://***@127.0.0.1:"), std::string::npos) << r.message;
    EXPECT_EQ(r.message.find("SECRET"), std::string::npos) << r.message;
  }
}

// Office robots refuse with HTTP 200 and an error code in the body: a final
// failure, told with the robot's code and message; a zero code, a body that
// is not JSON or names no code is a delivery.
TEST(Webhook, ARobotsRefusalIsAFinalFailure) {
  struct Case {
    int status;
    std::string answer;
    bool delivered;
    std::string told;  // in the message
  };
  for (const Case& c : std::vector<Case>{
           {200, R"({"errcode":310000,"errmsg":"keywords not in content"})", false,
            "refused by the robot (errcode 310000: keywords not in content) (1 attempt)"},
           {200, R"({"code":19001,"data":{},"msg":"param invalid: incoming webhook access token invalid"})", false,
            "(code 19001: param invalid: incoming webhook access token invalid)"},
           {200, R"({"StatusCode":9499,"StatusMessage":"Bad Request\nsecond line"})", false,
            "(StatusCode 9499: Bad Request second line)"},
           {200, R"({"errcode":"93000","errmsg":"invalid webhook url"})", false, "(errcode 93000: invalid webhook url)"},
           {200, R"({"errcode":40001})", false, "(errcode 40001)"},
           {200, R"({"errcode":0,"errmsg":"ok"})", true, "HTTP 200"},
           {200, R"({"StatusCode":0,"StatusMessage":"success","code":0,"msg":"success"})", true, "HTTP 200"},
           {200, "ok", true, "HTTP 200"},
           {204, "", true, "HTTP 204"},
           {200, R"({"code":"created"})", true, "HTTP 200"},
           {401, R"({"message":"Invalid Webhook Token","code":50027})", false, "HTTP 401 (code 50027: Invalid Webhook Token)"},
       }) {
    SCOPED_TRACE(c.answer);
    TestHttpServer server([&](Exchange& ex) { ex.respond(c.status, c.answer); });
    const WebhookResult r = post_webhook(server.url(kPathToken), "{}", quick());
    EXPECT_EQ(r.delivered, c.delivered) << r.message;
    EXPECT_EQ(r.attempts, 1) << "a robot that has answered is not asked again";
    EXPECT_EQ(r.failure.empty(), c.delivered) << r.failure;
    EXPECT_NE(r.message.find(c.told), std::string::npos) << r.message;
    EXPECT_NE(r.message.find(server.url("/***")), std::string::npos) << r.message;
    EXPECT_EQ(r.message.find("SECRET"), std::string::npos) << r.message;
  }
}

// Only the answer's beginning is read: an answer that never ends does not
// hold the delivery until its time-out.
TEST(Webhook, OnlyTheAnswersBeginningIsRead) {
  TestHttpServer endless([](Exchange& ex) {
    ex.send("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 1000000000000\r\n\r\n");
    ex.send_filler(1000000000000ULL);
  });
  WebhookTiming timing = quick();
  timing.attempts = 1;
  timing.request_timeout = std::chrono::seconds(60);  // read whole, the answer would outlast it
  const WebhookResult r = post_webhook(endless.url("/send"), "{}", timing);
  EXPECT_TRUE(r.delivered) << r.message;
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.attempts, 1);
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
