// The parts of a run that both front ends share: the result table, the TOP
// counts, the keyword loop's pacing, and the result file written whole.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>
#include <vector>

#include "pool/thread_pool.h"
#include "run/keyword_loop.h"
#include "run/output_file.h"
#include "run/result_table.h"
#include "run/statistics.h"

namespace korvalo {
namespace {

namespace fs = std::filesystem;

TEST(ResultTable, ShapeAndCells) {
  ResultTable table({"a", "b"}, 4);
  EXPECT_EQ(table.row_count(), 2);
  EXPECT_EQ(table.cell(1, 0), "2");
  EXPECT_EQ(table.cell(1, 1), "b");
  table.set_cell(0, 2, "7");
  // Writes outside the table are dropped.
  table.set_cell(0, 4, "beyond");
  table.set_cell(2, 0, "beyond");
  table.set_cell(-1, 0, "beyond");
  table.insert_column(2);
  EXPECT_EQ(table.column_count(), 5);
  EXPECT_EQ(table.cell(0, 2), "");
  EXPECT_EQ(table.cell(0, 3), "7");
  table.delete_column(0);
  table.delete_column(9);
  EXPECT_EQ(table.column_count(), 4);
  EXPECT_EQ(table.cell(0, 0), "a");
  EXPECT_EQ(table.append_row(), 2);
  table.append_keyword_rows({"c"});
  EXPECT_EQ(table.cell(3, 0), "4") << "numbers go on from the rows before";
  table.clear_rows();
  EXPECT_EQ(table.row_count(), 0);
  EXPECT_EQ(table.column_count(), 4);
}

TEST(ResultTable, WritesReachTheFrontEndInBatches) {
  ResultTable table(std::vector<Text>(100, "k"), 4);
  std::atomic<int> calls{0};
  table.set_change_listener([&] { ++calls; });
  std::vector<std::thread> writers;
  for (int t = 0; t < 4; ++t) {
    writers.emplace_back([&table, t] {
      for (int r = t; r < 100; r += 4) table.set_cell(r, 2 + (r % 2), std::to_string(r));
    });
  }
  for (auto& w : writers) w.join();
  EXPECT_EQ(calls.load(), 1) << "one call for the whole batch";
  const ResultTable::Changes c = table.take_changes();
  EXPECT_EQ(c.top, 0);
  EXPECT_EQ(c.bottom, 99);
  EXPECT_EQ(c.left, 2);
  EXPECT_EQ(c.right, 3);
  EXPECT_TRUE(table.take_changes().empty());
  table.set_cell(5, 1, "x");
  EXPECT_EQ(calls.load(), 2) << "the first write after a take starts a new batch";
  // A change of shape forgets what was written; the rectangle never leaves the table.
  table.clear_rows();
  EXPECT_TRUE(table.take_changes().empty());
}

TEST(Statistics, CountLikeTheStatusBar) {
  // Ranks "1", "4", "-", "0", an unfinished row, 80 and 100.
  const std::vector<Text> ranks = {"1", "4", "-", "0", "", "80", "100"};
  ResultTable table(std::vector<Text>(ranks.size(), "k"), 4);
  for (std::size_t r = 0; r < ranks.size(); ++r) table.set_cell(static_cast<int>(r), 2, ranks[r]);
  const TopCounts c = count_tops(table);
  EXPECT_EQ(c.top(1), 1);
  EXPECT_EQ(c.top(3), 3);
  EXPECT_EQ(c.top(5), 4);
  EXPECT_EQ(c.top(50), 4);
  EXPECT_EQ(c.top(80), 5);
  EXPECT_EQ(c.top(100), 6);
  EXPECT_EQ(c.total, 7);
  EXPECT_EQ(describe_tops(c), "TOP1 1, TOP3 3, TOP5 4, TOP10 4, TOP30 4, TOP50 4, TOP80 5, TOP100 6, total 7");
}

// A front end that records what the loop asks of it; its waits return at
// once, or refuse from a given wait on (the window closing).
class RecordingHost : public RunHost {
public:
  Pacing pacing() override { return pacing_; }
  bool wait(std::int64_t ms) override {
    waits.push_back(ms);
    return static_cast<int>(waits.size()) != refuse_wait;
  }
  bool row_handed_over(int row) override {
    rows.push_back(row);
    return true;
  }
  void smart_wait_started(std::int64_t minutes) override { smart.push_back(minutes); }

  Pacing pacing_;
  int refuse_wait = -1;
  std::vector<std::int64_t> waits;
  std::vector<int> rows;
  std::vector<std::int64_t> smart;
};

TEST(KeywordLoop, IntervalAfterEachRowAndSmartWaitAfterEachBlock) {
  struct Case {
    int block;
    bool smart;
    std::vector<std::int64_t> waits;
  };
  // Block 3: the smart wait follows rows 2 and 5 ((r + 1) % 3 == 0); a
  // negative block counts as its size; 0 makes no block.
  const std::vector<Case> cases = {
      {3, true, {10, 10, 120000, 10, 10, 10, 120000}},
      {-3, true, {10, 10, 120000, 10, 10, 10, 120000}},
      {0, true, {10, 10, 10, 10, 10}},
      {3, false, {10, 10, 10, 10, 10}},
  };
  for (const Case& c : cases) {
    ThreadPool pool;
    pool.reset(2);
    RecordingHost host;
    host.pacing_ = Pacing{10, c.smart, c.block, 2};
    std::atomic<int> ran{0};
    const LoopResult result =
        hand_over_rows(pool, host, 5, [&](int) { return TaskRoutine([&](int, TaskControl&) { ++ran; }); });
    pool.shut_down();
    EXPECT_EQ(host.waits, c.waits) << c.block;
    EXPECT_EQ(host.rows, (std::vector<int>{1, 2, 3, 4, 5}));
    EXPECT_EQ(result.handed_over, 5);
    EXPECT_FALSE(result.cut_short);
    EXPECT_EQ(ran.load(), 5);
  }
}

TEST(KeywordLoop, ARefusedWaitEndsTheRunWhereItStands) {
  ThreadPool pool;
  pool.reset(1);
  RecordingHost host;
  host.pacing_ = Pacing{10, true, 2, 1};
  host.refuse_wait = 2;  // the smart wait after row 1
  const LoopResult result = hand_over_rows(pool, host, 5, [](int) { return TaskRoutine([](int, TaskControl&) {}); });
  EXPECT_TRUE(result.cut_short);
  EXPECT_EQ(result.handed_over, 1);
  EXPECT_TRUE(pool.is_stopped()) << "the pool stays paused: the front end ends the run";
  pool.shut_down();
}

class OutputFile : public ::testing::Test {
protected:
  void SetUp() override {
    folder_ = fs::temp_directory_path() / ("korvalo-output-" + std::to_string(::getpid()));
    fs::remove_all(folder_);
    fs::create_directories(folder_);
  }
  void TearDown() override { fs::remove_all(folder_); }
  fs::path folder_;
};

TEST_F(OutputFile, ReplacesWholeAndKeepsTheMode) {
  const fs::path target = folder_ / "out.csv";
  { std::ofstream(target) << std::string(5000, 'x'); }
  ::chmod(target.c_str(), 0640);
  EXPECT_EQ(check_output_path(target.string()), "");
  EXPECT_EQ(write_file_replacing(target.string(), "new"), "");
  std::ifstream in(target);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "new");
  EXPECT_EQ(fs::status(target).permissions() & fs::perms::all, fs::perms(0640));
  EXPECT_EQ(std::distance(fs::directory_iterator(folder_), fs::directory_iterator()), 1);
}

TEST_F(OutputFile, PrivateFileIsTheOwnersOnlyNewOrReplaced) {
  const fs::path target = folder_ / "proxies.txt";
  for (const char* bytes : {"first", "second"}) {
    EXPECT_EQ(write_private_file_replacing(target.string(), bytes), "");
    std::ifstream in(target);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), bytes);
    EXPECT_EQ(fs::status(target).permissions() & fs::perms::all, fs::perms(0600)) << bytes;
    ::chmod(target.c_str(), 0644);  // opened wider by hand: private again on the next write
  }
  EXPECT_EQ(std::distance(fs::directory_iterator(folder_), fs::directory_iterator()), 1);
}

TEST_F(OutputFile, UnwritablePlacesAreNamedAndLeftAlone) {
  // A link is checked where it leads.
  fs::create_symlink("no/such/folder/x.csv", folder_ / "dangling.csv");
  for (const fs::path& bad : {folder_ / "no" / "such" / "x.csv", folder_, folder_ / "dangling.csv"}) {
    const std::string checked = check_output_path(bad.string());
    EXPECT_NE(checked.find(bad.string()), std::string::npos) << checked;
    EXPECT_NE(write_file_replacing(bad.string(), "x"), "");
  }
  EXPECT_EQ(std::distance(fs::directory_iterator(folder_), fs::directory_iterator()), 1);
}

std::string contents(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST_F(OutputFile, ALinkStaysAndTheFileItNamesIsReplaced) {
  struct Case {
    const char* name;
    std::string link;  // what the link holds, made in `folder_`
    fs::path real;     // where the bytes must land
    bool exists;
  };
  fs::create_directories(folder_ / "share");
  const Case cases[] = {
      {"relative", "share/a.csv", folder_ / "share" / "a.csv", true},
      {"absolute", (folder_ / "share" / "b.csv").string(), folder_ / "share" / "b.csv", true},
      {"to a file not there yet", "share/c.csv", folder_ / "share" / "c.csv", false},
      {"through another link", "chain.csv", folder_ / "share" / "d.csv", true},
  };
  fs::create_symlink("share/d.csv", folder_ / "chain.csv");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.exists) {
      std::ofstream(c.real) << std::string(3000, 'o');
      ::chmod(c.real.c_str(), 0640);
    }
    const fs::path link = folder_ / "link.csv";
    fs::remove(link);
    fs::create_symlink(c.link, link);
    EXPECT_EQ(check_output_path(link.string()), "");
    EXPECT_EQ(write_file_replacing(link.string(), "new"), "");
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(fs::read_symlink(link).string(), c.link);
    EXPECT_EQ(contents(c.real), "new");
    if (c.exists) {
      EXPECT_EQ(fs::status(c.real).permissions() & fs::perms::all, fs::perms(0640));
    }
  }
  // Nothing left beside the targets.
  EXPECT_EQ(std::distance(fs::directory_iterator(folder_ / "share"), fs::directory_iterator()), 4);
}

TEST_F(OutputFile, PipesAndDescriptorsAreWrittenInPlace) {
  // A named pipe: checked without waiting for a reader, then written to the
  // one that comes.
  const fs::path pipe = folder_ / "pipe";
  const fs::path door = folder_ / "door";  // a second name, to let the reader go if the first was replaced
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  fs::create_hard_link(pipe, door);
  EXPECT_EQ(check_output_path(pipe.string()), "");
  const std::string bytes(200000, 'p');  // more than the pipe holds at once
  auto reader = std::async(std::launch::async, [&] { return contents(pipe); });
  EXPECT_EQ(write_file_replacing(pipe.string(), bytes), "");
  while (reader.wait_for(std::chrono::milliseconds(200)) != std::future_status::ready) {
    const int writer = ::open(door.c_str(), O_WRONLY | O_NONBLOCK);
    if (writer >= 0) ::close(writer);
  }
  const std::string got = reader.get();
  EXPECT_EQ(got.size(), bytes.size());
  EXPECT_TRUE(got == bytes);
  EXPECT_TRUE(fs::is_fifo(pipe));

  // The program's own descriptor, as a shell hands it on (`>> log` appends).
  const fs::path log = folder_ / "log";
  std::ofstream(log) << "old\n";
  const int appending = ::open(log.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  ASSERT_GE(appending, 0);
  for (const char* folder : {"/dev/fd/", "/proc/self/fd/"}) {
    const std::string name = folder + std::to_string(appending);
    EXPECT_EQ(check_output_path(name), "");
    EXPECT_EQ(write_file_replacing(name, folder), "");
  }
  ::close(appending);
  EXPECT_EQ(contents(log), "old\n/dev/fd//proc/self/fd/");
  const int reading = ::open(log.c_str(), O_RDONLY | O_CLOEXEC);
  EXPECT_NE(check_output_path("/dev/fd/" + std::to_string(reading)), "");
  EXPECT_NE(write_file_replacing("/dev/fd/" + std::to_string(reading), "x"), "");
  ::close(reading);

  // A link to a descriptor that is a socket, as /dev/stdout is under a
  // service manager: a socket cannot be opened by its name.
  int ends[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
  fs::create_symlink("/proc/self/fd/" + std::to_string(ends[0]), folder_ / "stdout");
  EXPECT_EQ(check_output_path((folder_ / "stdout").string()), "");
  EXPECT_EQ(write_file_replacing((folder_ / "stdout").string(), "to a socket"), "");
  ::close(ends[0]);
  char received[32] = {};
  EXPECT_EQ(::read(ends[1], received, sizeof received), 11);
  EXPECT_STREQ(received, "to a socket");
  ::close(ends[1]);
  EXPECT_EQ(std::distance(fs::directory_iterator(folder_), fs::directory_iterator()), 4);
}

TEST_F(OutputFile, NewFilesTakeTheUmaskPrivateOnesStayTheOwners) {
  struct Case {
    mode_t umask;
    fs::perms plain;
  };
  const Case cases[] = {{022, fs::perms(0644)}, {027, fs::perms(0640)}, {077, fs::perms(0600)}, {0, fs::perms(0666)}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.umask);
    const mode_t was = ::umask(c.umask);
    const fs::path plain = folder_ / "keywords.txt";
    const fs::path kept = folder_ / "proxies.txt";
    fs::remove(plain);
    fs::remove(kept);
    EXPECT_EQ(write_file_replacing(plain.string(), "k"), "");
    EXPECT_EQ(write_private_file_replacing(kept.string(), "p"), "");
    ::umask(was);
    EXPECT_EQ(fs::status(plain).permissions() & fs::perms::all, c.plain);
    EXPECT_EQ(fs::status(kept).permissions() & fs::perms::all, fs::perms(0600));
  }
}

}  // namespace
}  // namespace korvalo
