#pragma once
// The downloader: fetches one file over HTTP(S) or FTP on a thread of its own,
// over up to ten connections when the server answers byte ranges.
//
// A transfer first asks for the whole file as the range "bytes=0-". A server
// that answers 206 with the file's size gets the file cut into as many parts
// as there are connections (parts no smaller than 256 KiB); the first request
// goes on with the first part and stops at its end, the other parts get a
// request each. A server that answers 200 sends the file over that one
// connection. FTP always uses one connection. With TaskParam::https_only only
// an https link is taken, and a redirect to another scheme fails the
// transfer. A part whose connection fails is asked for again from where it
// got to; three failed tries in a row without a byte gained end the transfer.
// Without ranges, a connection that fails after the first byte ends the
// transfer. A connection that hears nothing for the receive time-out counts
// as failed. In FTP text mode the size is not told, since the bytes that
// arrive need not match it.
//
// The bytes go to "<local_path>.part", which becomes local_path when the last
// byte is in and is removed when the transfer fails or is stopped, so that a
// file at local_path is always whole.

#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include "update/task_param.h"

namespace korvalo {

struct DownloadJob;

class Download {
public:
  Download();
  ~Download();  // stop()
  Download(const Download&) = delete;
  Download& operator=(const Download&) = delete;

  // Starts the transfer `param` describes and returns at once. Refused (false,
  // see last_error) while a task runs, for a task kind other than
  // kTaskKindDownload, a link that is not http, https or ftp (https with
  // TaskParam::https_only), or a local file that cannot be made.
  bool start_task(const TaskParam& param);

  // Bytes stored so far by the running task, or by the last one once it has
  // ended; 0 before any task.
  std::int64_t bytes_done() const;

  // True from start_task until the task's thread has ended.
  bool is_running() const;

  // Stops the running task and waits for its thread up to the task's
  // stop_wait_ms; a thread that takes longer is left to end by itself. Once
  // stop() has returned, the task calls its event handler no more.
  void stop();

  // Why the last start_task was refused, or why the last task failed; "" when
  // it was not.
  std::string last_error() const;

private:
  std::shared_ptr<DownloadJob> job_;  // the state a task shares with its thread
  std::thread thread_;
  std::string start_error_;
};

}  // namespace korvalo
