#pragma once
// A small proxy on 127.0.0.1 for tests: HTTP (plain forwarding of absolute
// addresses, and CONNECT tunnels) or SOCKS5 (CONNECT, with or without a user
// name and password). It records what passes and can be told to answer
// every plain request with the engine's verification redirect, or to close
// every connection at once.
//
//   korvalo::test::TestProxy proxy;                       // HTTP, no credentials
//   ... query through proxy.url() ...
//   EXPECT_EQ(proxy.forwarded().size(), 3u);
//   proxy.set_mode(korvalo::test::TestProxy::Mode::verification);
//
// Plain forwarding sends each request upstream on a connection of its own
// and closes the client's connection after the answer. The proxy stops in
// its destructor: every connection is shut and every thread joined.

#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace korvalo::test {

class TestProxy {
public:
  enum class Kind { http, socks5 };
  enum class Mode {
    forward,       // pass everything on
    verification,  // plain requests: 302 to the engine's verification host; tunnels as in forward
    refuse,        // close every connection at once, nothing read
  };
  struct Passed {
    std::string target;  // the absolute address of a forwarded request, or "host:port" of a tunnel
    std::chrono::steady_clock::time_point at;
  };

  // With a user name, the proxy demands these credentials (407, or the
  // SOCKS5 refusal, without them).
  explicit TestProxy(Kind kind = Kind::http, std::string user = {}, std::string password = {});
  ~TestProxy();
  TestProxy(const TestProxy&) = delete;
  TestProxy& operator=(const TestProxy&) = delete;

  void set_mode(Mode mode) { mode_.store(mode); }
  int port() const { return port_; }
  // "http://127.0.0.1:PORT" or "socks5://127.0.0.1:PORT", without credentials.
  std::string url() const;

  std::vector<Passed> forwarded() const;  // plain requests passed on, in order
  std::vector<Passed> tunnels() const;    // CONNECT and SOCKS tunnels opened
  int connections() const { return connections_.load(); }
  int refused_credentials() const { return refused_credentials_.load(); }
  int verifications() const { return verifications_.load(); }

private:
  void accept_loop();
  void serve(int fd);
  void serve_http(int fd);
  void serve_socks(int fd);
  void tunnel(int client, int upstream);
  bool stopping() const { return stopping_.load(); }

  Kind kind_;
  std::string user_;
  std::string password_;
  std::atomic<Mode> mode_{Mode::forward};
  int listen_fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<int> connections_{0};
  std::atomic<int> refused_credentials_{0};
  std::atomic<int> verifications_{0};
  mutable std::mutex mutex_;
  std::vector<Passed> forwarded_;
  std::vector<Passed> tunnels_;
  std::set<int> open_fds_;
  std::thread acceptor_;
  std::vector<std::thread> workers_;
};

}  // namespace korvalo::test
