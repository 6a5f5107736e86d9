// Runs whose queries go out through proxies: rows spread over the proxies,
// each proxy paced on its own, a blocked proxy resting while the others go
// on, a dead one set aside, and every row right. The proxies are local
// (tests/support/test_proxy.h) and the engine is the test engine.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "net/proxy_address.h"
#include "run/batch.h"
#include "run/proxy_pool.h"
#include "run/result_table.h"
#include "tests/support/result_page.h"
#include "tests/support/test_engine.h"
#include "tests/support/test_proxy.h"

namespace korvalo {
namespace {

using namespace std::chrono_literals;
using test::TestEngine;
using test::TestProxy;
using Clock = std::chrono::steady_clock;

constexpr const char* kDomain = "www.mine.example";

std::string keyword(int i) { return "kw" + std::to_string(i); }
int rank_of(int i) { return i % 5 + 1; }
std::string landing_of(int i) { return "http://www.mine.example/p" + std::to_string(i); }

// Keyword i ranks www.mine.example at rank_of(i), landing on landing_of(i).
void set_pages(TestEngine& engine, int keywords) {
  for (int i = 0; i < keywords; ++i) {
    test::ResultPageSpec page = test::numbered_results(10);
    page.results[static_cast<std::size_t>(rank_of(i) - 1)].shown = std::string(kDomain) + "/";
    page.results[static_cast<std::size_t>(rank_of(i) - 1)].landing = landing_of(i);
    engine.set_page(keyword(i), page);
  }
}

ProxyAddress proxy_at(const std::string& url, const std::string& credentials = {}) {
  std::string line = url;
  if (!credentials.empty()) line.insert(line.find("://") + 3, credentials + "@");
  const ProxyParse parsed = parse_proxy(line);
  EXPECT_TRUE(parsed.ok) << parsed.error;
  return parsed.proxy;
}

struct ProxyRun {
  std::unique_ptr<ResultTable> table;
  BatchResult result;
  std::vector<ProxyNotice> notices;
  Clock::duration took{};

  void expect_every_row_right(int keywords) const {
    for (int i = 0; i < keywords; ++i) {
      SCOPED_TRACE(keyword(i));
      EXPECT_EQ(table->cell(i, 2), std::to_string(rank_of(i)));
      EXPECT_EQ(table->cell(i, 3), landing_of(i));
    }
  }
  ProxyCounts counts(int proxy) const { return result.proxies->counts().at(static_cast<std::size_t>(proxy)); }
};

struct RunShape {
  int keywords = 6;
  int threads = 3;
  std::int64_t interval_ms = 0;
  std::chrono::milliseconds block_wait = 60s;
  bool classic = false;
  const std::atomic<bool>* interrupt = nullptr;  // none: the run goes to its end
};

ProxyRun run_through(const TestEngine& engine, std::vector<ProxyAddress> proxies, const RunShape& shape) {
  std::vector<Text> keywords;
  for (int i = 0; i < shape.keywords; ++i) keywords.push_back(keyword(i));
  ProxyRun run;
  run.table = std::make_unique<ResultTable>(keywords, 4);
  BatchSettings settings;
  settings.engine = parse_engine_base(engine.host()).base;
  settings.engine_host = engine.host();
  settings.domain = kDomain;
  settings.threads = shape.threads;
  settings.classic_request = shape.classic;
  settings.pacing.interval_ms = shape.interval_ms;
  settings.retry.block_wait = shape.block_wait;
  settings.retry.failed_wait = 20ms;
  settings.proxies = std::move(proxies);
  auto mutex = std::make_shared<std::mutex>();
  settings.on_proxy_notice = [&run, mutex](const ProxyNotice& notice) {
    std::lock_guard lock(*mutex);
    run.notices.push_back(notice);
  };
  const std::atomic<bool> never{false};
  const Clock::time_point start = Clock::now();
  run.result = run_batch(settings, *run.table, {}, shape.interrupt != nullptr ? *shape.interrupt : never);
  run.took = Clock::now() - start;
  return run;
}

// Every request the engine saw came through one of the proxies: the
// searches, the home-page visits and the landing requests alike.
TEST(ProxyRun, RowsSpreadOverTheProxiesAndEveryRequestGoesThroughOne) {
  TestEngine engine;
  set_pages(engine, 9);
  TestProxy a, b, c;
  const ProxyRun run = run_through(engine, {proxy_at(a.url()), proxy_at(b.url()), proxy_at(c.url())},
                                   {.keywords = 9, .threads = 3, .interval_ms = 60});
  run.expect_every_row_right(9);
  ASSERT_TRUE(run.result.proxies);
  int queries = 0;
  for (int p = 0; p < 3; ++p) {
    SCOPED_TRACE(p);
    const ProxyCounts counts = run.counts(p);
    EXPECT_GE(counts.queries, 2) << "rows spread over every proxy";
    EXPECT_EQ(counts.results, counts.queries);
    EXPECT_EQ(counts.blocked + counts.failed, 0);
    queries += counts.queries;
  }
  EXPECT_EQ(queries, 9);
  const std::size_t passed = a.forwarded().size() + b.forwarded().size() + c.forwarded().size();
  EXPECT_EQ(passed, engine.requests().size());
  EXPECT_EQ(engine.landing_requests().size(), 9u);
  // One session per proxy: each visits the home page once, with no cookie.
  int home_visits = 0;
  for (const auto& request : engine.requests()) home_visits += request.target == "/" ? 1 : 0;
  EXPECT_EQ(home_visits, 3);
  EXPECT_TRUE(run.notices.empty());
}

// Two proxies and an interval of 400 ms: the rows are right and the proxies
// carry three searches each. The classic request sends a query as one
// request (no home-page visit first), so that each search is one query.
// With an interval of ten minutes each proxy carries one search at once,
// and nothing more goes out until the run is stopped: the interval holds
// each proxy on its own. (The pool's tests show the interval's length.)
TEST(ProxyRun, TheIntervalPacesEachProxyOnItsOwn) {
  const auto searches_per_proxy = [](const TestProxy& a, const TestProxy& b) {
    std::vector<int> searches(2, 0);
    for (int p = 0; p < 2; ++p) {
      for (const auto& passed : (p == 0 ? a : b).forwarded()) searches[p] += passed.target.find("/s?") != std::string::npos;
    }
    return searches;
  };
  {
    TestEngine engine;
    set_pages(engine, 6);
    TestProxy a, b;
    const ProxyRun run = run_through(engine, {proxy_at(a.url()), proxy_at(b.url())},
                                     {.keywords = 6, .threads = 4, .interval_ms = 400, .classic = true});
    run.expect_every_row_right(6);
    EXPECT_EQ(searches_per_proxy(a, b), (std::vector<int>{3, 3}));
    EXPECT_EQ(engine.search_requests().size(), 6u);
  }
  {
    TestEngine engine;
    set_pages(engine, 6);
    TestProxy a, b;
    std::atomic<bool> interrupt{false};
    auto running = std::async(std::launch::async, [&] {
      return run_through(engine, {proxy_at(a.url()), proxy_at(b.url())},
                         {.keywords = 6, .threads = 4, .interval_ms = 600'000, .classic = true, .interrupt = &interrupt});
    });
    // A deadline far beyond any stall: one proxy holding the other back
    // would keep the second search out for ten minutes.
    const auto deadline = Clock::now() + 60s;
    while (engine.search_requests().size() < 2 && Clock::now() < deadline) std::this_thread::sleep_for(10ms);
    interrupt = true;
    ASSERT_EQ(running.wait_for(60s), std::future_status::ready) << "the stop ends the run";
    const ProxyRun run = running.get();
    EXPECT_TRUE(run.result.interrupted);
    EXPECT_EQ(searches_per_proxy(a, b), (std::vector<int>{1, 1})) << "one search through each, then both wait";
    EXPECT_EQ(run.counts(0).queries, 1);
    EXPECT_EQ(run.counts(1).queries, 1);
  }
}

// A proxy answered with the engine's verification rests for the block wait
// (a minute here) while the other carries every row, the blocked one again.
TEST(ProxyRun, ABlockedProxyRestsWhileTheOthersGoOn) {
  TestEngine engine;
  set_pages(engine, 6);
  TestProxy blocked, good;
  blocked.set_mode(TestProxy::Mode::verification);
  const ProxyRun run = run_through(engine, {proxy_at(blocked.url()), proxy_at(good.url())},
                                   {.keywords = 6, .threads = 2, .interval_ms = 50, .block_wait = 60s});
  run.expect_every_row_right(6);
  EXPECT_LT(run.took, 20s) << "nobody waited out the block";
  const ProxyCounts rested = run.counts(0);
  EXPECT_EQ(rested.queries, 1) << "asked once, then resting";
  EXPECT_EQ(rested.blocked, 1);
  EXPECT_EQ(run.counts(1).results, 6);
  ASSERT_EQ(run.notices.size(), 1u);
  EXPECT_EQ(run.notices[0].kind, ProxyNotice::Kind::resting);
  EXPECT_EQ(run.notices[0].proxy, blocked.url());
  EXPECT_GT(run.notices[0].until, Clock::now() + 30s);
}

// A proxy that closes every connection, or refuses the credentials given, is
// set aside after three failures in a row; the rows it failed are asked
// again through the other. Its name, wherever it shows, never holds the
// password.
TEST(ProxyRun, ADeadProxyIsSetAsideAndEveryRowStillRight) {
  for (const bool refuses_credentials : {false, true}) {
    SCOPED_TRACE(refuses_credentials ? "credentials refused" : "connections closed");
    TestEngine engine;
    set_pages(engine, 8);
    TestProxy dead(TestProxy::Kind::http, refuses_credentials ? "user" : "", "other");
    TestProxy good;
    if (!refuses_credentials) dead.set_mode(TestProxy::Mode::refuse);
    const ProxyRun run = run_through(engine, {proxy_at(dead.url(), "user:hunter2"), proxy_at(good.url())},
                                     {.keywords = 8, .threads = 2, .interval_ms = 30});
    run.expect_every_row_right(8);
    const ProxyCounts counts = run.counts(0);
    EXPECT_EQ(counts.queries, ProxyPool::kFailuresToSetAside);
    EXPECT_EQ(counts.failed, ProxyPool::kFailuresToSetAside);
    // Three searches refused, and the home-page visit before the first.
    EXPECT_EQ(dead.refused_credentials(), refuses_credentials ? ProxyPool::kFailuresToSetAside + 1 : 0);
    EXPECT_EQ(run.result.proxies->set_aside(), (std::vector<bool>{true, false}));
    ASSERT_EQ(run.notices.size(), 1u);
    EXPECT_EQ(run.notices[0].kind, ProxyNotice::Kind::set_aside);
    EXPECT_EQ(run.notices[0].proxy, "http://user:***@127.0.0.1:" + std::to_string(dead.port()));
    for (const std::string& line : describe_proxy_counts(*run.result.proxies)) {
      EXPECT_EQ(line.find("hunter2"), std::string::npos) << line;
    }
    EXPECT_NE(describe_proxy_counts(*run.result.proxies)[0].find("set aside"), std::string::npos);
  }
}

// With every proxy set aside the remaining rows read 失败 and the run ends.
TEST(ProxyRun, EveryProxySetAsideEndsTheRunWithFailedRows) {
  TestEngine engine;
  set_pages(engine, 5);
  TestProxy a, b;
  a.set_mode(TestProxy::Mode::refuse);
  b.set_mode(TestProxy::Mode::refuse);
  const ProxyRun run =
      run_through(engine, {proxy_at(a.url()), proxy_at(b.url())}, {.keywords = 5, .threads = 2, .interval_ms = 0});
  EXPECT_LT(run.took, 10s);
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(run.table->cell(i, 2), answer_kind_text(AnswerKind::failed)) << i;
    EXPECT_EQ(run.table->cell(i, 3), " ") << i;
  }
  EXPECT_TRUE(run.result.proxies->all_set_aside());
  EXPECT_EQ(engine.requests().size(), 0u);
  ASSERT_FALSE(run.notices.empty());
  EXPECT_EQ(run.notices.back().kind, ProxyNotice::Kind::none_left);
}

// The engine is out of reach over https: every proxy answers its tunnel
// request with an error at once. That is the engine, not the proxies: the
// rows read 失败 and every proxy stays for the rest of the run.
TEST(ProxyRun, AnEngineOutageFailsTheRowsAndKeepsTheProxies) {
  TestProxy a, b;
  std::vector<Text> keywords;
  for (int i = 0; i < 6; ++i) keywords.push_back(keyword(i));
  ResultTable table(keywords, 4);
  BatchSettings settings;
  settings.engine = parse_engine_base("https://127.0.0.1:9").base;  // nothing listens there
  settings.engine_host = "127.0.0.1:9";
  settings.domain = kDomain;
  settings.threads = 2;
  settings.retry.failed_wait = 20ms;
  settings.proxies = {proxy_at(a.url()), proxy_at(b.url())};
  std::vector<ProxyNotice> notices;
  std::mutex mutex;
  settings.on_proxy_notice = [&](const ProxyNotice& notice) {
    std::lock_guard lock(mutex);
    notices.push_back(notice);
  };
  const std::atomic<bool> interrupt{false};
  const BatchResult result = run_batch(settings, table, {}, interrupt);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(table.cell(i, 2), answer_kind_text(AnswerKind::failed)) << i;
  EXPECT_GT(a.connections(), 0);
  EXPECT_GT(b.connections(), 0);
  EXPECT_EQ(result.proxies->set_aside(), (std::vector<bool>{false, false}));
  EXPECT_TRUE(notices.empty()) << "no proxy set aside";
}

// The smart wait counts each proxy's queries: after every block of two, the
// proxy rests a "minute" while the other goes on. The pool's own hand-out
// times (ProxyLease::started) show the rest; a minute of an hour shows that
// nothing rests inside a block, and that after both blocks nothing is handed
// out, without reading a clock that a loaded machine can stretch.
TEST(ProxyPool, TheSmartWaitCountsEachProxysQueries) {
  const Pacing pacing{.interval_ms = 0, .smart_wait = true, .block_size = 2, .wait_minutes = 1};
  {
    ProxyPool pool({proxy_at("http://a:1"), proxy_at("http://b:2")}, std::nullopt, pacing);
    pool.set_minute_length(300ms);
    TaskControl control;
    std::vector<ProxyLease> leases;
    for (int i = 0; i < 6; ++i) {
      const ProxyLease lease = pool.acquire(control);
      ASSERT_TRUE(lease);
      leases.push_back(lease);
      pool.give_back(lease, ProxyOutcome::result_page, 0ms);
    }
    std::vector<int> order;
    for (const ProxyLease& lease : leases) order.push_back(lease.index);
    // Both first blocks go at once; after them, which proxy's rest ends
    // first decides who goes next, so only each proxy's own leases are read.
    EXPECT_EQ(std::vector<int>(order.begin(), order.begin() + 4), (std::vector<int>{0, 1, 0, 1}));
    std::vector<std::vector<ProxyLease>> by_proxy(2);
    for (const ProxyLease& lease : leases) by_proxy[static_cast<std::size_t>(lease.index)].push_back(lease);
    int rests = 0;
    for (const std::vector<ProxyLease>& own : by_proxy) {
      for (std::size_t k = 2; k < own.size(); k += 2) {
        EXPECT_GE(own[k].started - own[k - 1].started, 300ms) << "a proxy rests a minute after each block";
        ++rests;
      }
    }
    EXPECT_GE(rests, 1);
    const std::vector<ProxyCounts> counts = pool.counts();
    EXPECT_EQ(counts[0].queries + counts[1].queries, 6);
    EXPECT_EQ(counts[0].results + counts[1].results, 6);
  }
  {
    ProxyPool pool({proxy_at("http://a:1"), proxy_at("http://b:2")}, std::nullopt, pacing);
    pool.set_minute_length(std::chrono::hours(1));
    TaskControl control;
    // The first block of each proxy goes at once: a rest inside it would
    // hold this for an hour, so a deadline far beyond any stall ends it.
    auto first_blocks = std::async(std::launch::async, [&] {
      std::vector<int> order;
      for (int i = 0; i < 4; ++i) {
        const ProxyLease lease = pool.acquire(control);
        if (!lease) break;
        order.push_back(lease.index);
        pool.give_back(lease, ProxyOutcome::result_page, 0ms);
      }
      return order;
    });
    if (first_blocks.wait_for(60s) != std::future_status::ready) control.stop();
    EXPECT_EQ(first_blocks.get(), (std::vector<int>{0, 1, 0, 1})) << "no rest inside a block";
    // Then both rest: the next query waits until the task is stopped.
    auto fifth = std::async(std::launch::async, [&] { return pool.acquire(control); });
    EXPECT_EQ(fifth.wait_for(200ms), std::future_status::timeout);
    control.stop();
    EXPECT_FALSE(fifth.get()) << "handed out while both proxies rest";
  }
}

}  // namespace
}  // namespace korvalo
