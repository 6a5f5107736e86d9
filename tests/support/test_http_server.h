#pragma once
// A small HTTP/1.1 server on 127.0.0.1 for tests: an ephemeral port, one
// thread per connection, every request recorded byte for byte, and a handler
// that answers however the test needs, hostile behaviour included (delays,
// silence, resets, dripping, huge or chunked bodies, raw malformed bytes).
// With `tls` it speaks HTTPS with a certificate made when it starts.
//
//   korvalo::test::TestHttpServer server([](korvalo::test::Exchange& ex) {
//     if (ex.request().target == "/slow") ex.wait(std::chrono::seconds(2));
//     ex.respond(200, "hello", "Content-Type: text/plain\r\n");
//   });
//   ... fetch server.url("/slow") ...
//   EXPECT_EQ(server.requests().at(0).head, "GET /slow HTTP/1.1\r\nHost: ...");
//
// The server stops in its destructor: it closes every connection, wakes every
// waiting handler and joins its threads.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace korvalo::test {

struct RecordedRequest {
  std::string raw;      // every byte received for this request: head, blank line and body
  std::string head;     // the request line and header lines joined by CR LF, without the final blank line
  std::string method;
  std::string target;   // as sent: "/path?query", or the absolute address a proxy receives
  std::string version;
  std::vector<std::pair<std::string, std::string>> headers;  // in order, values without surrounding blanks
  std::string body;
  int connection = 0;   // the number of the connection it came on, from 1
  std::chrono::steady_clock::time_point arrived{};  // when its head had been read

  // The first value of the header `name` (letter case ignored), "" when absent.
  std::string header(std::string_view name) const;
  bool has_header(std::string_view name) const;
  int header_count(std::string_view name) const;
};

class TestHttpServer;
struct ServerConnection;

// One request and the means to answer it; handed to the handler on the
// connection's own thread. Every send reports false once the client is gone.
class Exchange {
public:
  const RecordedRequest& request() const { return request_; }

  // Raw bytes, exactly as given.
  bool send(std::string_view bytes);
  // A whole response with Content-Length. `headers` holds extra lines, each
  // ended by CR LF.
  bool respond(int status, std::string_view body = {}, std::string_view headers = {});
  // The status line and header lines of a chunked response; then send_chunk
  // for each piece and end_chunks.
  bool begin_chunked(int status, std::string_view headers = {});
  bool send_chunk(std::string_view data);
  bool end_chunks(std::string_view trailers = {});
  // `bytes` in pieces of `piece` bytes with `gap` between them.
  bool drip(std::string_view bytes, std::chrono::milliseconds gap, std::size_t piece = 1);
  // `count` filler bytes ('x') in large pieces; stops early when the client goes.
  bool send_filler(std::uint64_t count);

  // Waits, ending early when the server stops; false when it stopped.
  bool wait(std::chrono::milliseconds time);
  // Answers nothing and keeps the connection open until the server stops.
  void hang();
  // Closes the connection with a TCP reset.
  void reset();
  // Closes the connection after what was sent (for bodies ended by the close).
  void close();

  std::uint64_t bytes_sent() const { return sent_; }
  bool closed() const { return closed_; }

private:
  friend class TestHttpServer;
  Exchange(TestHttpServer& server, ServerConnection& connection, RecordedRequest request)
      : server_(server), connection_(connection), request_(std::move(request)) {}

  TestHttpServer& server_;
  ServerConnection& connection_;
  RecordedRequest request_;
  std::uint64_t sent_ = 0;
  bool closed_ = false;
};

using Handler = std::function<void(Exchange&)>;

struct ServerOptions {
  bool tls = false;
  std::size_t max_head_bytes = 1 << 20;  // a longer request head is answered 431 and closed
  std::size_t max_body_bytes = 64 << 20; // a longer request body is answered 413 and closed
};

class TestHttpServer {
public:
  explicit TestHttpServer(Handler handler, ServerOptions options = {});
  ~TestHttpServer();
  TestHttpServer(const TestHttpServer&) = delete;
  TestHttpServer& operator=(const TestHttpServer&) = delete;

  // Closes the listener and every connection, wakes waiting handlers and
  // joins every thread. Called by the destructor; safe to call twice.
  void stop();

  int port() const { return port_; }
  // "127.0.0.1:PORT"
  std::string host() const;
  // "http://127.0.0.1:PORT" (or https://) followed by `path`.
  std::string url(std::string_view path = "/") const;
  // With `tls`: a PEM file holding the certificate to trust (removed when the
  // server is destroyed). "" without `tls`.
  const std::string& ca_file() const { return ca_file_; }

  std::vector<RecordedRequest> requests() const;
  std::size_t request_count() const;
  int connection_count() const;
  // Waits up to `limit` for at least `count` requests; true when they came.
  bool wait_for_requests(std::size_t count, std::chrono::milliseconds limit) const;
  // Waits up to `limit` until every connection is closed, its socket too;
  // true when none is open.
  bool wait_for_idle(std::chrono::milliseconds limit) const;

private:
  friend class Exchange;
  struct Tls;

  void accept_loop();
  void serve(int fd, int number);
  bool stopping() const { return stopping_.load(); }
  bool wait_stop(std::chrono::milliseconds time);
  void close_connection(ServerConnection& connection, bool with_reset);

  Handler handler_;
  ServerOptions options_;
  int listen_fd_ = -1;
  int wake_pipe_[2] = {-1, -1};
  int port_ = 0;
  std::string ca_file_;
  std::unique_ptr<Tls> tls_;

  std::atomic<bool> stopping_{false};
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<RecordedRequest> requests_;
  std::set<int> open_fds_;
  int connections_ = 0;
  std::thread acceptor_;
  std::vector<std::thread> workers_;
};

}  // namespace korvalo::test
