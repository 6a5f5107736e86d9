#include "run/proxy_pool.h"

#include <algorithm>
#include <cstdlib>
#include <utility>

namespace korvalo {

ProxyPool::ProxyPool(std::vector<ProxyAddress> proxies, std::optional<SearchSessionSettings> session, Pacing pacing)
    : pacing_(pacing) {
  entries_.reserve(proxies.size());
  for (ProxyAddress& address : proxies) {
    Entry entry;
    entry.name = address.display();
    if (session) {
      SearchSessionSettings settings = *session;
      settings.proxy = address.route();
      entry.session = std::make_shared<SearchSession>(std::move(settings));
    }
    entry.address = std::move(address);
    entries_.push_back(std::move(entry));
  }
}

void ProxyPool::set_pacing(const Pacing& pacing) {
  std::lock_guard lock(mutex_);
  pacing_ = pacing;
}

void ProxyPool::set_minute_length(std::chrono::milliseconds minute) {
  std::lock_guard lock(mutex_);
  minute_ = minute;
}

ProxyLease ProxyPool::acquire(TaskControl& control) {
  constexpr auto kLongestSleep = std::chrono::milliseconds(250);
  for (;;) {
    if (!control.wait_while_held()) return {};
    Clock::time_point earliest = Clock::time_point::max();
    {
      std::lock_guard lock(mutex_);
      const Clock::time_point now = Clock::now();
      int best = -1;
      for (int i = 0; i < size(); ++i) {
        const Entry& entry = entries_[static_cast<std::size_t>(i)];
        if (entry.set_aside) continue;
        const Clock::time_point ready = std::max(entry.next_start, entry.rest_until);
        if (ready > now) {
          earliest = std::min(earliest, ready);
          continue;
        }
        // Of the ready ones, the one that has waited longest: rows spread
        // over every proxy.
        if (best < 0 || entry.next_start < entries_[static_cast<std::size_t>(best)].next_start) best = i;
      }
      if (best >= 0) {
        Entry& entry = entries_[static_cast<std::size_t>(best)];
        ++entry.counts.queries;
        entry.next_start = now + std::chrono::milliseconds(std::max<std::int64_t>(pacing_.interval_ms, 0));
        const std::int64_t block = std::llabs(static_cast<long long>(pacing_.block_size));
        if (pacing_.smart_wait && block > 0 && entry.counts.queries % block == 0) {
          entry.next_start = std::max(entry.next_start, now + minute_ * std::max<std::int64_t>(pacing_.wait_minutes, 0));
        }
        ProxyLease lease;
        lease.index = best;
        lease.session = entry.session;
        lease.route = entry.address.route();
        lease.started = now;
        return lease;
      }
      if (earliest == Clock::time_point::max()) return {};  // every proxy set aside
    }
    const auto left = earliest - Clock::now();
    if (!control.sleep_for(std::clamp<Clock::duration>(left, Clock::duration::zero(), kLongestSleep))) return {};
  }
}

bool ProxyPool::give_back(const ProxyLease& lease, ProxyOutcome outcome, std::chrono::milliseconds block_wait) {
  if (!lease || lease.index >= size()) return false;
  std::vector<ProxyNotice> notices;
  bool engine_out_of_reach = false;
  {
    std::lock_guard lock(mutex_);
    Entry& entry = entries_[static_cast<std::size_t>(lease.index)];
    const Clock::time_point now = Clock::now();
    if (outcome != ProxyOutcome::stopped) {
      entry.counts.total_time += std::chrono::duration_cast<std::chrono::milliseconds>(now - lease.started);
      ++entry.counts.timed;
    }
    if (outcome != ProxyOutcome::stopped) entry.tunnel_refused_last = outcome == ProxyOutcome::tunnel_refused;
    if (outcome == ProxyOutcome::tunnel_refused) {
      engine_out_of_reach = size() > 1 && std::all_of(entries_.begin(), entries_.end(), [](const Entry& e) {
                              return e.set_aside || e.tunnel_refused_last;
                            });
      outcome = engine_out_of_reach ? ProxyOutcome::failed : ProxyOutcome::proxy_failed;
      if (engine_out_of_reach) {
        // Not the proxies' fault: no streak counts against them.
        for (Entry& e : entries_) e.failures_in_a_row = 0;
      }
    }
    switch (outcome) {
      case ProxyOutcome::result_page:
        ++entry.counts.results;
        entry.failures_in_a_row = 0;
        break;
      case ProxyOutcome::verification:
        ++entry.counts.blocked;
        entry.failures_in_a_row = 0;
        entry.rest_until = std::max(entry.rest_until, now + block_wait);
        notices.push_back({ProxyNotice::Kind::resting, entry.name, entry.rest_until});
        break;
      case ProxyOutcome::failed:
        ++entry.counts.failed;
        entry.failures_in_a_row = 0;
        break;
      case ProxyOutcome::proxy_failed:
        ++entry.counts.failed;
        if (++entry.failures_in_a_row >= kFailuresToSetAside && !entry.set_aside) {
          entry.set_aside = true;
          notices.push_back({ProxyNotice::Kind::set_aside, entry.name, {}});
          const bool none_left =
              std::all_of(entries_.begin(), entries_.end(), [](const Entry& e) { return e.set_aside; });
          if (none_left) notices.push_back({ProxyNotice::Kind::none_left, {}, {}});
        }
        break;
      case ProxyOutcome::tunnel_refused:
      case ProxyOutcome::stopped:
        break;
    }
  }
  notify(notices);
  return engine_out_of_reach;
}

void ProxyPool::notify(const std::vector<ProxyNotice>& notices) const {
  if (!on_notice) return;
  for (const ProxyNotice& notice : notices) on_notice(notice);
}

bool ProxyPool::all_set_aside() const {
  std::lock_guard lock(mutex_);
  return std::all_of(entries_.begin(), entries_.end(), [](const Entry& e) { return e.set_aside; });
}

std::vector<std::string> ProxyPool::names() const {
  std::vector<std::string> out;
  for (const Entry& entry : entries_) out.push_back(entry.name);  // fixed at construction
  return out;
}

std::vector<ProxyCounts> ProxyPool::counts() const {
  std::lock_guard lock(mutex_);
  std::vector<ProxyCounts> out;
  for (const Entry& entry : entries_) out.push_back(entry.counts);
  return out;
}

std::vector<bool> ProxyPool::set_aside() const {
  std::lock_guard lock(mutex_);
  std::vector<bool> out;
  for (const Entry& entry : entries_) out.push_back(entry.set_aside);
  return out;
}

std::vector<std::string> describe_proxy_counts(const ProxyPool& pool) {
  const std::vector<std::string> names = pool.names();
  const std::vector<ProxyCounts> counts = pool.counts();
  const std::vector<bool> aside = pool.set_aside();
  std::vector<std::string> lines;
  for (std::size_t i = 0; i < names.size(); ++i) {
    const ProxyCounts& c = counts[i];
    std::string line = names[i] + ": queries " + std::to_string(c.queries) + ", results " +
                       std::to_string(c.results) + ", 拦截 " + std::to_string(c.blocked) + ", 失败 " +
                       std::to_string(c.failed) + ", mean " + std::to_string(c.mean_time().count()) + " ms";
    if (aside[i]) line += ", set aside";
    lines.push_back(std::move(line));
  }
  return lines;
}

}  // namespace korvalo
