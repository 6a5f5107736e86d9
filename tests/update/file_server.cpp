/*
 * Serves fixed bodies over the shared test HTTP server, with per-path faults that a download test
 * can ask for. set_route stores each Route behind a shared pointer under the mutex. answer runs
 * for each request: it copies that pointer under the same lock and takes one of the route's
 * remaining drops, then builds the head and body without holding the lock. A Range header goes
 * through parse_range and is answered with 206 or 416, and pattern_bytes makes bodies in which a
 * misplaced byte can be spotted.
 */
#include "tests/update/file_server.h"

#include <algorithm>

namespace korvalo::test {

namespace {

// "bytes=FIRST-[LAST]" within a body of `size` bytes; false when it does not fit.
bool parse_range(const std::string& value, std::int64_t size, std::int64_t& first, std::int64_t& last) {
  if (value.rfind("bytes=", 0) != 0) return false;
  const std::string bounds = value.substr(6);
  const std::size_t dash = bounds.find('-');
  // Only one range is accepted: a suffix range such as "bytes=-500" (dash first) and a list with
  // commas are both refused.
  if (dash == std::string::npos || dash == 0 || bounds.find(',') != std::string::npos) return false;
  first = std::stoll(bounds.substr(0, dash));
  last = dash + 1 < bounds.size() ? std::stoll(bounds.substr(dash + 1)) : size - 1;
  // An end past the body is clipped. For a 10-byte body, "bytes=3-100" gives 3-9, the same as
  // "bytes=3-", while "bytes=10-" fails the check below and gets 416.
  last = std::min(last, size - 1);
  return first >= 0 && first <= last && first < size;
}

}  // namespace

Route file_route(std::string body) {
  Route route;
  route.body = std::move(body);
  return route;
}

Route status_route(int status) {
  Route route;
  route.status = status;
  return route;
}

FileServer::FileServer(bool tls)
    : server_([this](Exchange& exchange) { answer(exchange); }, ServerOptions{.tls = tls}) {}

void FileServer::set_route(const std::string& path, Route route) {
  std::lock_guard lock(mutex_);
  // Replacing a route swaps the pointer, so a request that is already being answered keeps the
  // Route it found.
  routes_[path] = std::make_shared<Route>(std::move(route));
}

std::vector<Request> FileServer::requests() const {
  std::vector<Request> requests;
  for (const RecordedRequest& recorded : server_.requests()) {
    requests.push_back({recorded.target, recorded.header("Range")});
  }
  return requests;
}

void FileServer::answer(Exchange& exchange) {
  const std::string path = exchange.request().target;
  const std::string range = exchange.request().header("Range");
  std::shared_ptr<const Route> found;
  bool drop = false;
  {
    std::lock_guard lock(mutex_);
    if (const auto it = routes_.find(path); it != routes_.end()) {
      found = it->second;
      // Drops count down per request. With drop_after 4 and drops 1, the first request is cut
      // after 4 body bytes and later ones get the whole body.
      if (it->second->drop_after >= 0 && it->second->drops > 0) {
        drop = true;
        --it->second->drops;  // read only under the lock
      }
    }
  }
  if (!found) {
    exchange.respond(404, "", "Connection: close\r\n");
    exchange.close();
    return;
  }
  const Route& route = *found;
  if (route.hold) {
    exchange.hang();
    return;
  }

  const auto size = static_cast<std::int64_t>(route.body.size());
  std::int64_t first = 0;
  std::int64_t last = size - 1;
  std::string status_line = "HTTP/1.1 " + std::to_string(route.status) + " Status\r\n";
  std::string headers;
  // Ranges are honoured only for a 200 route with ranges on. Otherwise the Range header is ignored
  // and the whole body goes out with the route's status.
  if (route.ranges && !range.empty() && route.status == 200) {
    if (!parse_range(range, size, first, last)) {
      exchange.respond(416, "", "Content-Range: bytes */" + std::to_string(size) + "\r\nConnection: close\r\n");
      exchange.close();
      return;
    }
    status_line = "HTTP/1.1 206 Partial Content\r\n";
    headers += "Content-Range: bytes " + std::to_string(first) + "-" + std::to_string(last) + "/" +
               std::to_string(size) + "\r\n";
  }
  if (route.ranges) headers += "Accept-Ranges: bytes\r\n";
  const std::int64_t count = last - first + 1;
  if (route.send_length) headers += "Content-Length: " + std::to_string(count) + "\r\n";
  if (!route.location.empty()) headers += "Location: " + route.location + "\r\n";
  const std::string head =
      status_line + "Content-Type: " + route.content_type + "\r\n" + headers + "Connection: close\r\n\r\n";
  std::int64_t to_send = count;
  // Content-Length above still names the full count, so a dropped or stalled answer reaches the
  // client as a short body.
  if (drop) to_send = std::min(to_send, route.drop_after);
  if (route.stall_after >= 0) to_send = std::min(to_send, route.stall_after);
  if (exchange.send(head)) {
    exchange.send(std::string_view(route.body).substr(static_cast<std::size_t>(first), static_cast<std::size_t>(to_send)));
  }
  if (route.stall_after >= 0) exchange.hang();
  exchange.close();
}

// Xorshift steps on a 32-bit state, keeping the top 8 bits for each byte. The same seed always
// gives the same bytes, and a shorter result is a prefix of a longer one.
std::string pattern_bytes(std::size_t size, std::uint32_t seed) {
  std::string bytes(size, '\0');
  std::uint32_t state = seed * 2654435761u + 1;
  for (std::size_t i = 0; i < size; ++i) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    bytes[i] = static_cast<char>(state >> 24);
  }
  return bytes;
}

}  // namespace korvalo::test
