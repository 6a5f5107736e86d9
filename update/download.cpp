#include "update/download.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <mutex>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "korvalo/version.h"
#include "text/system_path.h"
#include "update/target_path.h"

namespace korvalo {

namespace {

constexpr int kMaxConnections = 10;
constexpr std::int64_t kMinPartSize = 256 * 1024;
constexpr int kMaxFailedTries = 3;
constexpr int kPollMs = 200;

void init_curl_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

bool ascii_iequal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

bool is_ftp_link(std::string_view link) { return link.size() >= 6 && ascii_iequal(link.substr(0, 6), "ftp://"); }

// Parses "bytes FIRST-LAST/TOTAL" (TOTAL may be "*", read as -1).
bool parse_content_range(std::string_view value, std::int64_t& first, std::int64_t& total) {
  while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
  if (value.size() < 6 || !ascii_iequal(value.substr(0, 6), "bytes ")) return false;
  value.remove_prefix(6);
  auto number = [&value](std::int64_t& out) {
    std::size_t i = 0;
    out = 0;
    while (i < value.size() && value[i] >= '0' && value[i] <= '9' && i < 18) out = out * 10 + (value[i++] - '0');
    value.remove_prefix(i);
    return i > 0;
  };
  std::int64_t last = 0;
  if (!number(first) || value.empty() || value.front() != '-') return false;
  value.remove_prefix(1);
  if (!number(last) || value.empty() || value.front() != '/') return false;
  value.remove_prefix(1);
  if (!value.empty() && value.front() == '*') {
    total = -1;
    return true;
  }
  return number(total) && last < total && first <= last;
}

// FTP transfer mode 3: binary for the listed extensions, text for the others.
bool ftp_binary_by_extension(std::string_view link, std::string_view extensions) {
  std::string_view path = link;
  if (const std::size_t query = path.find_first_of("?#"); query != std::string_view::npos) path = path.substr(0, query);
  const std::size_t slash = path.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return false;
  const std::string_view extension = name.substr(dot);
  while (!extensions.empty()) {
    const std::size_t bar = extensions.find('|');
    const std::string_view item = extensions.substr(0, bar);
    if (!item.empty() && ascii_iequal(item, extension)) return true;
    if (bar == std::string_view::npos) break;
    extensions.remove_prefix(bar + 1);
  }
  return false;
}

}  // namespace

// The state one task shares between its thread and the Download object. The
// thread keeps it alive, so a thread left running after stop() is safe.
struct DownloadJob {
  TaskParam param;
  std::string part_path;
  int fd = -1;

  std::atomic<std::int64_t> bytes_done{0};
  std::atomic<bool> stop_requested{false};

  // The multi handle, for curl_multi_wakeup from stop(); null once it is gone.
  std::mutex multi_mutex;
  CURLM* multi = nullptr;

  // Event delivery: stop() clears `events_enabled` under the lock, so no
  // handler runs after it has returned.
  std::mutex event_mutex;
  bool events_enabled = true;

  std::mutex done_mutex;
  std::condition_variable done_changed;
  bool ended = false;     // the outcome is known: `error` holds it
  bool finished = false;  // the thread is about to leave
  std::string error;

  void emit(int kind, std::int64_t arg2, std::int64_t arg3) {
    std::lock_guard lock(event_mutex);
    if (events_enabled && param.event_handler) param.event_handler(kind, arg2, arg3, 0, 0);
  }
};

namespace {

using Job = DownloadJob;

struct Part {
  std::int64_t start = 0;
  std::int64_t end = -1;  // exclusive; -1 while the size is not known
  std::int64_t pos = 0;   // next byte to store
  int failed_tries = 0;
  bool done = false;
  bool active = false;
};

class Transfer;

// One request: the easy handle and what its callbacks learn.
struct Connection {
  Transfer* transfer = nullptr;
  std::size_t part = 0;
  bool probe = false;  // the first request of the task, "bytes=0-" or none
  CURL* easy = nullptr;
  curl_slist* headers = nullptr;
  std::int64_t pos_at_start = 0;
  std::chrono::steady_clock::time_point last_heard;  // last byte received, or the connection made
  bool checked = false;  // the response was looked at and accepted
  bool refused = false;  // the response was not what was asked for
  bool cut = false;      // stopped by us at the end of its part
  bool range_seen = false;
  std::int64_t range_first = -1;
  std::int64_t range_total = -1;
  char error[CURL_ERROR_SIZE] = {};
};

// The transfer's thread: one curl multi handle driving every connection.
class Transfer {
public:
  explicit Transfer(std::shared_ptr<Job> job) : job_(std::move(job)) {}

  void run() {
    const std::string error = transfer();
    for (auto& connection : connections_) drop(*connection);
    connections_.clear();
    {
      std::lock_guard lock(job_->multi_mutex);
      curl_multi_cleanup(job_->multi);
      job_->multi = nullptr;
    }
    const bool stopped = job_->stop_requested.load();
    bool complete = error.empty() && !stopped;
    std::string outcome = stopped ? std::string("stopped") : error;
    if (::close(job_->fd) != 0 && complete) {
      complete = false;
      outcome = "closing the file failed";
    }
    job_->fd = -1;
    std::error_code problem;
    if (complete) std::filesystem::rename(path_of(job_->part_path), path_of(job_->param.local_path), problem);
    if (complete && problem) {
      complete = false;
      outcome = "the file could not be put in place";
    }
    if (!complete) std::filesystem::remove(path_of(job_->part_path), problem);
    {
      std::lock_guard lock(job_->done_mutex);  // known before the end event wakes anyone
      job_->error = complete ? std::string() : outcome;
      job_->ended = true;
    }
    if (!stopped) job_->emit(kEventEnded, complete ? kTransferComplete : kTransferFailed, job_->bytes_done.load());
    std::lock_guard lock(job_->done_mutex);
    job_->finished = true;
    job_->done_changed.notify_all();
  }

  // Callbacks of the easy handles, on this thread inside curl_multi_perform.
  std::size_t on_header(Connection& c, std::string_view line) {
    c.last_heard = std::chrono::steady_clock::now();
    if (line.size() >= 5 && line.substr(0, 5) == "HTTP/") {  // a new response (after a redirect)
      c.range_seen = false;
      c.range_first = c.range_total = -1;
    } else if (line.size() > 14 && ascii_iequal(line.substr(0, 14), "content-range:")) {
      std::string_view value = line.substr(14);
      while (!value.empty() && (value.back() == '\r' || value.back() == '\n')) value.remove_suffix(1);
      c.range_seen = parse_content_range(value, c.range_first, c.range_total);
    }
    return line.size();
  }

  std::size_t on_write(Connection& c, const char* data, std::size_t size) {
    if (job_->stop_requested.load() || !error_.empty()) return 0;
    c.last_heard = std::chrono::steady_clock::now();
    if (!c.checked) {
      if (!accept_response(c)) {
        c.refused = true;
        return 0;
      }
      c.checked = true;
    }
    Part& part = parts_[c.part];
    std::size_t take = size;
    if (part.end >= 0) take = static_cast<std::size_t>(std::min<std::int64_t>(size, part.end - part.pos));
    if (!store(data, take, part.pos)) {
      fail("writing the file failed");
      return 0;
    }
    part.pos += static_cast<std::int64_t>(take);
    job_->bytes_done += static_cast<std::int64_t>(take);
    if (take < size) {
      c.cut = true;  // the server sends past the end of this part: enough
      return 0;
    }
    return size;
  }

private:
  std::string transfer() {
    const TaskParam& p = job_->param;
    connection_limit_ = std::clamp(p.connection_count, 1, kMaxConnections);
    if (is_ftp_link(p.source_address)) connection_limit_ = 1;
    parts_.push_back(Part{});
    pending_.push_back(0);
    while (error_.empty()) {
      if (job_->stop_requested.load()) return "stopped";
      while (!pending_.empty()) {
        const std::size_t part = pending_.front();
        pending_.pop_front();
        if (!open_connection(part)) return error_.empty() ? "the transfer could not be set up" : error_;
      }
      int running = 0;
      if (curl_multi_perform(multi(), &running) != CURLM_OK) return "the transfer engine failed";
      int queued = 0;
      while (CURLMsg* message = curl_multi_info_read(multi(), &queued)) {
        if (message->msg == CURLMSG_DONE) finish(message->easy_handle, message->data.result);
      }
      if (!error_.empty()) break;
      end_silent_connections();
      if (!error_.empty()) break;
      if (pending_.empty() && connections_.empty()) {
        const bool whole = std::all_of(parts_.begin(), parts_.end(), [](const Part& part) { return part.done; });
        return whole ? std::string() : std::string("the transfer ended short");
      }
      if (job_->stop_requested.load()) return "stopped";
      if (pending_.empty()) curl_multi_poll(multi(), nullptr, 0, kPollMs, nullptr);
    }
    return error_;
  }

  CURLM* multi() const { return job_->multi; }

  void fail(std::string why) {
    if (error_.empty()) error_ = std::move(why);
  }

  bool store(const char* data, std::size_t size, std::int64_t at) {
    return write_at(job_->fd, data, size, at);
  }

  // Looks at the response before its first byte is stored.
  bool accept_response(Connection& c) {
    long status = 0;
    curl_easy_getinfo(c.easy, CURLINFO_RESPONSE_CODE, &status);
    if (!c.probe) {  // a ranged request for a part: only that range will do
      return status == 206 && c.range_seen && c.range_first == parts_[c.part].pos &&
             (c.range_total < 0 || c.range_total == size_);
    }
    if (is_ftp_link(job_->param.source_address)) {
      learn_size(content_length(c));
      parts_[c.part].end = size_;
      return true;
    }
    if (status == 206 && c.range_seen && c.range_first == 0 && c.range_total >= 0) {
      ranges_ = true;
      remember_address(c);
      learn_size(c.range_total);
      plan_parts();
      return true;
    }
    if (status >= 200 && status < 300 && status != 206) {
      learn_size(content_length(c));
      parts_[c.part].end = size_;
      return true;
    }
    return false;
  }

  static std::int64_t content_length(Connection& c) {
    curl_off_t length = -1;
    curl_easy_getinfo(c.easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    return length;
  }

  void learn_size(std::int64_t size) {
    size_ = size;
    if (size_ >= 0) job_->emit(kEventSizeKnown, 0, size_);
  }

  // The size is known and ranges work: cut the file into parts. The probe
  // keeps the first part; the others wait for a connection of their own.
  void plan_parts() {
    const std::int64_t by_size = std::max<std::int64_t>(1, size_ / kMinPartSize);
    const auto count = static_cast<std::int64_t>(std::min<std::int64_t>(connection_limit_, by_size));
    parts_[0].end = size_ / count;
    for (std::int64_t i = 1; i < count; ++i) {
      Part part;
      part.start = part.pos = size_ * i / count;
      part.end = size_ * (i + 1) / count;
      parts_.push_back(part);
      pending_.push_back(parts_.size() - 1);
    }
  }

  bool open_connection(std::size_t part_index) {
    const TaskParam& p = job_->param;
    Part& part = parts_[part_index];
    auto connection = std::make_unique<Connection>();
    Connection& c = *connection;
    c.transfer = this;
    c.part = part_index;
    c.probe = !ranges_;
    c.pos_at_start = part.pos;
    c.last_heard = std::chrono::steady_clock::now();
    c.easy = curl_easy_init();
    if (c.easy == nullptr) return false;
    CURL* e = c.easy;
    const std::string& address = effective_address_.empty() ? p.source_address : effective_address_;
    curl_easy_setopt(e, CURLOPT_URL, address.c_str());
    const char* schemes = p.https_only ? "https" : "http,https,ftp";
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, schemes);
    curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, schemes);
    if (!p.ca_file.empty()) curl_easy_setopt(e, CURLOPT_CAINFO, p.ca_file.c_str());
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(e, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_FAILONERROR, 1L);
    curl_easy_setopt(e, CURLOPT_USERAGENT, (std::string("Korvalo-Updater/") + kVersion).c_str());
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, c.error);
    curl_easy_setopt(e, CURLOPT_PRIVATE, &c);
    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &header_callback);
    curl_easy_setopt(e, CURLOPT_HEADERDATA, &c);
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &write_callback);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, &c);
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(std::max(1, p.connect_timeout_ms)));
    curl_easy_setopt(e, CURLOPT_BUFFERSIZE, static_cast<long>(std::clamp(p.receive_block_size, 1024, 512 * 1024)));
    curl_easy_setopt(e, CURLOPT_UPLOAD_BUFFERSIZE, static_cast<long>(std::clamp(p.send_block_size, 16 * 1024, 2 * 1024 * 1024)));
    if (p.speed_limit > 0) {
      const curl_off_t share = std::max<curl_off_t>(1, p.speed_limit / connection_limit_);
      curl_easy_setopt(e, CURLOPT_MAX_RECV_SPEED_LARGE, share);
    }
    if (is_ftp_link(address)) {
      if (address.find('@') == std::string::npos) {
        curl_easy_setopt(e, CURLOPT_USERNAME, p.ftp_user.c_str());
        curl_easy_setopt(e, CURLOPT_PASSWORD, p.ftp_password.c_str());
      }
      const bool text = p.ftp_transfer_mode == 2 ||
                        (p.ftp_transfer_mode == 3 && !ftp_binary_by_extension(address, p.ftp_binary_extensions));
      curl_easy_setopt(e, CURLOPT_TRANSFERTEXT, text ? 1L : 0L);
    } else if (c.probe) {
      if (!probe_without_range_) c.headers = curl_slist_append(nullptr, "Range: bytes=0-");
      curl_easy_setopt(e, CURLOPT_HTTPHEADER, c.headers);
    } else {
      const std::string range = std::to_string(part.pos) + "-" + std::to_string(part.end - 1);
      curl_easy_setopt(e, CURLOPT_RANGE, range.c_str());  // copied by libcurl
    }
    if (curl_multi_add_handle(multi(), e) != CURLM_OK) {
      drop(c);
      return false;
    }
    part.active = true;
    connections_.push_back(std::move(connection));
    return true;
  }

  // A connection has ended: the part is whole, asked for again, or the
  // transfer fails.
  void finish(CURL* easy, CURLcode result) {
    Connection* found = nullptr;
    curl_easy_getinfo(easy, CURLINFO_PRIVATE, &found);
    const auto it = std::find_if(connections_.begin(), connections_.end(),
                                 [found](const auto& c) { return c.get() == found; });
    if (it == connections_.end()) return;
    Connection& c = **it;
    if (result == CURLE_OK && !c.checked) {  // an empty body: no write came
      if (accept_response(c)) {
        c.checked = true;
      } else {
        c.refused = true;
      }
    }
    Part& part = parts_[c.part];  // after accept_response, which may add parts
    part.active = false;

    long status = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
    const bool progressed = part.pos > c.pos_at_start;
    const bool reached_end = part.end >= 0 && part.pos >= part.end;
    std::string why;
    if (c.cut || (result == CURLE_OK && c.checked && (reached_end || part.end < 0))) {
      part.done = true;
      if (part.end < 0) {
        part.end = part.pos;
        size_ = part.pos;
      }
    } else if (c.probe && status == 416 && !probe_without_range_ && !progressed) {
      probe_without_range_ = true;  // e.g. an empty file: ask once more without a range
      pending_.push_back(c.part);
    } else {
      why = c.refused ? std::string("the server did not answer the range asked for")
                      : (c.error[0] != '\0' ? std::string(c.error) : std::string(curl_easy_strerror(result)));
      part.failed_tries = progressed ? 1 : part.failed_tries + 1;
      // Again from where it got to: a part of a ranged file always, the first
      // request only while it has stored nothing.
      const bool resumable = (ranges_ && part.end >= 0) || part.pos == 0;
      // A client error will not go away by asking again.
      const bool lasting = status >= 400 && status < 500 && status != 408 && status != 429;
      if (resumable && !lasting && part.failed_tries < kMaxFailedTries && !job_->stop_requested.load()) {
        pending_.push_back(c.part);
      } else {
        fail(why);
      }
    }
    drop(c);
    connections_.erase(it);
  }

  // A connection that has heard nothing for the receive time-out since it was
  // made (the connect time-out covers the making) fails like a broken one.
  // This also bounds a request that cannot be sent, which then hears nothing.
  void end_silent_connections() {
    const auto now = std::chrono::steady_clock::now();
    const auto limit = std::chrono::milliseconds(std::max(1, job_->param.receive_timeout_ms));
    std::vector<CURL*> silent;
    for (const auto& c : connections_) {
      curl_off_t connected = 0;
      curl_easy_getinfo(c->easy, CURLINFO_CONNECT_TIME_T, &connected);
      if (connected == 0) {
        c->last_heard = now;  // still connecting
      } else if (now - c->last_heard > limit) {
        silent.push_back(c->easy);
      }
    }
    for (CURL* easy : silent) finish(easy, CURLE_OPERATION_TIMEDOUT);
  }

  void remember_address(Connection& c) {
    char* effective = nullptr;
    if (curl_easy_getinfo(c.easy, CURLINFO_EFFECTIVE_URL, &effective) == CURLE_OK && effective != nullptr) {
      effective_address_ = effective;
    }
  }

  void drop(Connection& c) {
    if (c.easy != nullptr) {
      curl_multi_remove_handle(multi(), c.easy);
      curl_easy_cleanup(c.easy);
      c.easy = nullptr;
    }
    curl_slist_free_all(c.headers);
    c.headers = nullptr;
  }

  static std::size_t header_callback(char* data, std::size_t size, std::size_t count, void* user) {
    auto& c = *static_cast<Connection*>(user);
    return c.transfer->on_header(c, std::string_view(data, size * count));
  }

  static std::size_t write_callback(char* data, std::size_t size, std::size_t count, void* user) {
    auto& c = *static_cast<Connection*>(user);
    return c.transfer->on_write(c, data, size * count);
  }

  std::shared_ptr<Job> job_;
  std::vector<Part> parts_;
  std::deque<std::size_t> pending_;  // parts waiting for a connection
  std::vector<std::unique_ptr<Connection>> connections_;
  std::string effective_address_;  // where the probe's redirects led, for the parts
  std::string error_;
  int connection_limit_ = 1;
  std::int64_t size_ = -1;
  bool ranges_ = false;
  bool probe_without_range_ = false;
};

}  // namespace

Download::Download() { init_curl_once(); }

Download::~Download() { stop(); }

bool Download::start_task(const TaskParam& param) {
  if (is_running()) {
    start_error_ = "a task is running";
    return false;
  }
  if (thread_.joinable()) thread_.join();  // ended already: only leaving is left
  start_error_.clear();
  if (param.task_kind != kTaskKindDownload) {
    start_error_ = "not a download task";
    return false;
  }
  if (!has_download_scheme(param.source_address)) {
    start_error_ = "the link is not http, https or ftp";
    return false;
  }
  if (param.https_only && !is_https_link(param.source_address)) {
    start_error_ = "the link is not https";
    return false;
  }
  if (param.local_path.empty()) {
    start_error_ = "no local file";
    return false;
  }
  auto job = std::make_shared<DownloadJob>();
  job->param = param;
  job->part_path = param.local_path + ".part";
  job->fd = open_descriptor(job->part_path, O_WRONLY | O_CREAT | O_TRUNC, 0666);
  if (job->fd < 0) {
    start_error_ = "the local file cannot be made";
    return false;
  }
  job->multi = curl_multi_init();
  if (job->multi == nullptr) {
    ::close(job->fd);
    std::error_code ignored;
    std::filesystem::remove(path_of(job->part_path), ignored);
    start_error_ = "the transfer engine failed";
    return false;
  }
  job_ = job;
  thread_ = std::thread([job] { Transfer(job).run(); });
  return true;
}

std::int64_t Download::bytes_done() const { return job_ ? job_->bytes_done.load() : 0; }

bool Download::is_running() const {
  if (!job_) return false;
  std::lock_guard lock(job_->done_mutex);
  return !job_->finished;
}

void Download::stop() {
  if (!job_) return;
  {
    std::lock_guard lock(job_->event_mutex);
    job_->events_enabled = false;
  }
  job_->stop_requested = true;
  {
    std::lock_guard lock(job_->multi_mutex);
    if (job_->multi != nullptr) curl_multi_wakeup(job_->multi);
  }
  bool finished = false;
  {
    std::unique_lock lock(job_->done_mutex);
    finished = job_->done_changed.wait_for(lock, std::chrono::milliseconds(std::max(0, job_->param.stop_wait_ms)),
                                           [this] { return job_->finished; });
  }
  if (!thread_.joinable()) return;
  if (finished) {
    thread_.join();
  } else {
    thread_.detach();  // it holds its own share of the job and ends by itself
  }
}

std::string Download::last_error() const {
  if (!start_error_.empty() || !job_) return start_error_;
  std::lock_guard lock(job_->done_mutex);
  return job_->ended ? job_->error : std::string();
}

}  // namespace korvalo
