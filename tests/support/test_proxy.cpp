/*
 * Runs an HTTP or SOCKS5 proxy on loopback for tests, with one thread accepting and one worker
 * thread per client connection. The constructor binds an ephemeral port and starts accept_loop;
 * each worker runs serve, which picks serve_http or serve_socks by kind_, and both hand
 * CONNECT-style requests to tunnel. Workers share mutex_-guarded state: the recorded forwarded_
 * and tunnels_ lists and open_fds_, the sockets the destructor shuts down to wake blocked workers.
 * Every blocking wait is a short poll that rechecks stopping_, so the destructor's order (set the
 * flag, join the acceptor, shut sockets, join workers) ends every thread.
 */
#include "tests/support/test_proxy.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <optional>
#include <string_view>

namespace korvalo::test {
namespace {

// Every wait is cut into polls this long so each loop rechecks stopping_; it bounds how long
// shutdown waits on an idle socket.
constexpr int kPollMs = 100;

// ASCII-only lowering; header names are stored lower-cased so that lookups compare exactly.
std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  }
  return out;
}

// Encodes user:password for the Basic credential check; for example "u:p" (bytes 75 3A 70) gives
// the groups 29, 19, 41, 48, that is "dTpw".
std::string base64(std::string_view bytes) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  // Whole groups of three bytes only; a tail of one or two bytes is padded below, so "a" becomes
  // "YQ==".
  for (; i + 2 < bytes.size(); i += 3) {
    const unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                       static_cast<unsigned char>(bytes[i + 2]);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  if (i + 1 == bytes.size()) {
    const unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += "==";
  } else if (i + 2 == bytes.size()) {
    const unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += '=';
  }
  return out;
}

// MSG_NOSIGNAL makes a send to a closed peer fail with an error instead of raising SIGPIPE in the
// test process; a zero or negative result stops the loop with false.
bool send_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Reads what is there (waiting up to kPollMs); 0 on nothing yet, -1 when closed.
ssize_t read_some(int fd, std::string& into) {
  // A poll timeout or poll error counts as nothing yet (0), so callers loop and recheck stopping;
  // only a recv of 0 (orderly close) or an error reports -1.
  pollfd p{fd, POLLIN, 0};
  if (::poll(&p, 1, kPollMs) <= 0) return 0;
  char buffer[16384];
  const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
  if (n <= 0) return -1;
  into.append(buffer, static_cast<std::size_t>(n));
  return n;
}

// Exactly `count` bytes, or nothing.
std::optional<std::string> read_exact(int fd, std::size_t count, const std::atomic<bool>& stopping) {
  std::string bytes;
  while (bytes.size() < count && !stopping.load()) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, kPollMs) <= 0) continue;
    char buffer[512];
    const ssize_t n = ::recv(fd, buffer, std::min(sizeof buffer, count - bytes.size()), 0);
    if (n <= 0) return std::nullopt;
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
  if (bytes.size() < count) return std::nullopt;
  return bytes;
}

// Returns the first address that connects, or -1 when the lookup or every connect fails; the
// caller owns and must close the descriptor.
int connect_to(const std::string& host, int port) {
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0) return -1;
  int fd = -1;
  for (addrinfo* a = found; a != nullptr && fd < 0; a = a->ai_next) {
    fd = ::socket(a->ai_family, a->ai_socktype, a->ai_protocol);
    if (fd >= 0 && ::connect(fd, a->ai_addr, a->ai_addrlen) != 0) {
      ::close(fd);
      fd = -1;
    }
  }
  ::freeaddrinfo(found);
  return fd;
}

// Parsed request or response head. header() returns the first value whose name equals `name`
// exactly, so callers must pass lower-case names; an absent header gives "".
struct Head {
  std::string method;
  std::string target;
  std::vector<std::pair<std::string, std::string>> headers;  // names lower-cased
  std::string header(std::string_view name) const {
    for (const auto& [n, v] : headers) {
      if (n == name) return v;
    }
    return {};
  }
};

// The first line is split at its first two spaces; on a response head the status code lands in
// target, which callers ignore because they only read its headers. Each later line is split at its
// first colon; lines without one are skipped and only leading spaces are trimmed from values. The
// last line has no CR LF after it, so find gives npos, substr takes the rest, and the loop ends.
Head parse_head(std::string_view head) {
  Head out;
  std::size_t end = head.find("\r\n");
  const std::string_view first = head.substr(0, end);
  const std::size_t a = first.find(' ');
  const std::size_t b = first.find(' ', a + 1);
  out.method = std::string(first.substr(0, a));
  out.target = std::string(first.substr(a + 1, b - a - 1));
  while (end != std::string_view::npos) {
    head.remove_prefix(end + 2);
    end = head.find("\r\n");
    const std::string_view line = head.substr(0, end);
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
    out.headers.emplace_back(lower(line.substr(0, colon)), std::string(value));
  }
  return out;
}

// Reads one head (through the blank line) into `head`; what came after it stays in `rest`.
bool read_head(int fd, std::string& head, std::string& rest, const std::atomic<bool>& stopping) {
  // Starts from the bytes left over by the previous call, so a second pipelined request already
  // received is not lost. For "A\r\n\r\nB", head is "A" and rest is "B".
  std::string buffer = std::move(rest);
  rest.clear();
  while (!stopping.load()) {
    const std::size_t end = buffer.find("\r\n\r\n");
    if (end != std::string::npos) {
      head = buffer.substr(0, end);
      rest = buffer.substr(end + 4);
      return true;
    }
    // A read result of 0 (nothing yet) simply loops again to recheck stopping.
    if (read_some(fd, buffer) < 0) return false;
  }
  return false;
}

// The rest of a message body after its head: by Content-Length, chunked, or up to the close.
bool read_body(int fd, const Head& head, std::string& body, const std::atomic<bool>& stopping, bool until_close) {
  const std::string length = head.header("content-length");
  if (!length.empty()) {
    const std::size_t want = std::stoul(length);
    while (body.size() < want && !stopping.load()) {
      if (read_some(fd, body) < 0) return false;
    }
    return body.size() >= want;
  }
  if (lower(head.header("transfer-encoding")).find("chunked") != std::string::npos) {
    while (body.find("0\r\n\r\n") == std::string::npos && !stopping.load()) {
      if (read_some(fd, body) < 0) return false;
    }
    return true;
  }
  if (!until_close) return true;
  while (!stopping.load()) {
    if (read_some(fd, body) < 0) return true;
  }
  return false;
}

}  // namespace

// Binding port 0 lets the kernel choose a free port, which getsockname then reads back; the
// acceptor starts last because it uses listen_fd_.
TestProxy::TestProxy(Kind kind, std::string user, std::string password)
    : kind_(kind), user_(std::move(user)), password_(std::move(password)) {
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
  const int on = 1;
  ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
  ::listen(listen_fd_, 64);
  socklen_t size = sizeof address;
  ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&address), &size);
  port_ = ntohs(address.sin_port);
  acceptor_ = std::thread([this] { accept_loop(); });
}

// The acceptor is joined before workers_ is touched so no thread is added while they are being
// joined. Shutting the open sockets wakes workers blocked in poll or recv.
TestProxy::~TestProxy() {
  stopping_.store(true);
  acceptor_.join();
  {
    std::lock_guard lock(mutex_);
    // shutdown rather than close: each descriptor stays valid until its own worker closes it.
    for (const int fd : open_fds_) ::shutdown(fd, SHUT_RDWR);
  }
  for (std::thread& worker : workers_) worker.join();
  ::close(listen_fd_);
}

std::string TestProxy::url() const {
  return std::string(kind_ == Kind::socks5 ? "socks5" : "http") + "://127.0.0.1:" + std::to_string(port_);
}

std::vector<TestProxy::Passed> TestProxy::forwarded() const {
  std::lock_guard lock(mutex_);
  return forwarded_;
}

std::vector<TestProxy::Passed> TestProxy::tunnels() const {
  std::lock_guard lock(mutex_);
  return tunnels_;
}

// connections_ counts every accepted socket, refused ones included. In refuse mode the socket is
// closed before anything is read from it.
void TestProxy::accept_loop() {
  while (!stopping()) {
    pollfd p{listen_fd_, POLLIN, 0};
    if (::poll(&p, 1, kPollMs) <= 0) continue;
    const int fd = ::accept(listen_fd_, nullptr, nullptr);
    if (fd < 0) continue;
    ++connections_;
    if (mode_.load() == Mode::refuse) {
      ::close(fd);
      continue;
    }
    // The lock covers both the registration and the push into workers_ so the destructor never
    // sees one without the other.
    std::lock_guard lock(mutex_);
    open_fds_.insert(fd);
    // The worker removes and closes its socket under the lock, so the destructor never shuts down
    // a descriptor that was already closed.
    workers_.emplace_back([this, fd] {
      serve(fd);
      std::lock_guard inner(mutex_);
      open_fds_.erase(fd);
      ::close(fd);
    });
  }
}

void TestProxy::serve(int fd) {
  if (kind_ == Kind::socks5) {
    serve_socks(fd);
  } else {
    serve_http(fd);
  }
}

// Serves requests one after another on the client's connection; `rest` carries bytes already read
// past one head into the next iteration.
void TestProxy::serve_http(int fd) {
  std::string rest;
  for (;;) {
    std::string head_text;
    if (!read_head(fd, head_text, rest, stopping_)) return;
    const Head head = parse_head(head_text);
    std::string body = std::move(rest);
    rest.clear();
    // A CONNECT has no body to read; any bytes after its head are tunnel data and go upstream once
    // the tunnel is up.
    if (head.method != "CONNECT" && !read_body(fd, head, body, stopping_, false)) return;

    // Checked only when a user name is set, by exact string match; for user "u" and password "p"
    // the header must be "Basic dTpw". A mismatch answers 407 and ends the connection.
    if (!user_.empty() && head.header("proxy-authorization") != "Basic " + base64(user_ + ":" + password_)) {
      ++refused_credentials_;
      send_all(fd, "HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic realm=\"test\"\r\n"
                   "Content-Length: 0\r\nConnection: close\r\n\r\n");
      return;
    }

    if (head.method == "CONNECT") {
      // The last colon splits "host:port", so "h:443" connects to h on 443.
      const std::size_t colon = head.target.rfind(':');
      const int upstream = connect_to(head.target.substr(0, colon), std::stoi(head.target.substr(colon + 1)));
      if (upstream < 0) {
        send_all(fd, "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
        return;
      }
      {
        std::lock_guard lock(mutex_);
        // A tunnel is recorded only after the upstream connection succeeded.
        tunnels_.push_back({head.target, std::chrono::steady_clock::now()});
      }
      send_all(fd, "HTTP/1.1 200 Connection established\r\n\r\n");
      if (!body.empty()) send_all(upstream, body);
      tunnel(fd, upstream);
      return;
    }

    // Only plain requests reach this point, CONNECT having been handled above. The six-byte body
    // matches its Content-Length, so the connection continues with the next request.
    if (mode_.load() == Mode::verification) {
      ++verifications_;
      // A 302 to the verification page; a failed send ends the connection.
      if (!send_all(fd, "HTTP/1.1 302 Found\r\nLocation: https://wappass.baidu.com/static/captcha/tuxing.html\r\n"
                        "Content-Length: 6\r\n\r\nFound.")) {
        return;
      }
      continue;
    }

    // "http://host:port/path" to "/path", sent upstream on its own connection.
    const std::string_view target = head.target;
    const std::size_t authority = target.find("://");
    // A target without a scheme, such as "/path", ends the connection without an answer.
    if (authority == std::string_view::npos) return;
    const std::size_t path = target.find('/', authority + 3);
    const std::string host_port(target.substr(authority + 3, path - authority - 3));
    const std::size_t colon = host_port.rfind(':');
    const std::string host = host_port.substr(0, colon);
    const int port = colon == std::string::npos ? 80 : std::stoi(host_port.substr(colon + 1));
    const int upstream = connect_to(host, port);
    if (upstream < 0) {
      send_all(fd, "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
      return;
    }
    {
      std::lock_guard lock(mutex_);
      forwarded_.push_back({head.target, std::chrono::steady_clock::now()});
    }
    std::string request = head.method + " " + std::string(path == std::string_view::npos ? "/" : target.substr(path)) +
                          " HTTP/1.1\r\n";
    // Header names go upstream lower-cased. Proxy-* headers, connection and keep-alive are
    // dropped, and Connection: close is added so the upstream closes after its answer.
    for (const auto& [name, value] : head.headers) {
      if (name.rfind("proxy-", 0) == 0 || name == "connection" || name == "keep-alive") continue;
      request += name + ": " + value + "\r\n";
    }
    request += "Connection: close\r\n\r\n" + body;
    std::string answer_head;
    std::string answer_body;
    // Bytes read past the answer head start its body. The final argument lets an answer without a
    // length or chunking be read until the upstream closes.
    const bool answered = send_all(upstream, request) && read_head(upstream, answer_head, answer_body, stopping_) &&
                          read_body(upstream, parse_head(answer_head), answer_body, stopping_, true);
    ::close(upstream);
    if (!answered) return;
    // The upstream's own framing stays; the proxy's connection to the client
    // keeps going when the body's end is known.
    if (!send_all(fd, answer_head + "\r\n\r\n" + answer_body)) return;
    const Head parsed = parse_head(answer_head);
    // Without a length or chunking, the client can only see the end of the body by the connection
    // closing, so the loop ends here.
    if (parsed.header("content-length").empty() &&
        lower(parsed.header("transfer-encoding")).find("chunked") == std::string::npos) {
      return;
    }
  }
}

// Reads the greeting (version and method count) and the method list; 0x00 (no authentication) is
// required without a user name and 0x02 (user name and password) with one. When it is absent, the
// 0xFF reply ends the connection.
void TestProxy::serve_socks(int fd) {
  const auto greeting = read_exact(fd, 2, stopping_);
  if (!greeting || (*greeting)[0] != 5) return;
  const auto methods = read_exact(fd, static_cast<unsigned char>((*greeting)[1]), stopping_);
  if (!methods) return;
  const char wanted = user_.empty() ? 0x00 : 0x02;
  if (methods->find(wanted) == std::string::npos) {
    send_all(fd, std::string("\x05\xFF", 2));
    return;
  }
  send_all(fd, std::string("\x05", 1) + wanted);
  if (!user_.empty()) {
    // Sub-negotiation: a version byte (not checked) and the user name length, the name, the
    // password length and the password. Reply 0x01 0x00 accepts, 0x01 0x01 refuses.
    const auto version = read_exact(fd, 2, stopping_);
    if (!version) return;
    const auto user = read_exact(fd, static_cast<unsigned char>((*version)[1]), stopping_);
    const auto password_length = read_exact(fd, 1, stopping_);
    if (!user || !password_length) return;
    const auto password = read_exact(fd, static_cast<unsigned char>((*password_length)[0]), stopping_);
    if (!password) return;
    if (*user != user_ || *password != password_) {
      ++refused_credentials_;
      send_all(fd, std::string("\x01\x01", 2));
      return;
    }
    send_all(fd, std::string("\x01\x00", 2));
  }
  const auto request = read_exact(fd, 4, stopping_);
  // The request is version, command, a reserved byte and the address type; only command 1
  // (CONNECT) is served.
  if (!request || (*request)[1] != 1) return;
  std::string host;
  // Address type 1 is four IPv4 bytes and 3 is a length-prefixed name; any other type ends the
  // connection.
  if ((*request)[3] == 1) {
    const auto ip = read_exact(fd, 4, stopping_);
    if (!ip) return;
    char text[INET_ADDRSTRLEN];
    ::inet_ntop(AF_INET, ip->data(), text, sizeof text);
    host = text;
  } else if ((*request)[3] == 3) {
    const auto length = read_exact(fd, 1, stopping_);
    if (!length) return;
    const auto name = read_exact(fd, static_cast<unsigned char>((*length)[0]), stopping_);
    if (!name) return;
    host = *name;
  } else {
    return;
  }
  const auto port_bytes = read_exact(fd, 2, stopping_);
  if (!port_bytes) return;
  // Big-endian: bytes 1F 90 give port 8080.
  const int port = (static_cast<unsigned char>((*port_bytes)[0]) << 8) | static_cast<unsigned char>((*port_bytes)[1]);
  const int upstream = connect_to(host, port);
  if (upstream < 0) {
    // A failure reply carrying a zero IPv4 address and port.
    send_all(fd, std::string("\x05\x05\x00\x01\x00\x00\x00\x00\x00\x00", 10));
    return;
  }
  {
    std::lock_guard lock(mutex_);
    tunnels_.push_back({host + ":" + std::to_string(port), std::chrono::steady_clock::now()});
  }
  send_all(fd, std::string("\x05\x00\x00\x01\x7F\x00\x00\x01\x00\x00", 10));
  tunnel(fd, upstream);
}

// Registers upstream in open_fds_ so the destructor can shut it down too. Copies bytes both ways
// until either side closes or fails. Only upstream is closed here; the worker closes the client
// socket.
void TestProxy::tunnel(int client, int upstream) {
  {
    std::lock_guard lock(mutex_);
    open_fds_.insert(upstream);
  }
  pollfd fds[2] = {{client, POLLIN, 0}, {upstream, POLLIN, 0}};
  char buffer[16384];
  bool open = true;
  while (open && !stopping()) {
    if (::poll(fds, 2, kPollMs) <= 0) continue;
    for (int i = 0; i < 2 && open; ++i) {
      // POLLHUP and POLLERR also lead to a recv, so a closed peer shows up as a result of 0 or
      // less and ends the loop.
      if ((fds[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
      const ssize_t n = ::recv(fds[i].fd, buffer, sizeof buffer, 0);
      // The n > 0 test runs first, so a failed recv never builds a view with a negative length.
      open = n > 0 && send_all(fds[1 - i].fd, std::string_view(buffer, static_cast<std::size_t>(n)));
    }
  }
  std::lock_guard lock(mutex_);
  open_fds_.erase(upstream);
  ::close(upstream);
}

}  // namespace korvalo::test
