#include "net/socket_peek.h"

#include <winsock2.h>

namespace korvalo {

bool socket_has_bytes_waiting(curl_socket_t socket) {
  // The count of bytes ready, asked without reading and without blocking.
  u_long waiting = 0;
  return ::ioctlsocket(socket, FIONREAD, &waiting) == 0 && waiting > 0;
}

}  // namespace korvalo
