// TCP client connections with a time limit on every step.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace zuv::platform {

class TcpConnection {
 public:
  // Resolves `host` and tries each address in turn, each attempt bounded by
  // `timeout` seconds; the error of the last attempt is raised when none connects
  // (OSError family: ConnectionError with ECONNREFUSED for a refused connection,
  // TimeoutError for the time limit, OSError for a name that does not resolve).
  static TcpConnection connect(const std::string& host, int port, double timeout);

  TcpConnection(TcpConnection&& other) noexcept;
  TcpConnection& operator=(TcpConnection&& other) noexcept;
  TcpConnection(const TcpConnection&) = delete;
  TcpConnection& operator=(const TcpConnection&) = delete;
  ~TcpConnection();

  // Sends every byte; each wait for the socket bounded by the connection's time limit.
  void send_all(std::string_view data);
  // Receives until `count` bytes have arrived or the peer closed; may return fewer.
  std::string receive_up_to(std::size_t count);
  void close() noexcept;

 private:
  TcpConnection(int fd, double timeout) : fd_(fd), timeout_(timeout) {}
  int fd_ = -1;
  double timeout_ = 0;
};

}  // namespace zuv::platform
