#pragma once
// A file server for the self-update tests, on the shared test server: fixed
// bodies by path, byte ranges answered (or not), connections broken mid-body
// or held without an answer, and a record of what was asked.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "tests/support/test_http_server.h"

namespace korvalo::test {

struct Route {
  std::string body;
  std::string content_type = "application/octet-stream";
  int status = 200;
  std::string location;        // sent as Location when not empty (with a 3xx status)
  bool ranges = true;          // answer "Range: bytes=…" with 206
  bool send_length = true;     // Content-Length; without it the body ends with the connection
  std::int64_t drop_after = -1;  // close the connection after this many body bytes…
  int drops = 0;                 // …on this many requests (then answer whole)
  bool hold = false;           // accept and never answer (until the server stops)
  std::int64_t stall_after = -1;  // send this many body bytes, then nothing more (until the server stops)
};

// A file answered whole or by ranges; an empty answer with `status`.
Route file_route(std::string body);
Route status_route(int status);

struct Request {
  std::string path;
  std::string range;  // the Range header's value, "" when none
};

class FileServer {
public:
  // With `tls` it speaks HTTPS; ca_file() is then the certificate to trust.
  explicit FileServer(bool tls = false);
  FileServer(const FileServer&) = delete;
  FileServer& operator=(const FileServer&) = delete;

  void set_route(const std::string& path, Route route);
  std::string url(const std::string& path) const { return server_.url(path); }
  const std::string& ca_file() const { return server_.ca_file(); }
  std::vector<Request> requests() const;
  void stop() { server_.stop(); }  // closes every connection; later requests are refused

private:
  void answer(Exchange& exchange);

  mutable std::mutex mutex_;
  std::map<std::string, std::shared_ptr<Route>> routes_;
  TestHttpServer server_;  // last: it stops before the routes go
};

// `size` bytes of a fixed pseudo-random sequence, so that a byte in the wrong
// place shows.
std::string pattern_bytes(std::size_t size, std::uint32_t seed = 1);

}  // namespace korvalo::test
