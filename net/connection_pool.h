#pragma once
// The connections the process keeps open between exchanges.
//
// libcurl keeps a finished transfer's connection alive in the cache of the
// multi handle that ran it, and reuses it for the next transfer on that
// handle to the same host, port, proxy and TLS settings. So the pool keeps
// multi handles: an exchange borrows one for its whole length (on whatever
// thread it runs) and gives it back with the connections it left open; the
// next exchange to the same origin, on any thread, borrows that handle and
// finds them. A handle is only ever used by the one exchange that holds it,
// which is all libcurl allows: its caches are not safe to share between
// threads that run at once.
//
// A connection that is not in a state to carry another request (a transfer
// that failed, was stopped, or was abandoned before its end) is closed by
// libcurl when its transfer is removed; only whole exchanges leave
// connections behind. One more state libcurl does not look for: bytes that
// arrive on a kept connection after its response was whole. The next
// request would take them for its answer, so a handle with such a connection
// is closed instead of lent (the handle remembers the sockets of the
// connections it kept).

#include <curl/curl.h>

#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace korvalo {

class ConnectionPool {
public:
  // The most handles kept idle; beyond it the longest unused one is closed.
  static constexpr std::size_t kMaxIdleHandles = 64;
  // The most connections one handle keeps (those in use included); beyond
  // it libcurl closes its oldest idle connection.
  static constexpr long kConnectionsPerHandle = 4;
  // A handle unused for this long is closed with its connections.
  static constexpr std::chrono::seconds kIdleLimit{60};

  // The one pool of the process. It is never destroyed, so exchanges still
  // running while the process exits do not outlive it.
  static ConnectionPool& process_pool();

  struct Loan {
    CURLM* multi = nullptr;  // nullptr: no handle could be made
    std::uint64_t era = 0;
    // The sockets of the connections the handle's exchanges left open, the
    // latest last. A socket libcurl has closed since may still be listed.
    std::vector<curl_socket_t> kept_sockets;

    // Adds the socket of the connection `easy` (still in the handle, its
    // transfer done) left open, if it left one.
    void note_kept_connection(CURL* easy);
  };

  // A handle last given back for `origin` whose kept connections hold no
  // unasked-for bytes, or a new one.
  Loan borrow(const std::string& origin);
  // Takes the handle back to be lent for `origin`, unless close_idle() ran
  // since it was borrowed: then it is closed with its connections.
  void give_back(const Loan& loan, const std::string& origin);
  // Closes every idle handle and its connections; handles lent out now are
  // closed when they come back.
  void close_idle();

private:
  using Clock = std::chrono::steady_clock;
  struct Idle {
    CURLM* multi;
    std::vector<curl_socket_t> kept_sockets;
    std::string origin;
    Clock::time_point since;
  };

  // Moves the handles idle for longer than kIdleLimit to `closing`. Holds mutex_.
  void take_expired(Clock::time_point now, std::vector<CURLM*>& closing);

  std::mutex mutex_;
  std::vector<Idle> idle_;  // the most recently given back last
  std::uint64_t era_ = 0;   // counts the calls of close_idle()
};

}  // namespace korvalo
