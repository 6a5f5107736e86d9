// Whole batches through the real worker pool and rank tasks against an
// engine that misbehaves in every way it can, keyword by keyword: it hangs,
// resets, drips, streams 200 MB (announced or not), sends ill-formed UTF-8,
// a verification page, a redirect to itself, an empty page, raw garbage, or a
// good page whose landing link never answers. The run must end, every row
// must be written ("-" where no page came), memory must stay bounded and,
// once the connections kept for later requests are closed, no file
// descriptor may be left open.
//
// The engine's silences end through the requests' own time-outs, made short
// here (the rank tasks take their web options from the run's context).

#include <gtest/gtest.h>


#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "net/http_exchange.h"
#include "pool/thread_pool.h"
#include "query/query_context.h"
#include "query/rank_query.h"
#include "text/text.h"
#include "tests/support/open_descriptors.h"
#include "tests/support/result_page.h"
#include "tests/support/test_engine.h"
#include "tests/support/test_http_server.h"
#include "run/csv_export.h"

namespace korvalo {
namespace {

using test::open_descriptors;

using namespace std::chrono_literals;
using test::Exchange;
using test::TestHttpServer;

enum class Fault {
  good_page,        // ranks, and its landing link answers
  hang,             // no answer at all
  reset,            // the connection reset
  drip,             // the good page in small pieces with pauses
  huge_announced,   // 200 MB announced and streamed
  huge_unannounced, // 200 MB chunked, no length
  bad_utf8,         // the good page with ill-formed UTF-8 in every snippet
  verification,     // a security-check page
  redirect_loop,    // 302 to itself
  empty,            // 200 with no body
  garbage,          // raw bytes that are no response, then the connection closed
  landing_hangs,    // the good page, but its landing link never answers
  kinds
};

constexpr int kFaultKinds = static_cast<int>(Fault::kinds);
constexpr std::uint64_t k200Mb = std::uint64_t{200} << 20;
const std::string kSite = "www.example.com";

// The faults take turns keyword by keyword, except that the two silent ones
// only come in every third block of 32 keywords: the pool hands out a new
// task only when its oldest has ended, so silences spread over every block
// would add up to minutes, while within one block they overlap.
Fault fault_of(int index) {
  const auto fault = static_cast<Fault>(index % kFaultKinds);
  const bool silent = fault == Fault::hang || fault == Fault::landing_hangs;
  return silent && (index / 32) % 3 != 0 ? Fault::good_page : fault;
}

// UTF-8 keywords "故障 N"; N from 0.
std::string keyword_of(int index) { return "\xE6\x95\x85\xE9\x9A\x9C " + std::to_string(index); }

int index_of(const std::string& keyword) {
  const auto space = keyword.rfind(' ');
  return space == std::string::npos ? -1 : std::atoi(keyword.c_str() + space + 1);
}

// Where the site stands on a keyword's good page (1…10).
int position_of(int index) { return index % 10 + 1; }

// Where a good page's ranked link leads; the engine never answers the link
// of a landing_hangs keyword.
std::string landing_of(int index) {
  return std::string("http://www.example.com/") + (fault_of(index) == Fault::landing_hangs ? "hang-" : "landing-") +
         std::to_string(index);
}

test::ResultPageSpec good_page(int index, bool bad_utf8) {
  test::ResultPageSpec layout = test::numbered_results(10);
  auto& block = layout.results[static_cast<std::size_t>(position_of(index) - 1)];
  block.shown = kSite + "/page";
  block.landing = landing_of(index);
  if (bad_utf8) {
    // A stray continuation, an overlong form, a cut sequence, a surrogate, 0xFF.
    for (auto& result : layout.results) result.snippet = "\x80 \xC0\xAF \xE6\x95 \xED\xA0\x80 \xFF\xFE";
  }
  return layout;
}

std::string_view path_of(std::string_view target) { return target.substr(0, target.find('?')); }

// The misbehaving engine. Large bodies are streamed piece by piece, never
// held whole.
void answer(Exchange& ex, const std::string& host) {
  const std::string_view target = ex.request().target;
  const std::string html = "Content-Type: text/html; charset=utf-8\r\n";
  if (path_of(target) == "/link") {
    // The link's token carries the landing address.
    const std::string landing = test::landing_from_token(target.substr(target.find("url=") + 4));
    if (landing.find("/hang-") != std::string::npos) {
      ex.hang();
      return;
    }
    ex.respond(302, "", "Location: " + landing + "\r\n");
    return;
  }
  const std::string keyword = test::TestEngine::keyword_of(target);
  const int index = index_of(keyword);
  if (path_of(target) != "/s" || index < 0) {
    ex.respond(404, "not found");
    return;
  }
  switch (fault_of(index)) {
    case Fault::good_page:
    case Fault::landing_hangs:
      ex.respond(200, test::build_result_page(good_page(index, false), keyword, host), html);
      return;
    case Fault::bad_utf8:
      ex.respond(200, test::build_result_page(good_page(index, true), keyword, host), html);
      return;
    case Fault::drip: {
      const std::string body = test::build_result_page(good_page(index, false), keyword, host);
      if (ex.send("HTTP/1.1 200 OK\r\n" + html + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n")) {
        ex.drip(body, 15ms, 700);
      }
      return;
    }
    case Fault::hang:
      ex.hang();
      return;
    case Fault::reset:
      ex.reset();
      return;
    case Fault::huge_announced: {
      const std::string body = test::build_result_page(good_page(index, false), keyword, host);
      if (ex.send("HTTP/1.1 200 OK\r\n" + html + "Content-Length: " + std::to_string(body.size() + k200Mb) +
                  "\r\n\r\n") &&
          ex.send(body)) {
        ex.send_filler(k200Mb);
      }
      return;
    }
    case Fault::huge_unannounced: {
      if (!ex.begin_chunked(200, html)) return;
      if (!ex.send_chunk(test::build_result_page(good_page(index, false), keyword, host))) return;
      const std::string piece(1 << 16, 'x');
      for (std::uint64_t sent = 0; sent < k200Mb; sent += piece.size()) {
        if (!ex.send_chunk(piece)) return;
      }
      ex.end_chunks();
      return;
    }
    case Fault::verification:
      ex.respond(200, "<html><head><title>\xE7\x99\xBE\xE5\xBA\xA6\xE5\xAE\x89\xE5\x85\xA8\xE9\xAA\x8C\xE8\xAF\x81"
                      "</title></head><body>verify</body></html>", html);  // 百度安全验证
      return;
    case Fault::redirect_loop:
      ex.respond(302, "<html>302 Found</html>", "Location: http://" + host + std::string(target) + "\r\n" + html);
      return;
    case Fault::empty:
      ex.respond(200, "", html);
      return;
    case Fault::garbage:
      ex.send("HTTP/1.1 2x0 ???\r\nContent-Length: -5\r\n\x01\x02\r\n\r\n<div id=\"content_left\">");
      ex.close();
      return;
    case Fault::kinds:
      break;
  }
  ex.respond(500, "");
}

// A result table in memory, read back as the export reads it.
class Table : public ResultSink, public TableReader {
public:
  Table(int rows, int columns) : columns_(columns), cells_(static_cast<std::size_t>(rows * columns)) {}
  void set_cell(int row, int column, const Text& text) override {
    std::lock_guard lock(mutex_);
    if (row >= 0 && row < row_count() && column >= 0 && column < columns_) cells_[index(row, column)] = text;
  }
  Text cell(int row, int column) const override {
    std::lock_guard lock(mutex_);
    return cells_[index(row, column)];
  }
  int row_count() const override { return static_cast<int>(cells_.size()) / columns_; }
  int column_count() const override { return columns_; }

private:
  std::size_t index(int row, int column) const { return static_cast<std::size_t>(row * columns_ + column); }
  int columns_;
  mutable std::mutex mutex_;
  std::vector<Text> cells_;
};

class FixedInputs : public QueryInputs {
public:
  Text domain() const override { return kSite; }
  bool landing_wanted() const override { return true; }
};

long status_kb(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(field, 0) == 0) return std::atol(line.c_str() + std::string_view(field).size());
  }
  return -1;
}

// Resets the peak resident memory of the process to what it holds now.
void reset_peak_resident() { std::ofstream("/proc/self/clear_refs") << "5"; }

// Generous: the bound holds with room for the sanitizers' own memory. What
// matters is that it does not grow with the bodies the engine offers
// (32 threads x 400 MB of them).
constexpr long kResidentBoundMb = 1024;

struct BatchOutcome {
  std::vector<std::vector<Text>> rows;  // the cells of every row, keyword and all
  Text csv;
  long peak_resident_mb = 0;
  double seconds = 0;
};

// Runs `keywords` rows on a pool of `threads` (single-site, landing on, or
// multi-site over `sites`) against a fresh misbehaving engine, and reads the
// table back once the pool has shut down.
BatchOutcome run_batch(int keywords, int threads, const std::vector<Text>* sites) {
  BatchOutcome outcome;
  reset_peak_resident();
  const auto t0 = std::chrono::steady_clock::now();
  const int result_columns = sites ? static_cast<int>(sites->size()) : 2;
  Table table(keywords, 2 + result_columns);
  {
    std::string host;
    TestHttpServer server([&host](Exchange& ex) { answer(ex, host); });
    host = server.host();
    FixedInputs inputs;
    QueryContext context;
    context.sink = &table;
    context.inputs = &inputs;
    context.engine_host = host;
    if (sites) context.sites = std::make_shared<const std::vector<Text>>(*sites);
    context.web.connect_timeout = 5s;
    context.web.idle_timeout = 600ms;     // hangs end after this much silence
    context.web.max_body_bytes = 4 << 20;  // the unannounced streams end here

    std::vector<Text> texts;
    for (int i = 0; i < keywords; ++i) {
      texts.push_back(utf8_to_ansi(keyword_of(i)));
      table.set_cell(i, 0, std::to_string(i + 1));
      table.set_cell(i, 1, texts.back());
    }
    ThreadPool pool;
    pool.reset(threads);
    std::atomic<int> ended{0};
    for (int row = 1; row <= keywords; ++row) {
      const Text& keyword = texts[static_cast<std::size_t>(row - 1)];
      pool.add_task(
          [&, keyword, multi = sites != nullptr](int r, TaskControl& control) {
            if (multi) {
              run_multi_site_query(r, keyword, context, control);
            } else {
              run_single_site_query(r, keyword, context, control);
            }
            ended.fetch_add(1);
          },
          row);
    }
    // Every task ends by itself: nothing is stopped.
    while (ended.load() < keywords) std::this_thread::sleep_for(20ms);
    pool.shut_down();
    outcome.peak_resident_mb = status_kb("VmHWM:") / 1024;
  }
  // The whole connections stay open for later requests until closed here;
  // every other one must already be gone.
  close_idle_connections();
  outcome.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  for (int r = 0; r < keywords; ++r) {
    std::vector<Text> row;
    for (int c = 0; c < table.column_count(); ++c) row.push_back(table.cell(r, c));
    outcome.rows.push_back(std::move(row));
  }
  outcome.csv = sites ? build_multi_site_csv(table, *sites) : build_single_site_csv(table);
  return outcome;
}

int count_lines(const Text& text) {
  int lines = 1;
  for (std::size_t at = text.find("\r\n"); at != Text::npos; at = text.find("\r\n", at + 2)) ++lines;
  return lines;
}

bool has_page(Fault fault) {
  return fault == Fault::good_page || fault == Fault::drip || fault == Fault::bad_utf8 ||
         fault == Fault::landing_hangs;
}

TEST(FaultInjection, SingleSiteBatchOf2000KeywordsOn32Threads) {
  constexpr int kKeywords = 2000;
  const int fds_before = open_descriptors();
  const BatchOutcome outcome = run_batch(kKeywords, 32, nullptr);
  EXPECT_EQ(open_descriptors(), fds_before);
  EXPECT_LT(outcome.peak_resident_mb, kResidentBoundMb);
  RecordProperty("peak_resident_mb", std::to_string(outcome.peak_resident_mb));
  RecordProperty("seconds", std::to_string(outcome.seconds));
  std::printf("2000 keywords: %.1f s, peak resident %ld MB\n", outcome.seconds, outcome.peak_resident_mb);

  int failures = 0;
  for (int i = 0; i < kKeywords && failures < 10; ++i) {
    const Fault fault = fault_of(i);
    const auto& row = outcome.rows[static_cast<std::size_t>(i)];
    std::string rank = "-", landing = " ";
    if (has_page(fault)) {
      rank = std::to_string(position_of(i));
      landing = fault == Fault::landing_hangs ? "" : landing_of(i);
    }
    if (row[2] != rank || row[3] != landing) {
      ++failures;
      ADD_FAILURE() << "keyword " << i << " (fault " << static_cast<int>(fault) << "): rank \"" << row[2]
                    << "\" landing \"" << row[3] << "\", expected \"" << rank << "\" \"" << landing << "\"";
    }
  }
  // Banner, empty line, header, then one line per keyword.
  EXPECT_EQ(count_lines(outcome.csv), 3 + kKeywords);
}

TEST(FaultInjection, MultiSiteBatchFollowsRedirectsToTheirEnd) {
  constexpr int kKeywords = 240;
  const std::vector<Text> sites = {kSite, "www.site2.example/", "absent.example"};
  const int fds_before = open_descriptors();
  const BatchOutcome outcome = run_batch(kKeywords, 16, &sites);
  EXPECT_EQ(open_descriptors(), fds_before);
  EXPECT_LT(outcome.peak_resident_mb, kResidentBoundMb);
  RecordProperty("peak_resident_mb", std::to_string(outcome.peak_resident_mb));

  int failures = 0;
  for (int i = 0; i < kKeywords && failures < 10; ++i) {
    const Fault fault = fault_of(i);
    std::vector<Text> expected = {"-", "-", "-"};
    if (has_page(fault)) {
      // Site 2 sits at 2 unless the example site took its place.
      expected = {std::to_string(position_of(i)), position_of(i) == 2 ? "-" : "2", "-"};
    }
    const auto& row = outcome.rows[static_cast<std::size_t>(i)];
    const std::vector<Text> got(row.begin() + 2, row.end());
    if (got != expected) {
      ++failures;
      ADD_FAILURE() << "keyword " << i << " (fault " << static_cast<int>(fault) << "): " << got[0] << " " << got[1]
                    << " " << got[2];
    }
  }
  EXPECT_EQ(count_lines(outcome.csv), 4 + kKeywords);  // the last row ends with CR LF too
}

}  // namespace
}  // namespace korvalo
