#include "net/socket_peek.h"

#include <sys/socket.h>

namespace korvalo {

bool socket_has_bytes_waiting(curl_socket_t socket) {
  char byte;
  return ::recv(socket, &byte, 1, MSG_PEEK | MSG_DONTWAIT) > 0;
}

}  // namespace korvalo
