#include "net/connection_pool.h"

#include <algorithm>

#include "net/socket_peek.h"

namespace korvalo {
namespace {

void close_all(const std::vector<CURLM*>& handles) {
  for (CURLM* multi : handles) curl_multi_cleanup(multi);
}

// Whether any of the sockets has bytes waiting that no request asked for.
// Peeking takes nothing away. A listed number libcurl has closed and the
// process has given to something else at worst costs a handle that was
// fine: a file or pipe refuses the peek, a busy socket may show bytes.
bool holds_unasked_bytes(const std::vector<curl_socket_t>& sockets) {
  for (const curl_socket_t socket : sockets) {
    if (socket_has_bytes_waiting(socket)) return true;
  }
  return false;
}

}  // namespace

void ConnectionPool::Loan::note_kept_connection(CURL* easy) {
  curl_socket_t socket = CURL_SOCKET_BAD;
  if (curl_easy_getinfo(easy, CURLINFO_ACTIVESOCKET, &socket) != CURLE_OK || socket == CURL_SOCKET_BAD) return;
  std::erase(kept_sockets, socket);
  kept_sockets.push_back(socket);
  // The handle keeps at most kConnectionsPerHandle connections, and those
  // are the ones used last; room for twice as many covers them.
  if (kept_sockets.size() > 2 * static_cast<std::size_t>(kConnectionsPerHandle)) {
    kept_sockets.erase(kept_sockets.begin());
  }
}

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
  for (;;) {
    Loan loan;
    std::vector<CURLM*> closing;
    {
      std::lock_guard lock(mutex_);
      take_expired(Clock::now(), closing);
      loan.era = era_;
      const auto found =
          std::find_if(idle_.rbegin(), idle_.rend(), [&](const Idle& idle) { return idle.origin == origin; });
      if (found != idle_.rend()) {
        loan.multi = found->multi;
        loan.kept_sockets = std::move(found->kept_sockets);
        idle_.erase(std::next(found).base());
      }
    }
    close_all(closing);  // outside the lock: closing TLS connections writes to them
    if (loan.multi == nullptr) {
      loan.multi = curl_multi_init();
      if (loan.multi != nullptr) curl_multi_setopt(loan.multi, CURLMOPT_MAXCONNECTS, kConnectionsPerHandle);
      return loan;
    }
    if (!holds_unasked_bytes(loan.kept_sockets)) return loan;
    curl_multi_cleanup(loan.multi);
  }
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
      idle_.push_back({loan.multi, loan.kept_sockets, origin, now});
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
