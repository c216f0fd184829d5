/*
 * Plays the device side of the adb protocol on one socket. Link::serve reads messages in a loop on
 * the calling thread, and each accepted OPEN gets a Stream and a detached thread that runs the
 * service. Those threads share the socket and the stream table with the loop, each under its own
 * mutex. When the loop ends the streams are closed, and the result says whether the device should
 * be announced again.
 */
#include "connection.hpp"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "services.hpp"
#include "stream.hpp"
#include "wire.hpp"

namespace zuv::sim {

namespace {

constexpr int kFaultPollMs = 200;

// Must be owned by a shared_ptr, since on_open hands out references to itself. Service threads
// keep the Link alive after serve returns, and the DeviceState it refers to must outlive them.
class Link : public std::enable_shared_from_this<Link> {
 public:
  Link(Fd fd, DeviceState& state) : fd_(std::move(fd)), state_(state) {}

  // Returns true when the device should announce itself again afterwards.
  bool serve();

 private:
  bool send(std::uint32_t command, std::uint32_t arg0, std::uint32_t arg1, std::string data);
  bool handshake_reply();
  std::string banner() const;
  // Returns false when the link must end, setting announce_ when it should come back.
  bool on_open(const Header& header, std::string name);
  std::shared_ptr<Stream> find(std::uint32_t local_id);
  void forget(std::uint32_t local_id);
  void end();

  Fd fd_;
  DeviceState& state_;
  std::mutex write_mutex_;
  std::mutex streams_mutex_;
  std::map<std::uint32_t, std::shared_ptr<Stream>> streams_;
  // Starts at 1 because 0 stands for no stream when an OPEN is refused.
  std::uint32_t next_id_ = 1;
  std::uint32_t version_ = kVersion;
  std::size_t max_payload_ = 4096;
  bool announce_ = false;
};

bool Link::send(std::uint32_t command, std::uint32_t arg0, std::uint32_t arg1, std::string data) {
  // Encoded before locking; the lock then keeps messages from different threads from mixing on the
  // socket.
  const std::string bytes = encode_message({command, arg0, arg1, std::move(data)});
  const std::lock_guard lock(write_mutex_);
  return write_all(fd_.get(), bytes);
}

std::string Link::banner() const {
  const Json props = state_.config()["props"];
  auto prop = [&](const char* key) {
    return props.contains(key) && props[key].is_string() ? props[key].get<std::string>() : "";
  };
  return "device::ro.product.name=" + prop("ro.product.name") +
         ";ro.product.model=" + prop("ro.product.model") +
         ";ro.product.device=" + prop("ro.product.device") + ";features=shell_v2,cmd";
}

bool Link::handshake_reply() {
  return send(kCnxn, version_, static_cast<std::uint32_t>(max_payload_), banner());
}

// Returns shared ownership, so the stream stays valid even if its service thread forgets it
// meanwhile.
std::shared_ptr<Stream> Link::find(std::uint32_t local_id) {
  const std::lock_guard lock(streams_mutex_);
  const auto found = streams_.find(local_id);
  return found == streams_.end() ? nullptr : found->second;
}

void Link::forget(std::uint32_t local_id) {
  const std::lock_guard lock(streams_mutex_);
  streams_.erase(local_id);
}

bool Link::on_open(const Header& header, std::string name) {
  // The host ends the service name with a NUL, which would spoil the comparison by name.
  while (!name.empty() && name.back() == '\0')
    name.pop_back();
  const Faults faults = state_.faults();
  if (faults.drop_connection) return false;
  if (faults.offline) {
    announce_ = true;
    return false;
  }
  if (name.starts_with("reboot:")) {
    // Acknowledge, then go away and come back as a rebooted device does.
    send(kOkay, next_id_++, header.arg0, {});
    announce_ = true;
    return false;
  }
  if (!has_service(name)) {
    send(kClse, 0, header.arg0, {});
    return true;
  }
  std::shared_ptr<Stream> stream;
  {
    const std::lock_guard lock(streams_mutex_);
    const std::uint32_t local_id = next_id_++;
    // A weak reference avoids a cycle, as the Link owns the stream that owns these callbacks.
    std::weak_ptr<Link> weak = weak_from_this();
    stream = std::make_shared<Stream>(
        local_id, header.arg0, max_payload_,
        [weak](std::uint32_t local, std::uint32_t remote, std::string data) {
          const auto link = weak.lock();
          return link && link->send(kWrte, local, remote, std::move(data));
        },
        [weak](std::uint32_t local, std::uint32_t remote) {
          if (const auto link = weak.lock()) link->send(kClse, local, remote, {});
        });
    // Stored before the thread starts; otherwise a quick service could call forget first and leave
    // its finished stream in the table.
    streams_[local_id] = stream;
  }
  // Sent before the service runs, so the host learns the stream's id before data arrives on it.
  if (!send(kOkay, stream->local_id(), header.arg0, {})) return false;
  // The configured delay is slept here, so other streams go on. Exceptions are caught because one
  // escaping a thread would end the process.
  std::thread([self = shared_from_this(), stream, name, delay = faults.delay_ms] {
    try {
      if (delay > 0) std::this_thread::sleep_for(std::chrono::milliseconds(delay));
      run_service(name, *stream, self->state_);
    } catch (const std::exception& error) {
      std::fprintf(stderr, "service %s failed: %s\n", name.c_str(), error.what());
    } catch (...) {
      std::fprintf(stderr, "service %s failed\n", name.c_str());
    }
    stream->close();
    self->forget(stream->local_id());
  }).detach();
  return true;
}

void Link::end() {
  shutdown_both(fd_.get());
  std::map<std::uint32_t, std::shared_ptr<Stream>> streams;
  {
    const std::lock_guard lock(streams_mutex_);
    // Emptied under the lock but closed outside it, so a service thread that wakes up can call
    // forget without a deadlock.
    streams.swap(streams_);
  }
  for (auto& [id, stream] : streams)
    stream->on_closed();
}

bool Link::serve() {
  bool host_said_hello = false;
  bool connected = false;
  for (;;) {
    if (!wait_readable(fd_.get(), kFaultPollMs)) {
      // Faults set while the link is idle take effect here.
      const Faults faults = state_.faults();
      if (faults.drop_connection) break;
      if (connected && faults.offline) {
        announce_ = true;
        break;
      }
      // The host greeted while the device was offline; once that fault clears, the withheld reply
      // is sent, without a new hello.
      if (!connected && host_said_hello && !faults.offline) {
        if (!handshake_reply()) break;
        connected = true;
      }
      continue;
    }
    std::string bytes;
    if (!read_exact(fd_.get(), bytes, kHeaderSize)) break;
    const auto header = decode_header(bytes);
    // Checked before the payload is read, so a bad length cannot ask for more than 16 MiB.
    if (!header || header->length > 16 * 1024 * 1024) break;
    std::string data;
    if (header->length > 0 && !read_exact(fd_.get(), data, header->length)) break;

    if (header->command == kCnxn) {
      // Both sides use the lower version and the smaller payload limit.
      version_ = std::min(header->arg0, kVersion);
      max_payload_ = std::min<std::size_t>(header->arg1, kMaxPayload);
      host_said_hello = true;
      // An offline device stays silent after the host's hello.
      if (state_.faults().offline) continue;
      if (!handshake_reply()) break;
      connected = true;
      continue;
    }
    // The payload has already been read, so dropping an early message keeps the next header
    // aligned.
    if (!connected) continue;
    if (header->command == kOpen) {
      if (!on_open(*header, std::move(data))) break;
    } else if (header->command == kOkay) {
      // In the host's messages arg1 is our stream id and arg0 is its own, hence the swap when
      // replying below.
      if (const auto stream = find(header->arg1)) stream->on_ready();
    } else if (header->command == kWrte) {
      if (const auto stream = find(header->arg1)) {
        stream->on_data(std::move(data));
        // Acknowledged after delivery, since the host waits for this before sending more on the
        // stream.
        if (!send(kOkay, header->arg1, header->arg0, {})) break;
      }
    } else if (header->command == kClse) {
      if (const auto stream = find(header->arg1)) {
        stream->on_closed();
        forget(header->arg1);
      }
    }
  }
  end();
  return announce_;
}

}  // namespace

void serve_connection(Fd fd, DeviceState& state, const std::function<void()>& announce_later) {
  const auto link = std::make_shared<Link>(std::move(fd), state);
  if (link->serve()) announce_later();
}

}  // namespace zuv::sim
