/*
 * Drives Download end to end against local test servers: HTTP with and without ranges, dropped and
 * stalled connections, redirects, HTTPS-only tasks, FTP, refused tasks and stop. Each test builds
 * a TaskParam through DownloadTest::task, starts it, waits on an EventLog for the end event, then
 * checks the file in a temporary folder, the events reported and the requests the server saw.
 * EventLog keeps its events under a mutex and wakes waiters on each one, so the test thread can
 * block until the transfer reports its end.
 */
#include "update/download.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <vector>

#include "tests/update/file_server.h"
#include "tests/update/ftp_server.h"
#include "tests/update/temp_folder.h"

namespace korvalo {
namespace {

using test::FileServer;
using test::pattern_bytes;
using test::file_route;
using test::Route;

// One reported event: its kind and the two arguments the tests check; the handler drops its last
// two arguments.
struct Event {
  int kind;
  std::int64_t arg2;
  std::int64_t arg3;
};

// Records the events a transfer reports and lets the test wait for the end.
class EventLog {
public:
  // The callable captures this, so the EventLog must outlive every transfer that reports to it;
  // each call appends, wakes all waiters and returns 0.
  TransferEventHandler handler() {
    return [this](int kind, std::int64_t arg2, std::int64_t arg3, std::int64_t, std::int64_t) {
      std::lock_guard lock(mutex_);
      events_.push_back({kind, arg2, arg3});
      changed_.notify_all();
      return 0;
    };
  }
  // The end event, or nothing when none came within a minute.
  std::optional<Event> wait_for_end() {
    std::unique_lock lock(mutex_);
    // The predicate is checked again on every wake-up, so spurious wake-ups and events other than
    // the end do not end the wait; after 60 seconds it gives up.
    changed_.wait_for(lock, std::chrono::seconds(60), [this] { return end_locked().has_value(); });
    // Looked up once more under the lock, so a timeout yields nullopt.
    return end_locked();
  }
  // A copy taken under the lock, so the caller can iterate while more events arrive.
  std::vector<Event> events() {
    std::lock_guard lock(mutex_);
    return events_;
  }

private:
  // The caller must hold mutex_; the first end event in order of arrival is returned.
  std::optional<Event> end_locked() const {
    for (const Event& e : events_) {
      if (e.kind == kEventEnded) return e;
    }
    return std::nullopt;
  }
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Event> events_;
};

// When the size cannot be read, the marker "(no file)" comes back, so comparisons with an expected
// body fail instead of throwing.
std::string read_file(const std::filesystem::path& path) {
  std::error_code error;
  const auto size = std::filesystem::file_size(path, error);
  if (error) return "(no file)";
  std::string bytes(size, '\0');
  std::ifstream(path, std::ios::binary).read(bytes.data(), static_cast<std::streamsize>(size));
  return bytes;
}

class DownloadTest : public ::testing::Test {
protected:
  // A download into new.bin in the temporary folder, ten connections unless told otherwise,
  // timeouts in milliseconds, events going to the fixture's log; tests that run several transfers
  // put in their own EventLog.
  TaskParam task(const std::string& link, int connections = 10) {
    TaskParam param;
    param.task_kind = kTaskKindDownload;
    param.source_address = link;
    param.local_path = (folder_ / "new.bin").string();
    param.connection_count = connections;
    param.connect_timeout_ms = 5000;
    param.send_timeout_ms = 5000;
    param.receive_timeout_ms = 10000;
    param.receive_block_size = 10240;
    param.event_handler = log_.handler();
    return param;
  }
  std::filesystem::path target() const { return folder_ / "new.bin"; }
  std::filesystem::path part_file() const { return folder_ / "new.bin.part"; }

  // temp_ is declared before folder_, so it is built first and folder_ can bind to its path;
  // swapping the two members would leave folder_ referring to an object not yet constructed.
  test::TempFolder temp_{"korvalo-download"};
  const std::filesystem::path& folder_ = temp_.path();
  EventLog log_;
  FileServer server_;
};

TEST_F(DownloadTest, TwentyMegabytesOverTenRangedConnectionsArriveWhole) {
  // 20 << 20 is 20971520 bytes.
  const std::string body = pattern_bytes(20 << 20);
  Route route;
  route.body = body;
  server_.set_route("/new.bin", route);

  Download download;
  ASSERT_TRUE(download.start_task(task(server_.url("/new.bin"))));
  const auto end = log_.wait_for_end();
  ASSERT_TRUE(end);
  EXPECT_EQ(end->arg2, kTransferComplete) << download.last_error();
  EXPECT_EQ(end->arg3, static_cast<std::int64_t>(body.size()));
  EXPECT_TRUE(read_file(target()) == body) << "content differs";
  EXPECT_FALSE(std::filesystem::exists(part_file()));
  EXPECT_EQ(download.bytes_done(), static_cast<std::int64_t>(body.size()));

  const auto events = log_.events();
  // Exactly two events, size known and then the end, with none between them.
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].kind, kEventSizeKnown);
  EXPECT_EQ(events[0].arg3, static_cast<std::int64_t>(body.size()));

  // The first request asks for everything; nine more ask for the other parts.
  const auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 10u);
  EXPECT_EQ(requests[0].range, "bytes=0-");
  std::set<std::string> ranges;
  for (const auto& r : requests) ranges.insert(r.range);
  EXPECT_EQ(ranges.size(), 10u);
  const std::int64_t size = 20 << 20;
  // The last part, worked: 20971520 * 9 / 10 = 18874368, so the range is bytes=18874368-20971519.
  EXPECT_TRUE(ranges.count("bytes=" + std::to_string(size * 9 / 10) + "-" + std::to_string(size - 1)));
}

TEST_F(DownloadTest, AServerWithoutRangesSendsTheFileOverOneConnection) {
  const std::string body = pattern_bytes(3 << 20, 2);
  // One round with the length sent and one without; each round has its own EventLog, so the
  // fixture's log stays empty.
  for (const bool length : {true, false}) {
    Route route;
    route.body = body;
    route.ranges = false;
    route.send_length = length;
    server_.set_route("/new.bin", route);
    EventLog log;
    TaskParam param = task(server_.url("/new.bin"));
    param.event_handler = log.handler();

    Download download;
    ASSERT_TRUE(download.start_task(param));
    const auto end = log.wait_for_end();
    ASSERT_TRUE(end);
    EXPECT_EQ(end->arg2, kTransferComplete) << download.last_error();
    EXPECT_TRUE(read_file(target()) == body);
    // The size is told only when the server sends it.
    const auto events = log.events();
    EXPECT_EQ(events.size(), length ? 2u : 1u);
    if (length) {
      EXPECT_EQ(events[0].arg3, static_cast<std::int64_t>(body.size()));
    }
  }
  // Two requests over the two rounds: without ranges each transfer asks only once.
  EXPECT_EQ(server_.requests().size(), 2u);
}

TEST_F(DownloadTest, BrokenRangedConnectionsAreResumedWhereTheyStopped) {
  const std::string body = pattern_bytes(4 << 20, 3);
  Route route;
  route.body = body;
  // The server cuts a connection after 100000 bytes, six times in all.
  route.drop_after = 100000;
  route.drops = 6;
  server_.set_route("/new.bin", route);

  Download download;
  ASSERT_TRUE(download.start_task(task(server_.url("/new.bin"), 4)));
  const auto end = log_.wait_for_end();
  ASSERT_TRUE(end);
  EXPECT_EQ(end->arg2, kTransferComplete) << download.last_error();
  EXPECT_TRUE(read_file(target()) == body);
  EXPECT_EQ(download.bytes_done(), static_cast<std::int64_t>(body.size()));
  // At least the four first requests plus one more for each of the six drops.
  EXPECT_GE(server_.requests().size(), 4u + 6u);
}

TEST_F(DownloadTest, ATransferThatEndsShortFailsAndLeavesNoFile) {
  Route no_ranges;
  no_ranges.body = pattern_bytes(1 << 20, 4);
  no_ranges.ranges = false;
  // Without ranges the dropped transfer cannot go on where it stopped, so it must fail and leave
  // neither new.bin nor new.bin.part.
  no_ranges.drop_after = 300000;
  no_ranges.drops = 1;
  server_.set_route("/new.bin", no_ranges);

  Download download;
  ASSERT_TRUE(download.start_task(task(server_.url("/new.bin"))));
  const auto end = log_.wait_for_end();
  ASSERT_TRUE(end);
  EXPECT_EQ(end->arg2, kTransferFailed);
  EXPECT_FALSE(download.last_error().empty());
  EXPECT_FALSE(std::filesystem::exists(target()));
  EXPECT_FALSE(std::filesystem::exists(part_file()));
}

TEST_F(DownloadTest, AMissingFileFailsWithoutAskingAgain) {
  Download download;
  ASSERT_TRUE(download.start_task(task(server_.url("/missing.bin"))));
  const auto end = log_.wait_for_end();
  ASSERT_TRUE(end);
  EXPECT_EQ(end->arg2, kTransferFailed);
  // A single request: a missing file is not asked for again.
  EXPECT_EQ(server_.requests().size(), 1u);
  EXPECT_FALSE(std::filesystem::exists(target()));
}

TEST_F(DownloadTest, RedirectsAreFollowedOnceAndEmptyFilesArrive) {
  const std::string body = pattern_bytes(2 << 20, 5);
  Route file;
  file.body = body;
  server_.set_route("/real.bin", file);
  Route moved;
  moved.status = 302;
  moved.location = server_.url("/real.bin");
  server_.set_route("/new.bin", moved);
  // A default Route serves an empty body, which must still produce a file of size zero.
  server_.set_route("/empty.bin", Route{});

  {
    Download download;
    ASSERT_TRUE(download.start_task(task(server_.url("/new.bin"))));
    const auto end = log_.wait_for_end();
    ASSERT_TRUE(end);
    EXPECT_EQ(end->arg2, kTransferComplete) << download.last_error();
    EXPECT_TRUE(read_file(target()) == body);
    int at_first_address = 0;
    // Only one request at the original path means every ranged part went to the address the
    // redirect gave.
    for (const auto& r : server_.requests()) at_first_address += r.path == "/new.bin";
    EXPECT_EQ(at_first_address, 1);  // the parts go where the redirect led
  }
  {
    EventLog log;
    TaskParam param = task(server_.url("/empty.bin"));
    param.event_handler = log.handler();
    Download download;
    ASSERT_TRUE(download.start_task(param));
    const auto end = log.wait_for_end();
    ASSERT_TRUE(end);
    EXPECT_EQ(end->arg2, kTransferComplete) << download.last_error();
    EXPECT_TRUE(std::filesystem::exists(target()));
    EXPECT_EQ(std::filesystem::file_size(target()), 0u);
  }
}

// The self-update's transfers: HTTPS with the certificate it is told to
// trust, and no redirect away from it, while a task without the rule follows
// the same redirect.
TEST_F(DownloadTest, HttpsOnlyTakesNoOtherSchemeNorARedirectToOne) {
  // The secure server has its own certificate, handed to the task through ca_file.
  FileServer secure(true);
  const std::string body = pattern_bytes(2 << 20, 12);
  secure.set_route("/new.bin", file_route(body));
  server_.set_route("/plain.bin", file_route(body));
  Route to_plain;
  to_plain.status = 302;
  to_plain.location = server_.url("/plain.bin");
  secure.set_route("/to-plain.bin", to_plain);
  const auto https_task = [&](const std::string& path, EventLog& log) {
    TaskParam param = task(secure.url(path));
    param.https_only = true;
    param.ca_file = secure.ca_file();
    param.event_handler = log.handler();
    return param;
  };

  {
    EventLog log;
    Download download;
    ASSERT_TRUE(download.start_task(https_task("/new.bin", log)));
    const auto end = log.wait_for_end();
    ASSERT_TRUE(end);
    EXPECT_EQ(end->arg2, kTransferComplete) << download.last_error();
    EXPECT_TRUE(read_file(target()) == body);
    // More than two requests shows the file was split into ranges over HTTPS too.
    EXPECT_GT(secure.requests().size(), 2u) << "ranged over several connections";
    std::filesystem::remove(target());
  }
  {
    EventLog log;
    Download download;
    ASSERT_TRUE(download.start_task(https_task("/to-plain.bin", log)));
    const auto end = log.wait_for_end();
    ASSERT_TRUE(end);
    EXPECT_EQ(end->arg2, kTransferFailed);
    // The plain server saw no request, so the redirect was refused before it was followed.
    EXPECT_TRUE(server_.requests().empty());
    EXPECT_FALSE(std::filesystem::exists(target()));

    TaskParam plain = task(server_.url("/plain.bin"));
    plain.https_only = true;
    // An http address with https_only is refused at start, before any request.
    EXPECT_FALSE(download.start_task(plain));
    EXPECT_TRUE(server_.requests().empty());
  }
  {
    EventLog log;
    TaskParam param = https_task("/to-plain.bin", log);
    // The same redirect with the rule switched off is followed and completes at the plain server.
    param.https_only = false;
    Download download;
    ASSERT_TRUE(download.start_task(param));
    const auto end = log.wait_for_end();
    ASSERT_TRUE(end);
    EXPECT_EQ(end->arg2, kTransferComplete) << download.last_error();
    EXPECT_FALSE(server_.requests().empty());
  }
}

TEST_F(DownloadTest, ASilentServerEndsTheTransferAfterTheReceiveTimeOut) {
  Route stalling = file_route(pattern_bytes(1 << 20, 6));
  stalling.ranges = false;
  // The server falls silent after 1000 bytes; with a receive timeout of 1000 ms the transfer must
  // end as failed rather than wait on.
  stalling.stall_after = 1000;
  server_.set_route("/new.bin", stalling);
  TaskParam param = task(server_.url("/new.bin"));
  param.receive_timeout_ms = 1000;

  Download download;
  ASSERT_TRUE(download.start_task(param));
  const auto end = log_.wait_for_end();
  ASSERT_TRUE(end);
  EXPECT_EQ(end->arg2, kTransferFailed);
  EXPECT_FALSE(std::filesystem::exists(target()));
}

TEST_F(DownloadTest, FtpFilesComeOverOneConnectionInTheirTransferMode) {
  std::string body;
  // Lines end in '\n', so text and binary transfers could differ; every case still expects the
  // body unchanged.
  for (int i = 0; i < 20000; ++i) body += "line " + std::to_string(i) + "\n";
  struct Case {
    int mode;
    const char* name;
    const char* type;
  };
  const Case cases[] = {{1, "new.bin", "TYPE I"}, {2, "new.zip", "TYPE A"}, {3, "new.zip", "TYPE I"}, {3, "new.txt", "TYPE A"}};
  for (const Case& c : cases) {
    test::FtpServer ftp(c.name, body);
    EventLog log;
    TaskParam param = task(ftp.url());
    param.ftp_transfer_mode = c.mode;
    param.event_handler = log.handler();
    Download download;
    ASSERT_TRUE(download.start_task(param));
    const auto end = log.wait_for_end();
    ASSERT_TRUE(end);
    EXPECT_EQ(end->arg2, kTransferComplete) << download.last_error();
    EXPECT_TRUE(read_file(target()) == body) << c.name;
    // In text mode the size on the server need not be the size that arrives,
    // so only a binary transfer tells it.
    const bool binary = std::string(c.type) == "TYPE I";
    const auto events = log.events();
    ASSERT_EQ(events.size(), binary ? 2u : 1u);
    if (binary) {
      EXPECT_EQ(events[0].arg3, static_cast<std::int64_t>(body.size()));
    }
    const auto commands = ftp.commands();
    auto sent = [&commands](const std::string& command) {
      return std::find(commands.begin(), commands.end(), command) != commands.end();
    };
    EXPECT_TRUE(sent("USER anonymous"));
    EXPECT_TRUE(sent("PASS korvalo@example.invalid"));
    EXPECT_TRUE(sent(c.type)) << c.mode << " " << c.name;
    // Exactly one RETR: the file comes over a single connection whatever the connection count.
    EXPECT_EQ(std::count_if(commands.begin(), commands.end(), [](const std::string& s) { return s.rfind("RETR", 0) == 0; }), 1);
  }
}

TEST_F(DownloadTest, RefusedTasksStartNothing) {
  Download download;
  // Three refusals: a file: address, a task kind other than download, and a folder that does not
  // exist; none may reach the server or the log.
  TaskParam param = task("file:///etc/hostname");
  EXPECT_FALSE(download.start_task(param));
  param = task(server_.url("/new.bin"));
  param.task_kind = kTaskKindDefault;
  EXPECT_FALSE(download.start_task(param));
  param = task(server_.url("/new.bin"));
  param.local_path = (folder_ / "no-such-folder" / "new.bin").string();
  EXPECT_FALSE(download.start_task(param));
  EXPECT_FALSE(download.last_error().empty());
  EXPECT_FALSE(download.is_running());
  EXPECT_TRUE(server_.requests().empty());
  EXPECT_TRUE(log_.events().empty());
}

TEST_F(DownloadTest, StopEndsARunningTransferAndSilencesIt) {
  Route held;
  // hold keeps the request open, so the transfer is still running when stop is called.
  held.hold = true;
  server_.set_route("/new.bin", held);

  Download download;
  ASSERT_TRUE(download.start_task(task(server_.url("/new.bin"))));
  // While the first task runs, a second start is refused.
  EXPECT_FALSE(download.start_task(task(server_.url("/new.bin"))));  // one task at a time
  download.stop();
  EXPECT_FALSE(download.is_running());
  // After stop no event is reported, not even the end, and no partial or final file remains.
  EXPECT_TRUE(log_.events().empty());
  EXPECT_FALSE(std::filesystem::exists(part_file()));
  EXPECT_FALSE(std::filesystem::exists(target()));
}

}  // namespace
}  // namespace korvalo
