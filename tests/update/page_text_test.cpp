#include "update/page_text.h"

#include <gtest/gtest.h>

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

TEST(ReadPageText, GivesTheBodyAsGb18030CutAtTheFirstNul) {
  FileServer server;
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

TEST(ReadPageText, AFailedRequestGivesAnEmptyText) {
  FileServer server;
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

}  // namespace
}  // namespace korvalo
