/*
 * Runs a one-file FTP server on the loopback interface in a background thread. run accepts one
 * control connection at a time and hands it to serve. serve reads CRLF-ended commands, records
 * each under the mutex for commands(), and replies. A download needs PASV or EPSV before RETR,
 * which opens a fresh listening socket for the data connection. A byte that the destructor writes
 * to the stop pipe ends every wait, so the thread leaves serve and run before join returns.
 */
#include "tests/update/ftp_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

namespace korvalo::test {

namespace {

// Binds to port 0 so the system picks a free port, which getsockname then reads back into `port`.
int listen_on_loopback(int& port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 4) != 0) {
    throw std::runtime_error("ftp listen");
  }
  socklen_t length = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  port = ntohs(address.sin_port);
  return fd;
}

bool send_all(int fd, const std::string& bytes) {
  std::size_t at = 0;
  while (at < bytes.size()) {
    // MSG_NOSIGNAL turns a send to a closed peer into an error return instead of a signal, so a
    // client that hangs up makes this return false.
    const ssize_t sent = ::send(fd, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return false;
    at += static_cast<std::size_t>(sent);
  }
  return true;
}

// Waits up to 10 s for `fd` to be readable; false on a stop or time-out.
bool wait_readable(int fd, int stop_fd) {
  pollfd fds[2] = {{fd, POLLIN, 0}, {stop_fd, POLLIN, 0}};
  // The stop byte is never read, so once it is written every later call returns false at once.
  return ::poll(fds, 2, 10000) > 0 && fds[1].revents == 0 && fds[0].revents != 0;
}

}  // namespace

FtpServer::FtpServer(std::string name, std::string body) : name_(std::move(name)), body_(std::move(body)) {
  if (::pipe(stop_pipe_) != 0) throw std::runtime_error("pipe");
  listen_fd_ = listen_on_loopback(port_);
  thread_ = std::thread([this] { run(); });
}

FtpServer::~FtpServer() {
  const char byte = 0;
  // The byte must be written before join, and the descriptors closed only after it, so the thread
  // is never polling descriptors that are already closed.
  [[maybe_unused]] const ssize_t ignored = ::write(stop_pipe_[1], &byte, 1);
  thread_.join();
  ::close(listen_fd_);
  ::close(stop_pipe_[0]);
  ::close(stop_pipe_[1]);
}

std::string FtpServer::url() const { return "ftp://127.0.0.1:" + std::to_string(port_) + "/" + name_; }

std::vector<std::string> FtpServer::commands() const {
  std::lock_guard lock(mutex_);
  return commands_;
}

void FtpServer::run() {
  while (wait_readable(listen_fd_, stop_pipe_[0])) {
    const int control = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (control < 0) continue;
    serve(control);
    ::close(control);
  }
}

void FtpServer::serve(int control) {
  if (!send_all(control, "220 test server\r\n")) return;
  std::string pending;
  int passive = -1;
  while (true) {
    const std::size_t end = pending.find("\r\n");
    if (end == std::string::npos) {
      if (!wait_readable(control, stop_pipe_[0])) break;
      char buffer[512];
      const ssize_t got = ::recv(control, buffer, sizeof buffer, 0);
      if (got <= 0) break;
      pending.append(buffer, static_cast<std::size_t>(got));
      continue;
    }
    const std::string line = pending.substr(0, end);
    pending.erase(0, end + 2);
    {
      std::lock_guard lock(mutex_);
      commands_.push_back(line);
    }
    const std::string verb = line.substr(0, line.find(' '));
    const std::string argument = line.find(' ') == std::string::npos ? "" : line.substr(line.find(' ') + 1);
    std::string reply;
    if (verb == "USER") {
      reply = "331 password please\r\n";
    } else if (verb == "PASS") {
      reply = "230 logged in\r\n";
    } else if (verb == "PWD") {
      reply = "257 \"/\"\r\n";
    } else if (verb == "CWD" || verb == "TYPE") {
      reply = "250 ok\r\n";
      if (verb == "TYPE") reply = "200 ok\r\n";
    } else if (verb == "EPSV" || verb == "PASV") {
      if (passive >= 0) ::close(passive);
      int data_port = 0;
      passive = listen_on_loopback(data_port);
      // PASV splits the port into its high and low bytes: port 50000 is sent as 195,80 (195 * 256
      // + 80).
      reply = verb == "EPSV" ? "229 passive (|||" + std::to_string(data_port) + "|)\r\n"
                             : "227 passive (127,0,0,1," + std::to_string(data_port / 256) + "," +
                                   std::to_string(data_port % 256) + ")\r\n";
    } else if (verb == "SIZE") {
      reply = argument == name_ ? "213 " + std::to_string(body_.size()) + "\r\n" : "550 no such file\r\n";
    } else if (verb == "RETR") {
      if (argument != name_ || passive < 0) {
        reply = "550 no such file\r\n";
      } else {
        if (!send_all(control, "150 sending\r\n")) break;
        // The client has up to 10 s to connect to the passive socket. The end of the body is
        // marked by closing the data connection, and each passive socket serves one RETR only.
        if (wait_readable(passive, stop_pipe_[0])) {
          const int data = ::accept4(passive, nullptr, nullptr, SOCK_CLOEXEC);
          if (data >= 0) {
            send_all(data, body_);
            ::close(data);
          }
        }
        ::close(passive);
        passive = -1;
        reply = "226 done\r\n";
      }
    } else if (verb == "QUIT") {
      send_all(control, "221 bye\r\n");
      break;
    } else {
      reply = "502 not here\r\n";
    }
    if (!send_all(control, reply)) break;
  }
  if (passive >= 0) ::close(passive);
}

}  // namespace korvalo::test
