// fast_engine: a stand-in for the search engine that costs next to nothing,
// for the whole-batch benchmark. One thread, epoll, keep-alive; every search
// (GET /s?…) gets the same result page of about --page-kb KB, anything else
// a 404.
//
//   fast_engine [--page-kb 300]
//
// Prints "127.0.0.1:PORT" on its first line of standard output once it
// listens, and serves until standard input closes or SIGTERM comes. On the
// way out it prints the number of requests, the connections accepted and the
// most connections open at once to standard error.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

#include "bench/wire_page.h"

namespace {

// The head and body are kept apart so that one prepared response serves every request, sent with a
// single writev.
struct Response {
  std::string head;
  std::string body;
};

// One per accepted socket. `input` collects received bytes across reads, and `sending` points at
// one of the server's two shared responses and is never owned.
struct Connection {
  int fd = -1;
  std::string input;
  const Response* sending = nullptr;  // the response being written, if any
  std::size_t sent = 0;               // bytes of head + body written so far
  // This mirrors whether EPOLLOUT is registered, so that watch_output can skip redundant epoll_ctl
  // calls.
  bool want_out = false;
};

Response make_response(int status, std::string body) {
  Response r;
  // Content-Length lets a keep-alive client find where each response ends. Any status other than
  // 200 is labelled Not Found.
  r.head = "HTTP/1.1 " + std::to_string(status) + (status == 200 ? " OK" : " Not Found") +
           "\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n";
  r.body = std::move(body);
  return r;
}

class Server {
public:
  Server(int listen_fd, int epoll_fd, std::size_t page_bytes)
      : listen_fd_(listen_fd),
        epoll_fd_(epoll_fd),
        page_(make_response(200, korvalo::bench::wire_page(page_bytes))),
        not_found_(make_response(404, "not found")) {}

  void accept_all() {
    for (;;) {
      // The loop accepts until accept4 fails, which on the nonblocking listener means the backlog
      // is empty. Any other failure also ends this round.
      const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
      if (fd == -1) return;
      const int one = 1;
      ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      auto connection = std::make_unique<Connection>();
      connection->fd = fd;
      epoll_event event{};
      // Without EPOLLET the registration is level-triggered, so events repeat while unread data
      // remains. EPOLLRDHUP reports when the peer shuts down.
      event.events = EPOLLIN | EPOLLRDHUP;
      event.data.fd = fd;
      ::epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, fd, &event);
      connections_[fd] = std::move(connection);
      ++accepted_;
      most_open_ = std::max(most_open_, connections_.size());
    }
  }

  void on_event(int fd, std::uint32_t events) {
    const auto found = connections_.find(fd);
    if (found == connections_.end()) return;
    Connection& c = *found->second;
    bool open = true;
    // Reading may itself start and finish a response. A response still pending, for instance after
    // an EPOLLOUT wakeup, is then written further.
    if (events & (EPOLLIN | EPOLLRDHUP | EPOLLHUP | EPOLLERR)) open = read_requests(c);
    if (open && c.sending != nullptr) open = write_response(c);
    if (!open) close_connection(c);
  }

  long requests() const { return requests_; }
  long accepted() const { return accepted_; }
  std::size_t most_open() const { return most_open_; }

private:
  // Reads what has come and starts the answer of each whole request head.
  bool read_requests(Connection& c) {
    char buffer[16384];
    for (;;) {
      const ssize_t got = ::recv(c.fd, buffer, sizeof buffer, 0);
      if (got > 0) {
        c.input.append(buffer, static_cast<std::size_t>(got));
        continue;
      }
      // A recv of 0 means the peer closed, and the connection is dropped.
      if (got == 0) return false;
      if (errno == EAGAIN || errno == EWOULDBLOCK) break;
      if (errno == EINTR) continue;
      return false;
    }
    return start_next(c);
  }

  bool start_next(Connection& c) {
    // Only one response is in flight at a time. Pipelined requests wait in `input` and are served
    // in order once it completes.
    if (c.sending != nullptr) return true;
    const std::size_t end = c.input.find("\r\n\r\n");
    // An incomplete head keeps the connection open until 1,048,576 buffered bytes arrive with no
    // blank line, after which the connection is closed.
    if (end == std::string::npos) return c.input.size() < (1 << 20);
    const std::string_view head(c.input.data(), end);
    ++requests_;
    // Only the first 7 bytes are checked. "GET /s?q=x HTTP/1.1" gets the page and "GET / HTTP/1.1"
    // gets the 404. Any request body is treated as the start of the next request.
    c.sending = head.substr(0, 7) == "GET /s?" ? &page_ : &not_found_;
    c.sent = 0;
    // This drops the head plus its 4-byte blank-line terminator.
    c.input.erase(0, end + 4);
    return write_response(c);
  }

  bool write_response(Connection& c) {
    const Response& r = *c.sending;
    const std::size_t total = r.head.size() + r.body.size();
    while (c.sent < total) {
      iovec pieces[2];
      int count = 0;
      // While the head is unfinished, its rest and the whole body go in one call. With a 100-byte
      // head and 40 bytes sent, that is 60 head bytes followed by the body. After the head, the
      // body offset is `sent` minus the head size.
      if (c.sent < r.head.size()) {
        pieces[count++] = {const_cast<char*>(r.head.data()) + c.sent, r.head.size() - c.sent};
        pieces[count++] = {const_cast<char*>(r.body.data()), r.body.size()};
      } else {
        const std::size_t at = c.sent - r.head.size();
        pieces[count++] = {const_cast<char*>(r.body.data()) + at, r.body.size() - at};
      }
      const ssize_t put = ::writev(c.fd, pieces, count);
      if (put > 0) {
        c.sent += static_cast<std::size_t>(put);
        continue;
      }
      if (put == -1 && errno == EINTR) continue;
      // When the socket is full, EPOLLOUT is registered and true is returned, so on_event resumes
      // writing once the socket is writable.
      if (put == -1 && (errno == EAGAIN || errno == EWOULDBLOCK)) return watch_output(c, true);
      return false;
    }
    // EPOLLOUT is turned off first, so an idle connection is not woken for writability, and then
    // the next buffered request is started.
    c.sending = nullptr;
    if (!watch_output(c, false)) return false;
    return start_next(c);
  }

  bool watch_output(Connection& c, bool on) {
    if (c.want_out == on) return true;
    c.want_out = on;
    epoll_event event{};
    event.events = EPOLLIN | EPOLLRDHUP | (on ? EPOLLOUT : 0u);
    event.data.fd = c.fd;
    return ::epoll_ctl(epoll_fd_, EPOLL_CTL_MOD, c.fd, &event) == 0;
  }

  void close_connection(Connection& c) {
    const int fd = c.fd;
    ::epoll_ctl(epoll_fd_, EPOLL_CTL_DEL, fd, nullptr);
    ::close(fd);
    // Erasing destroys the Connection that `c` refers to, so this must come last and `c` is not
    // used afterwards.
    connections_.erase(fd);
  }

  int listen_fd_;
  int epoll_fd_;
  Response page_;
  Response not_found_;
  std::unordered_map<int, std::unique_ptr<Connection>> connections_;
  long requests_ = 0;
  long accepted_ = 0;
  std::size_t most_open_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  std::size_t page_kb = 300;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--page-kb" && i + 1 < argc) {
      page_kb = std::strtoul(argv[++i], nullptr, 10);
    } else {
      // Any other argument, or `--page-kb` without a value, ends with exit status 2.
      std::fprintf(stderr, "usage: fast_engine [--page-kb KB]\n");
      return 2;
    }
  }

  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGPIPE);
  // Blocked signals arrive only through signalfd. With SIGPIPE blocked, writev to a closed peer
  // returns an error instead of ending the process.
  sigprocmask(SIG_BLOCK, &signals, nullptr);
  const int signal_fd = ::signalfd(-1, &signals, SFD_NONBLOCK | SFD_CLOEXEC);

  const int listen_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  const int one = 1;
  ::setsockopt(listen_fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  // Only the loopback address is used. The port is left at 0 so the kernel picks one, which
  // getsockname reads back.
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (listen_fd == -1 || signal_fd == -1 || ::bind(listen_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listen_fd, 4096) != 0 || ::getsockname(listen_fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    std::perror("fast_engine");
    return 1;
  }

  const int epoll_fd = ::epoll_create1(EPOLL_CLOEXEC);
  Server server(listen_fd, epoll_fd, page_kb * 1024);
  // When standard input closes, the server stops, so a parent can end it by closing the pipe.
  const int fixed[] = {listen_fd, signal_fd, STDIN_FILENO};
  for (const int fd : fixed) {
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.fd = fd;
    ::epoll_ctl(epoll_fd, EPOLL_CTL_ADD, fd, &event);
  }
  std::printf("127.0.0.1:%d\n", ntohs(address.sin_port));
  // Flushing is needed because stdout is buffered when it is a pipe, and the parent waits for this
  // line.
  std::fflush(stdout);

  epoll_event events[256];
  for (bool running = true; running;) {
    const int n = ::epoll_wait(epoll_fd, events, 256, -1);
    // An interrupted wait is retried. Any other failure ends the loop.
    if (n == -1 && errno != EINTR) break;
    for (int i = 0; i < n; ++i) {
      const int fd = events[i].data.fd;
      if (fd == listen_fd) {
        server.accept_all();
      } else if (fd == signal_fd) {
        // The signal is not read, since any signal arriving here means stop.
        running = false;
      } else if (fd == STDIN_FILENO) {
        char byte;
        // Incoming bytes are discarded. Only end of file or an error stops the server.
        if (::read(STDIN_FILENO, &byte, 1) <= 0) running = false;
      } else {
        server.on_event(fd, events[i].events);
      }
    }
  }
  // Statistics go to standard error, so standard output carries only the address line.
  std::fprintf(stderr, "requests %ld on %ld connections, at most %zu open at once\n", server.requests(),
               server.accepted(), server.most_open());
  return 0;
}
