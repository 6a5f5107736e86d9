#include "update/page_text.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "tests/update/file_server.h"

namespace korvalo {
namespace {

using test::FileServer;
using test::Route;

Route page(std::string body) {
  Route route;
  route.body = std::move(body);
  route.content_type = "text/html; charset=utf-8";
  return route;
}

// The tests' HTTPS servers make their certificate when they start; the
// self-update trusts it through KORVALO_UPDATE_CA_FILE.
class ReadPageText : public ::testing::Test {
protected:
  void SetUp() override { setenv("KORVALO_UPDATE_CA_FILE", server.ca_file().c_str(), 1); }
  void TearDown() override { unsetenv("KORVALO_UPDATE_CA_FILE"); }
  FileServer server{true};
};

TEST_F(ReadPageText, GivesTheBodyAsGb18030CutAtTheFirstNul) {
  server.set_route("/a", page("最新版本：2.1-"));
  server.set_route("/nul", page(std::string("before\0after", 12)));
  Route moved;
  moved.status = 302;
  moved.location = server.url("/a");
  server.set_route("/moved", moved);

  EXPECT_EQ(read_page_text(server.url("/a")), utf8_to_ansi("最新版本：2.1-"));
  EXPECT_EQ(read_page_text(server.url("/nul")), "before");
  EXPECT_EQ(read_page_text(server.url("/moved")), utf8_to_ansi("最新版本：2.1-"));
}

TEST_F(ReadPageText, AFailedRequestGivesAnEmptyText) {
  server.set_route("/big", page(std::string(2000, 'x')));
  Route held;
  held.hold = true;
  server.set_route("/held", held);

  EXPECT_EQ(read_page_text(server.url("/missing")), "");  // 404
  EXPECT_EQ(read_page_text(server.url("/big"), {.max_bytes = 1000}), "");
  EXPECT_EQ(read_page_text(server.url("/held"), {.connect_timeout_ms = 500, .total_timeout_ms = 500}), "");
  EXPECT_EQ(read_page_text("file:///etc/hostname"), "");
  EXPECT_EQ(read_page_text(""), "");

  const std::string closed = server.url("/a");
  server.stop();  // nothing listens on the port any more
  EXPECT_EQ(read_page_text(closed), "");
}

// Plain HTTP is never asked, neither directly nor where a redirect leads; nor
// is a server whose certificate is not trusted.
TEST_F(ReadPageText, OnlyHttpsWithATrustedCertificateIsRead) {
  FileServer plain;
  plain.set_route("/a", page("最新版本：1.0-"));
  Route to_plain;
  to_plain.status = 302;
  to_plain.location = plain.url("/a");
  server.set_route("/to-plain", to_plain);
  server.set_route("/a", page("最新版本：2.1-"));

  EXPECT_EQ(read_page_text(plain.url("/a")), "");
  EXPECT_EQ(read_page_text(server.url("/to-plain")), "");
  EXPECT_TRUE(plain.requests().empty());
  EXPECT_EQ(server.requests().size(), 1u);

  FileServer stranger(true);  // a certificate of its own, not the one trusted
  stranger.set_route("/a", page("最新版本：2.1-"));
  EXPECT_EQ(read_page_text(stranger.url("/a")), "");
  EXPECT_EQ(read_page_text(server.url("/a")), utf8_to_ansi("最新版本：2.1-"));
}

}  // namespace
}  // namespace korvalo
