/*
 * Puts blocking calls with a time limit on top of non-blocking sockets: wait_ready does the
 * waiting in poll, and the socket calls themselves return at once. connect turns one address after
 * another into a TcpConnection until one succeeds. send_all and receive_up_to then alternate a
 * wait with a partial transfer until their data is done. Name resolution comes before all this and
 * is not covered by the limit.
 */
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <memory>

#include "core/exceptions.hpp"
#include "platform/tcp.hpp"
#include "platform/termination.hpp"

namespace zuv::platform {
namespace {

// Rounds up: 0.0004 seconds left becomes 1 ms, where rounding down would give 0 and report a
// time-out early.
int poll_ms(double seconds) {
  if (seconds <= 0) return 0;
  return static_cast<int>(std::ceil(seconds * 1000.0));
}

[[noreturn]] void raise_errno(int error) {
  if (error == ETIMEDOUT) throw TimeoutError("timed out");
  raise_os_error(error);
}

// Waits until the socket is ready for `events` within `timeout`; raises on time-out.
// The time a Ctrl+Z kept the program stopped does not count.
void wait_ready(int fd, short events, double timeout) {
  // The deadline is fixed once, so a poll interrupted by a signal resumes with the time left, not
  // a fresh limit.
  const double deadline = run_time_seconds() + timeout;
  for (;;) {
    const double left = deadline - run_time_seconds();
    if (left <= 0) raise_errno(ETIMEDOUT);
    pollfd p{fd, events, 0};
    const int rc = ::poll(&p, 1, poll_ms(left));
    if (rc > 0) return;
    if (rc == 0) raise_errno(ETIMEDOUT);
    if (errno != EINTR) raise_errno(errno);
  }
}

}  // namespace

TcpConnection TcpConnection::connect(const std::string& host, int port, double timeout) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const std::string service = std::to_string(port);
  const int gai = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &found);
  if (gai != 0) {
    throw OSError(gai == EAI_SYSTEM ? errno : 0, ::gai_strerror(gai), std::nullopt);
  }
  std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> list(found, &::freeaddrinfo);
  // Reported only if the list holds no address; each failed attempt overwrites it.
  int last_error = EHOSTUNREACH;
  for (addrinfo* a = found; a != nullptr; a = a->ai_next) {
    const int fd =
        ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol);
    if (fd < 0) {
      last_error = errno;
      continue;
    }
    // Owns the descriptor from here on, so every continue below closes it before the next address
    // is tried.
    TcpConnection connection(fd, timeout);
    if (::connect(fd, a->ai_addr, a->ai_addrlen) == 0) return connection;
    if (errno != EINPROGRESS) {
      last_error = errno;
      continue;
    }
    try {
      // Only a time-out moves on to the next address; another error from the wait leaves connect
      // at once.
      wait_ready(fd, POLLOUT, timeout);
    } catch (const TimeoutError&) {
      last_error = ETIMEDOUT;
      continue;
    }
    // A socket turns writable when its connection fails too, so SO_ERROR decides whether it was
    // made.
    int so_error = 0;
    socklen_t len = sizeof so_error;
    ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &so_error, &len);
    if (so_error == 0) return connection;
    last_error = so_error;
  }
  raise_errno(last_error);
}

TcpConnection::TcpConnection(TcpConnection&& other) noexcept
    : fd_(other.fd_), timeout_(other.timeout_) {
  other.fd_ = -1;
}

TcpConnection& TcpConnection::operator=(TcpConnection&& other) noexcept {
  if (this != &other) {
    close();
    fd_ = other.fd_;
    timeout_ = other.timeout_;
    other.fd_ = -1;
  }
  return *this;
}

TcpConnection::~TcpConnection() {
  close();
}

void TcpConnection::close() noexcept {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

void TcpConnection::send_all(std::string_view data) {
  while (!data.empty()) {
    // The limit restarts for each wait, so a slow peer that keeps accepting data can stretch the
    // whole send beyond it.
    wait_ready(fd_, POLLOUT, timeout_);
    // MSG_NOSIGNAL makes a closed peer show up as EPIPE instead of a SIGPIPE that could end the
    // process.
    const ssize_t sent = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
    if (sent < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      raise_errno(errno);
    }
    data.remove_prefix(static_cast<std::size_t>(sent));
  }
}

std::string TcpConnection::receive_up_to(std::size_t count) {
  std::string out;
  while (out.size() < count) {
    wait_ready(fd_, POLLIN, timeout_);
    char buffer[512];
    // Never asks for more than is still missing: a count of 600 reads at most 512 bytes, then the
    // rest, leaving later bytes in the socket.
    const std::size_t want = std::min(sizeof buffer, count - out.size());
    const ssize_t got = ::recv(fd_, buffer, want, 0);
    if (got < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      raise_errno(errno);
    }
    if (got == 0) break;
    out.append(buffer, static_cast<std::size_t>(got));
  }
  return out;
}

}  // namespace zuv::platform
