#pragma once
// The proxies of a run and their pace. Every query of a row (its searches
// and landing requests) goes out through one proxy, taken from here when
// the proxy is ready and given back with what came of it.
//
// Pacing is per proxy: the interval separates the queries one proxy starts,
// and the smart wait counts each proxy's queries (after every block of B
// queries that proxy rests M minutes), so N proxies give N times the pace of
// one. The run's thread count still bounds the queries in flight; the
// keyword loop's own interval and smart wait are not used when proxies are.
//
// A proxy whose query got a verification answer rests for the block wait
// while the others go on. A proxy through which no answer came three times
// in a row (it refused the connection or the credentials, or closed without
// an answer) is set aside for the rest of the run. A proxy that answers but
// cannot open the tunnel to the engine is set aside the same way, unless
// every proxy fails so at once: then the engine is out of reach, the rows
// read 失败, and the proxies stay. When no proxy is ready a
// task waits for the first one to be; when every proxy is set aside nothing
// is handed out any more. Thread-safe.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "net/proxy_address.h"
#include "pool/task_control.h"
#include "query/search_session.h"
#include "run/keyword_loop.h"

namespace korvalo {

struct ProxyCounts {
  int queries = 0;  // handed out
  int results = 0;  // result pages
  int blocked = 0;  // verification answers (拦截)
  int failed = 0;   // failed answers, the proxy's own failures included (失败)
  std::chrono::milliseconds total_time{0};  // of the queries that ended (not stopped)
  int timed = 0;

  std::chrono::milliseconds mean_time() const {
    return timed == 0 ? std::chrono::milliseconds(0) : total_time / timed;
  }
};

struct ProxyNotice {
  enum class Kind {
    resting,    // `proxy` got a verification answer and rests until `until`
    set_aside,  // `proxy` failed three times in a row and is not used again
    none_left,  // every proxy is set aside: the remaining rows read 失败
  };
  Kind kind = Kind::resting;
  std::string proxy;  // the display form: never a password
  std::chrono::steady_clock::time_point until{};
};

// A proxy taken for one query.
struct ProxyLease {
  int index = -1;                          // -1: none was handed out
  std::shared_ptr<SearchSession> session;  // the proxy's own session; null when the run has none
  ProxyRoute route;
  std::chrono::steady_clock::time_point started{};

  explicit operator bool() const { return index >= 0; }
};

enum class ProxyOutcome {
  result_page,
  verification,
  failed,        // the engine answered, but no result page
  proxy_failed,  // no answer came through the proxy
  tunnel_refused,  // the proxy answered, but could not open the tunnel to the engine
  stopped,
};

class ProxyPool {
public:
  using Clock = std::chrono::steady_clock;
  static constexpr int kFailuresToSetAside = 3;

  // `session` (optional) is the template of each proxy's engine session.
  ProxyPool(std::vector<ProxyAddress> proxies, std::optional<SearchSessionSettings> session, Pacing pacing);
  ProxyPool(const ProxyPool&) = delete;
  ProxyPool& operator=(const ProxyPool&) = delete;

  // Heard on the thread of the task that caused it. Set before the run.
  std::function<void(const ProxyNotice&)> on_notice;

  // The pacing from the next query on (the window's boxes may change).
  void set_pacing(const Pacing& pacing);
  // How long the smart wait's minute lasts (tests shorten it).
  void set_minute_length(std::chrono::milliseconds minute);

  // Waits until a proxy is ready and takes it. An empty lease when the task
  // was stopped first or when every proxy is set aside (all_set_aside()).
  // Holds and pauses of `control` are waited out as by the tasks.
  ProxyLease acquire(TaskControl& control);
  // What came of the lease's query; a verification answer rests the proxy
  // for `block_wait`. For a refused tunnel: true when it is the engine that
  // is out of reach, not the proxy (every usable proxy's latest query
  // failed the same way, none reached the engine since): the proxy then
  // stays, and the query counts as a failed answer.
  bool give_back(const ProxyLease& lease, ProxyOutcome outcome, std::chrono::milliseconds block_wait);

  bool all_set_aside() const;
  int size() const { return static_cast<int>(entries_.size()); }
  std::vector<std::string> names() const;  // display forms, in list order
  std::vector<ProxyCounts> counts() const;
  std::vector<bool> set_aside() const;

private:
  struct Entry {
    ProxyAddress address;
    std::string name;
    std::shared_ptr<SearchSession> session;
    Clock::time_point next_start{};  // the interval and the smart wait
    Clock::time_point rest_until{};  // a verification answer
    int failures_in_a_row = 0;
    bool set_aside = false;
    bool tunnel_refused_last = false;  // its latest query ended at a refused tunnel
    ProxyCounts counts;
  };

  void notify(const std::vector<ProxyNotice>& notices) const;

  mutable std::mutex mutex_;
  std::vector<Entry> entries_;
  Pacing pacing_;
  std::chrono::milliseconds minute_{60'000};
};

// One line per proxy for people: "NAME: queries Q, results R, 拦截 B, 失败 F,
// mean T ms[, set aside]" (UTF-8).
std::vector<std::string> describe_proxy_counts(const ProxyPool& pool);

}  // namespace korvalo
