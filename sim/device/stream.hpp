// One ADB stream as the services see it: ordered, acknowledged writes and the
// host's data as it arrives.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace zuv::sim {

class Stream {
 public:
  // send_write sends one WRTE payload, send_close one CLSE; both false once the link is gone.
  Stream(std::uint32_t local_id, std::uint32_t remote_id, std::size_t max_payload,
         std::function<bool(std::uint32_t, std::uint32_t, std::string)> send_write,
         std::function<void(std::uint32_t, std::uint32_t)> send_close);

  [[nodiscard]] std::uint32_t local_id() const { return local_id_; }
  [[nodiscard]] std::size_t max_payload() const { return max_payload_; }

  // Sends data in pieces, each after the host acknowledged the one before.
  // Blocks; false when the stream or the link closed first.
  bool write(std::string_view data);

  // The next piece of data from the host; no value once the stream closed. Blocks.
  std::optional<std::string> read();

  // Ends the stream from the device's side (once).
  void close();

  // Called by the link's reader.
  void on_ready();
  void on_data(std::string data);
  void on_closed();

 private:
  const std::uint32_t local_id_;
  const std::uint32_t remote_id_;
  const std::size_t max_payload_;
  const std::function<bool(std::uint32_t, std::uint32_t, std::string)> send_write_;
  const std::function<void(std::uint32_t, std::uint32_t)> send_close_;

  std::mutex mutex_;
  std::condition_variable changed_;
  bool ready_ = true;
  bool closed_ = false;
  bool close_sent_ = false;
  std::deque<std::string> inbox_;
};

}  // namespace zuv::sim
