#include "net/connection_pool.h"

#include <algorithm>

namespace korvalo {
namespace {

void close_all(const std::vector<CURLM*>& handles) {
  for (CURLM* multi : handles) curl_multi_cleanup(multi);
}

}  // namespace

ConnectionPool& ConnectionPool::process_pool() {
  static ConnectionPool* const pool = new ConnectionPool;
  return *pool;
}

void ConnectionPool::take_expired(Clock::time_point now, std::vector<CURLM*>& closing) {
  const auto expired = [&](const Idle& idle) { return now - idle.since > kIdleLimit; };
  for (const Idle& idle : idle_) {
    if (expired(idle)) closing.push_back(idle.multi);
  }
  std::erase_if(idle_, expired);
}

ConnectionPool::Loan ConnectionPool::borrow(const std::string& origin) {
  Loan loan;
  std::vector<CURLM*> closing;
  {
    std::lock_guard lock(mutex_);
    take_expired(Clock::now(), closing);
    loan.era = era_;
    const auto found = std::find_if(idle_.rbegin(), idle_.rend(), [&](const Idle& idle) { return idle.origin == origin; });
    if (found != idle_.rend()) {
      loan.multi = found->multi;
      idle_.erase(std::next(found).base());
    }
  }
  close_all(closing);  // outside the lock: closing TLS connections writes to them
  if (loan.multi == nullptr) {
    loan.multi = curl_multi_init();
    if (loan.multi != nullptr) curl_multi_setopt(loan.multi, CURLMOPT_MAXCONNECTS, kConnectionsPerHandle);
  }
  return loan;
}

void ConnectionPool::give_back(const Loan& loan, const std::string& origin) {
  if (loan.multi == nullptr) return;
  std::vector<CURLM*> closing;
  {
    std::lock_guard lock(mutex_);
    const Clock::time_point now = Clock::now();
    take_expired(now, closing);
    if (loan.era != era_) {
      closing.push_back(loan.multi);
    } else {
      if (idle_.size() >= kMaxIdleHandles) {
        closing.push_back(idle_.front().multi);
        idle_.erase(idle_.begin());
      }
      idle_.push_back({loan.multi, origin, now});
    }
  }
  close_all(closing);
}

void ConnectionPool::close_idle() {
  std::vector<CURLM*> closing;
  {
    std::lock_guard lock(mutex_);
    ++era_;
    for (const Idle& idle : idle_) closing.push_back(idle.multi);
    idle_.clear();
  }
  close_all(closing);
}

}  // namespace korvalo
