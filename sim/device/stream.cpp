/*
 * Joins blocking service calls to the link's reader through one mutex and one condition variable.
 * write() sends a piece only after taking ready_, which on_ready() gives back; read() empties the
 * inbox_ that on_data() fills. Closing from either side sets closed_ and wakes both kinds of
 * waiter.
 */
#include "stream.hpp"

namespace zuv::sim {

Stream::Stream(std::uint32_t local_id, std::uint32_t remote_id, std::size_t max_payload,
               std::function<bool(std::uint32_t, std::uint32_t, std::string)> send_write,
               std::function<void(std::uint32_t, std::uint32_t)> send_close)
    : local_id_(local_id),
      remote_id_(remote_id),
      max_payload_(max_payload),
      send_write_(std::move(send_write)),
      send_close_(std::move(send_close)) {}

bool Stream::write(std::string_view data) {
  while (!data.empty()) {
    const std::size_t n = std::min(data.size(), max_payload_);
    {
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [&] { return ready_ || closed_; });
      if (closed_) return false;
      // Cleared before sending, because the acknowledgement may arrive before send_write_ returns
      // and clearing it afterwards would lose that. The lock is dropped first so that on_ready()
      // is not held up by a slow send.
      ready_ = false;
    }
    if (!send_write_(local_id_, remote_id_, std::string(data.substr(0, n)))) return false;
    data.remove_prefix(n);
  }
  return true;
}

std::optional<std::string> Stream::read() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return !inbox_.empty() || closed_; });
  // Pieces queued before the close are still delivered; only an empty inbox ends the reading.
  if (inbox_.empty()) return std::nullopt;
  std::string data = std::move(inbox_.front());
  inbox_.pop_front();
  return data;
}

void Stream::close() {
  {
    const std::lock_guard lock(mutex_);
    // After on_closed() or an earlier close() no CLSE goes out.
    if (close_sent_ || closed_) {
      closed_ = true;
      return;
    }
    close_sent_ = true;
    closed_ = true;
  }
  changed_.notify_all();
  send_close_(local_id_, remote_id_);
}

void Stream::on_ready() {
  {
    const std::lock_guard lock(mutex_);
    ready_ = true;
  }
  changed_.notify_all();
}

void Stream::on_data(std::string data) {
  {
    const std::lock_guard lock(mutex_);
    inbox_.push_back(std::move(data));
  }
  changed_.notify_all();
}

void Stream::on_closed() {
  {
    const std::lock_guard lock(mutex_);
    closed_ = true;
    close_sent_ = true;  // the host closed it: no CLSE back
  }
  changed_.notify_all();
}

}  // namespace zuv::sim
