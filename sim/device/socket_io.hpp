// Loopback TCP for the device: listening, blocking reads and writes.
#pragma once

#include <string>
#include <string_view>

namespace zuv::sim {

// Owns one descriptor.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd();
  Fd(Fd&& other) noexcept : fd_(other.release()) {}
  Fd& operator=(Fd&& other) noexcept;
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;

  [[nodiscard]] int get() const { return fd_; }
  [[nodiscard]] bool valid() const { return fd_ >= 0; }
  int release();

 private:
  int fd_ = -1;
};

// Listens on 127.0.0.1:port; throws std::runtime_error when the port is taken.
[[nodiscard]] Fd listen_loopback(int port);

// Accepts one connection; an invalid Fd when none arrived within timeout_ms.
[[nodiscard]] Fd accept_within(const Fd& listener, int timeout_ms);

// True when fd has data (or end of stream) within timeout_ms.
[[nodiscard]] bool wait_readable(int fd, int timeout_ms);

// Reads exactly n bytes; false at end of stream or on an error.
[[nodiscard]] bool read_exact(int fd, std::string& out, std::size_t n);

// Writes everything; false when the peer is gone.
bool write_all(int fd, std::string_view data);

// Ends both directions so that a reader blocked on fd returns.
void shutdown_both(int fd);

// Tells the adb server on server_port that an emulator listens on device_port,
// as a starting emulator does. Best effort: a missing server is not an error.
void announce_to_adb_server(int server_port, int device_port);

}  // namespace zuv::sim
