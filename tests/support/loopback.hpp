// Loopback TCP sockets for tests that stand in for servers and clients.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>

#include "../../sim/ldplayer/free_port.hpp"

namespace zuv::testing {

inline sockaddr_in loopback_address(int port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  return address;
}

// A TCP socket bound to 127.0.0.1:`port` (0: a free port), address reuse on,
// listening with `backlog` unless it is negative. `flags` go to socket().
inline int loopback_socket(int port = 0, int backlog = 16, int flags = 0) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | flags, 0);
  const int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  const sockaddr_in address = loopback_address(port);
  ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
  if (backlog >= 0) ::listen(fd, backlog);
  return fd;
}

// The local port of a socket.
inline int local_port(int fd) {
  sockaddr_in address{};
  socklen_t length = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  return ntohs(address.sin_port);
}

// A port that was free a moment ago, for a server another process starts.
inline int free_tcp_port() {
  return sim::free_port_below_ephemeral_range();
}

}  // namespace zuv::testing
