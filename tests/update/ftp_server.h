#pragma once
// A minimal FTP server on 127.0.0.1 for the downloader's tests: one file,
// passive mode (EPSV or PASV), the commands a download needs, and a record
// of the commands received. One client at a time.

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace korvalo::test {

class FtpServer {
public:
  // Serves `body` as /`name`.
  FtpServer(std::string name, std::string body);
  ~FtpServer();
  FtpServer(const FtpServer&) = delete;
  FtpServer& operator=(const FtpServer&) = delete;

  std::string url() const;                // ftp://127.0.0.1:PORT/name
  std::vector<std::string> commands() const;  // as received, without CR LF

private:
  void run();
  void serve(int control);

  std::string name_;
  std::string body_;
  int listen_fd_ = -1;
  int port_ = 0;
  int stop_pipe_[2] = {-1, -1};
  std::thread thread_;
  mutable std::mutex mutex_;
  std::vector<std::string> commands_;
};

}  // namespace korvalo::test
