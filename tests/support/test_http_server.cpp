/*
 * Runs a small HTTP/1.1 server on the loopback address for tests, optionally over TLS with a
 * self-signed certificate made at construction. One acceptor thread polls the listening socket and
 * a wake pipe, and each accepted connection gets its own worker thread. A worker reads heads up to
 * the blank line and bodies by Content-Length, records each request, then hands it to the handler
 * through an Exchange. The Exchange writes responses, chunks, drips and filler, and can close or
 * reset the connection. mutex_ guards the records and open sockets, and changed_ wakes waiters
 * whenever they or the stop flag change.
 */
#include "tests/support/test_http_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace korvalo::test {
namespace {

// ASCII-only lowering, enough for header names; other bytes compare unchanged.
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

bool same_name(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

std::string_view strip_blanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// Unknown codes still get a reason phrase, so the status line keeps three fields.
const char* reason_of(int status) {
  switch (status) {
    case 200: return "OK";
    case 204: return "No Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 413: return "Content Too Large";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    default: return "Status";
  }
}

// A write to a socket whose peer has closed would raise SIGPIPE and end the test process. The
// signal is ignored once for the whole process, and plain sends also pass MSG_NOSIGNAL.
void ignore_sigpipe() {
  static std::once_flag once;
  std::call_once(once, [] { std::signal(SIGPIPE, SIG_IGN); });
}

// Parses a request head (without its blank line) into `request`.
void parse_head(std::string_view head, RecordedRequest& request) {
  std::size_t begin = 0;
  bool first = true;
  // `begin <= size` lets the last line, which has no CRLF after it, be parsed; begin then moves
  // past the end and the loop stops.
  while (begin <= head.size()) {
    std::size_t end = head.find("\r\n", begin);
    if (end == std::string_view::npos) end = head.size();
    const std::string_view line = head.substr(begin, end - begin);
    if (first) {
      // The first line splits at its first two spaces: "GET /s?wd=a HTTP/1.1" gives method GET,
      // target /s?wd=a and version HTTP/1.1. A line with one space leaves the version empty.
      const std::size_t a = line.find(' ');
      const std::size_t b = a == std::string_view::npos ? a : line.find(' ', a + 1);
      request.method = std::string(line.substr(0, a));
      if (a != std::string_view::npos) request.target = std::string(line.substr(a + 1, b == std::string_view::npos ? b : b - a - 1));
      if (b != std::string_view::npos) request.version = std::string(line.substr(b + 1));
      first = false;
    } else if (const std::size_t colon = line.find(':'); colon != std::string_view::npos) {
      request.headers.emplace_back(std::string(line.substr(0, colon)),
                                   std::string(strip_blanks(line.substr(colon + 1))));
    }
    begin = end + 2;
  }
}

}  // namespace

// ---------------------------------------------------------------------------
// TLS: a self-signed certificate for 127.0.0.1 and localhost, made at start.

struct TestHttpServer::Tls {
  SSL_CTX* context = nullptr;
  // Tls owns the SSL context, which is freed together with the server.
  ~Tls() {
    if (context != nullptr) SSL_CTX_free(context);
  }
};

namespace {

bool add_extension(X509* certificate, int nid, const char* value) {
  X509V3_CTX context;
  X509V3_set_ctx_nodb(&context);
  X509V3_set_ctx(&context, certificate, certificate, nullptr, nullptr, 0);
  // Builds the extension from its text form, with the certificate as both issuer and subject,
  // which the key identifier hash needs.
  X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
  if (extension == nullptr) return false;
  const bool ok = X509_add_ext(certificate, extension, -1) == 1;
  X509_EXTENSION_free(extension);
  return ok;
}

// Makes the key and certificate, loads them into `context` and writes the
// certificate to a new file whose path is returned ("" on failure).
std::string make_certificate(SSL_CTX* context) {
  // A P-256 key signs its own certificate, valid from an hour back for a week, so small clock
  // differences do not make it not yet valid.
  EVP_PKEY* key = EVP_EC_gen("P-256");
  X509* certificate = X509_new();
  std::string path;
  if (key != nullptr && certificate != nullptr) {
    X509_set_version(certificate, 2);
    // The serial is the process id plus one, so it is always positive.
    ASN1_INTEGER_set(X509_get_serialNumber(certificate), static_cast<long>(::getpid()) + 1);
    X509_gmtime_adj(X509_getm_notBefore(certificate), -3600);
    X509_gmtime_adj(X509_getm_notAfter(certificate), 7 * 24 * 3600);
    X509_set_pubkey(certificate, key);
    X509_NAME* name = X509_get_subject_name(certificate);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1,
                               -1, 0);
    X509_set_issuer_name(certificate, name);
    const bool extended = add_extension(certificate, NID_basic_constraints, "critical,CA:TRUE") &&
                          add_extension(certificate, NID_subject_key_identifier, "hash") &&
                          add_extension(certificate, NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost");
    if (extended && X509_sign(certificate, key, EVP_sha256()) > 0 &&
        SSL_CTX_use_certificate(context, certificate) == 1 && SSL_CTX_use_PrivateKey(context, key) == 1) {
      // mkstemp makes a uniquely named file, so parallel test processes never share one. The path
      // is returned only when the PEM was written; otherwise the file is removed.
      char name_template[] = "/tmp/korvalo-test-ca-XXXXXX";
      const int fd = ::mkstemp(name_template);
      if (fd != -1) {
        FILE* file = ::fdopen(fd, "w");
        if (file != nullptr) {
          if (PEM_write_X509(file, certificate) == 1) path = name_template;
          std::fclose(file);
        } else {
          ::close(fd);
        }
        if (path.empty()) std::remove(name_template);
      }
    }
  }
  // Both free calls accept null, so failed generation ends here too; the context keeps its own
  // references to what it loaded.
  X509_free(certificate);
  EVP_PKEY_free(key);
  return path;
}

}  // namespace

// ---------------------------------------------------------------------------

struct ServerConnection {
  // Per-connection state used by one worker thread. Bytes read past the current request stay in
  // buffer for the next request on the same connection.
  TestHttpServer& server;
  int fd;
  int number;
  SSL* ssl = nullptr;
  std::string buffer;  // received, not yet taken by a request
  bool open = true;

  // Reads one chunk of up to 16 KiB through TLS or the plain socket; end of stream and errors both
  // return false.
  bool read_more() {
    char chunk[16384];
    const long got = ssl != nullptr ? SSL_read(ssl, chunk, sizeof chunk)
                                    : static_cast<long>(::recv(fd, chunk, sizeof chunk, 0));
    if (got <= 0) return false;
    buffer.append(chunk, static_cast<std::size_t>(got));
    return true;
  }

  // Writes in pieces of at most 1 MiB, since SSL_write takes an int length, and loops over partial
  // writes. It returns false once the connection is closed or any write fails.
  bool write_all(std::string_view bytes) {
    if (!open) return false;
    while (!bytes.empty()) {
      const int piece = static_cast<int>(std::min<std::size_t>(bytes.size(), 1 << 20));
      const long put = ssl != nullptr ? SSL_write(ssl, bytes.data(), piece)
                                      : static_cast<long>(::send(fd, bytes.data(), piece, MSG_NOSIGNAL));
      if (put <= 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(put));
    }
    return true;
  }
};

std::string RecordedRequest::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (same_name(key, name)) return value;
  }
  return {};
}

bool RecordedRequest::has_header(std::string_view name) const { return header_count(name) > 0; }

int RecordedRequest::header_count(std::string_view name) const {
  int count = 0;
  for (const auto& header : headers) count += same_name(header.first, name) ? 1 : 0;
  return count;
}

// ---------------------------------------------------------------------------
// Exchange

bool Exchange::send(std::string_view bytes) {
  // sent_ counts only the bytes of successful writes.
  if (closed_) return false;
  const bool ok = connection_.write_all(bytes);
  if (ok) sent_ += bytes.size();
  return ok;
}

// Content-Length always comes from the body, so `headers` holds only the other lines, each ending
// in CRLF, e.g. respond(302, "", "Location: x\r\n").
bool Exchange::respond(int status, std::string_view body, std::string_view headers) {
  std::string head = "HTTP/1.1 " + std::to_string(status) + " " + reason_of(status) + "\r\n";
  head += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  head += headers;
  head += "\r\n";
  return send(head + std::string(body));
}

bool Exchange::begin_chunked(int status, std::string_view headers) {
  std::string head = "HTTP/1.1 " + std::to_string(status) + " " + reason_of(status) + "\r\n";
  head += "Transfer-Encoding: chunked\r\n";
  head += headers;
  head += "\r\n";
  return send(head);
}

bool Exchange::send_chunk(std::string_view data) {
  if (data.empty()) return true;  // an empty chunk would end the body
  char size[32];
  // The size line is in hex: a 300-byte chunk starts "12c\r\n".
  std::snprintf(size, sizeof size, "%zx\r\n", data.size());
  return send(std::string(size) + std::string(data) + "\r\n");
}

// The zero-size chunk ends the body; any trailers go before the final blank line.
bool Exchange::end_chunks(std::string_view trailers) { return send("0\r\n" + std::string(trailers) + "\r\n"); }

bool Exchange::drip(std::string_view bytes, std::chrono::milliseconds gap, std::size_t piece) {
  // A zero piece size would never advance, so it is taken as 1.
  if (piece == 0) piece = 1;
  while (!bytes.empty()) {
    const std::size_t n = std::min(piece, bytes.size());
    if (!send(bytes.substr(0, n))) return false;
    bytes.remove_prefix(n);
    // There is no gap after the last piece, so a body in three pieces waits twice.
    if (!bytes.empty() && !wait(gap)) return false;
  }
  return true;
}

bool Exchange::send_filler(std::uint64_t count) {
  const std::string filler(1 << 16, 'x');
  while (count > 0) {
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(count, filler.size()));
    // Filler goes out in 64 KiB slices with a stop check between them, so a huge body ends soon
    // after stop().
    if (server_.stopping() || !send(std::string_view(filler).substr(0, n))) return false;
    count -= n;
  }
  return true;
}

// True when the time passed without a stop; false as soon as stop() is called.
bool Exchange::wait(std::chrono::milliseconds time) { return server_.wait_stop(time); }

void Exchange::hang() {
  // Waits in hour-long turns until stop, then closes so the client sees the connection end.
  while (server_.wait_stop(std::chrono::hours(1))) {
  }
  close();
}

void Exchange::reset() {
  if (closed_) return;
  closed_ = true;
  // closed_ makes later reset or close calls do nothing, and serve() reads it to end the worker
  // after the handler returns.
  server_.close_connection(connection_, true);
}

void Exchange::close() {
  if (closed_) return;
  closed_ = true;
  server_.close_connection(connection_, false);
}

// ---------------------------------------------------------------------------
// TestHttpServer

TestHttpServer::TestHttpServer(Handler handler, ServerOptions options)
    : handler_(std::move(handler)), options_(options) {
  // Setup steps that fail return early, and then no acceptor thread is started.
  ignore_sigpipe();
  if (options_.tls) {
    tls_ = std::make_unique<Tls>();
    tls_->context = SSL_CTX_new(TLS_server_method());
    if (tls_->context != nullptr) ca_file_ = make_certificate(tls_->context);
  }
  if (::pipe2(wake_pipe_, O_CLOEXEC) != 0) return;
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listen_fd_ == -1) return;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the system pick a free port, which getsockname reads back.
  address.sin_port = 0;
  socklen_t length = sizeof address;
  if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listen_fd_, 64) != 0 ||
      ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    ::close(listen_fd_);
    listen_fd_ = -1;
    return;
  }
  port_ = ntohs(address.sin_port);
  acceptor_ = std::thread([this] { accept_loop(); });
}

TestHttpServer::~TestHttpServer() {
  stop();
  if (!ca_file_.empty()) std::remove(ca_file_.c_str());
  for (int fd : wake_pipe_) {
    if (fd != -1) ::close(fd);
  }
}

void TestHttpServer::stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    // Shutting the open sockets under the lock wakes workers blocked in reads. The descriptors
    // stay open until close_connection, so their numbers are not reused meanwhile.
    for (int fd : open_fds_) ::shutdown(fd, SHUT_RDWR);
  }
  changed_.notify_all();
  if (wake_pipe_[1] != -1) {
    const char byte = 1;
    // The byte on the wake pipe ends the acceptor's poll at once instead of after its one-second
    // timeout.
    [[maybe_unused]] const auto ignored = ::write(wake_pipe_[1], &byte, 1);
  }
  if (acceptor_.joinable()) acceptor_.join();
  // Workers are joined after the acceptor, so no worker is added while the list is walked.
  for (std::thread& worker : workers_) {
    if (worker.joinable()) worker.join();
  }
  workers_.clear();
  if (listen_fd_ != -1) {
    ::close(listen_fd_);
    listen_fd_ = -1;
  }
}

std::string TestHttpServer::host() const { return "127.0.0.1:" + std::to_string(port_); }

std::string TestHttpServer::url(std::string_view path) const {
  return std::string(options_.tls ? "https://" : "http://") + host() + std::string(path);
}

std::vector<RecordedRequest> TestHttpServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

std::size_t TestHttpServer::request_count() const {
  std::lock_guard lock(mutex_);
  return requests_.size();
}

int TestHttpServer::connection_count() const {
  std::lock_guard lock(mutex_);
  return connections_;
}

bool TestHttpServer::wait_for_requests(std::size_t count, std::chrono::milliseconds limit) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, limit, [&] { return requests_.size() >= count; });
}

bool TestHttpServer::wait_for_idle(std::chrono::milliseconds limit) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, limit, [&] { return open_fds_.empty(); });
}

bool TestHttpServer::wait_stop(std::chrono::milliseconds time) {
  std::unique_lock lock(mutex_);
  changed_.wait_for(lock, time, [this] { return stopping(); });
  return !stopping();
}

void TestHttpServer::close_connection(ServerConnection& connection, bool with_reset) {
  // A second call does nothing.
  if (!connection.open) return;
  connection.open = false;
  if (with_reset) {
    // Linger on with a zero time makes close send a reset instead of a normal end.
    const linger abort_on_close{1, 0};
    ::setsockopt(connection.fd, SOL_SOCKET, SO_LINGER, &abort_on_close, sizeof abort_on_close);
  } else if (connection.ssl != nullptr) {
    // A normal close sends the TLS close notice first; a reset skips it.
    SSL_shutdown(connection.ssl);
  }
  if (connection.ssl != nullptr) {
    SSL_free(connection.ssl);
    connection.ssl = nullptr;
  }
  {
    // Closed and forgotten at once: wait_for_idle() then means that every
    // socket of the server is closed, and the number cannot be taken by a
    // new connection before it is forgotten.
    std::lock_guard lock(mutex_);
    ::close(connection.fd);
    open_fds_.erase(connection.fd);
  }
  changed_.notify_all();
}

void TestHttpServer::accept_loop() {
  int number = 0;
  while (!stopping()) {
    pollfd waits[2] = {{listen_fd_, POLLIN, 0}, {wake_pipe_[0], POLLIN, 0}};
    // poll times out every second, so stopping() is checked even when nothing happens.
    if (::poll(waits, 2, 1000) <= 0) continue;
    if (waits[1].revents != 0) break;
    const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd == -1) continue;
    {
      std::lock_guard lock(mutex_);
      // Checked again under the lock, because stop() may have shut the open sockets between accept
      // and here, and a connection added afterwards would miss that shutdown.
      if (stopping()) {
        ::close(fd);
        break;
      }
      open_fds_.insert(fd);
      ++connections_;
    }
    changed_.notify_all();
    // Numbers start at 1 and become the `connection` field of that connection's requests.
    workers_.emplace_back([this, fd, n = ++number] { serve(fd, n); });
  }
}

void TestHttpServer::serve(int fd, int number) {
  ServerConnection connection{*this, fd, number, nullptr, {}, true};
  if (tls_ != nullptr) {
    connection.ssl = tls_->context != nullptr ? SSL_new(tls_->context) : nullptr;
    // A failed TLS handshake closes the connection without recording anything.
    if (connection.ssl == nullptr || SSL_set_fd(connection.ssl, fd) != 1 || SSL_accept(connection.ssl) != 1) {
      close_connection(connection, false);
      return;
    }
  }
  while (!stopping()) {
    std::size_t head_end = std::string::npos;
    while ((head_end = connection.buffer.find("\r\n\r\n")) == std::string::npos) {
      // A head that passes max_head_bytes without its blank line gets 431, and the connection
      // closes.
      if (connection.buffer.size() > options_.max_head_bytes) {
        connection.write_all("HTTP/1.1 431 Request Header Fields Too Large\r\nContent-Length: 0\r\n\r\n");
        close_connection(connection, false);
        return;
      }
      if (!connection.read_more()) {
        close_connection(connection, false);
        return;
      }
    }
    RecordedRequest request;
    request.connection = number;
    request.head = connection.buffer.substr(0, head_end);
    parse_head(request.head, request);
    std::size_t body_length = 0;
    if (const std::string length = request.header("Content-Length"); !length.empty()) {
      // A Content-Length that is not a number parses as 0, and an absent one means no body.
      body_length = static_cast<std::size_t>(std::strtoull(length.c_str(), nullptr, 10));
    }
    if (body_length > options_.max_body_bytes) {
      connection.write_all("HTTP/1.1 413 Content Too Large\r\nContent-Length: 0\r\n\r\n");
      close_connection(connection, false);
      return;
    }
    // A head ending at offset 100 with Content-Length 20 takes 124 bytes: the head, the blank line
    // and the body.
    const std::size_t total = head_end + 4 + body_length;
    while (connection.buffer.size() < total) {
      if (!connection.read_more()) {
        close_connection(connection, false);
        return;
      }
    }
    request.raw = connection.buffer.substr(0, total);
    request.body = request.raw.substr(head_end + 4);
    // Bytes beyond this request stay buffered for the next one on the connection.
    connection.buffer.erase(0, total);
    {
      std::lock_guard lock(mutex_);
      request.arrived = std::chrono::steady_clock::now();
      // The request is recorded before the handler runs, so waiters see it even when the handler
      // hangs.
      requests_.push_back(request);
    }
    changed_.notify_all();

    Exchange exchange(*this, connection, std::move(request));
    handler_(exchange);
    // After the handler closes or resets, the worker ends; otherwise it reads the next request on
    // the same connection.
    if (exchange.closed()) return;
  }
  // Reached when stop() ends the loop.
  close_connection(connection, false);
}

}  // namespace korvalo::test
