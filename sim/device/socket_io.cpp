/*
 * Blocking loopback TCP on raw descriptors, each owned by an Fd that closes it when it goes out of
 * scope. A listener from listen_loopback goes to accept_within, which polls before accepting so
 * that the wait is bounded. read_exact and write_all loop over short transfers and EINTR, so
 * callers see only complete or failed.
 */
#include "socket_io.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace zuv::sim {

Fd::~Fd() {
  if (fd_ >= 0) ::close(fd_);
}

Fd& Fd::operator=(Fd&& other) noexcept {
  // Without the self-check, assigning an Fd to itself would close the descriptor and then keep its
  // stale number.
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.release();
  }
  return *this;
}

int Fd::release() {
  const int fd = fd_;
  fd_ = -1;
  return fd;
}

namespace {

sockaddr_in loopback(int port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

}  // namespace

Fd listen_loopback(int port) {
  Fd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd.valid()) throw std::runtime_error(std::string("socket: ") + std::strerror(errno));
  // SO_REUSEADDR lets a restarted process bind the port while connections of the previous one
  // linger in TIME_WAIT.
  const int on = 1;
  ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  const sockaddr_in address = loopback(port);
  if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(fd.get(), 16) != 0) {
    throw std::runtime_error("cannot listen on 127.0.0.1:" + std::to_string(port) + ": " +
                             std::strerror(errno));
  }
  return fd;
}

bool wait_readable(int fd, int timeout_ms) {
  pollfd entry{fd, POLLIN, 0};
  int rc = 0;
  do {
    // An interrupted poll starts again with the full timeout, so signals can stretch the wait. A
    // hang-up or socket error also gives rc > 0; the caller learns of it from its next call on fd.
    rc = ::poll(&entry, 1, timeout_ms);
  } while (rc < 0 && errno == EINTR);
  return rc > 0;
}

Fd accept_within(const Fd& listener, int timeout_ms) {
  if (!wait_readable(listener.get(), timeout_ms)) return Fd();
  Fd fd(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
  if (fd.valid()) {
    const int on = 1;
    ::setsockopt(fd.get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  }
  return fd;
}

bool read_exact(int fd, std::string& out, std::size_t n) {
  // On failure out still holds n bytes, of which only the first `got` were read.
  out.resize(n);
  std::size_t got = 0;
  while (got < n) {
    const ssize_t rc = ::read(fd, out.data() + got, n - got);
    if (rc < 0 && errno == EINTR) continue;
    if (rc <= 0) return false;
    got += static_cast<std::size_t>(rc);
  }
  return true;
}

bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    // MSG_NOSIGNAL turns a send to a closed peer into an EPIPE error; otherwise SIGPIPE would end
    // the process by default.
    const ssize_t rc = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (rc < 0 && errno == EINTR) continue;
    if (rc <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(rc));
  }
  return true;
}

void shutdown_both(int fd) {
  ::shutdown(fd, SHUT_RDWR);
}

void announce_to_adb_server(int server_port, int device_port) {
  Fd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd.valid()) return;
  const sockaddr_in address = loopback(server_port);
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    return;
  }
  const std::string request = "host:emulator:" + std::to_string(device_port);
  // Four hex digits and the terminating NUL: "host:emulator:5555" has 18 characters, so its prefix
  // is "0012".
  char length[5];
  std::snprintf(length, sizeof length, "%04x", static_cast<unsigned>(request.size()));
  write_all(fd.get(), std::string(length) + request);
  // The server answers nothing; wait briefly for it to take the request.
  (void)wait_readable(fd.get(), 500);
}

}  // namespace zuv::sim
