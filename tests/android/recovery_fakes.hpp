// Fakes for the server recovery's tests: a loopback server whose behaviour can be
// switched while a recovery runs, a scripted connection and process query, and a
// journal that lets a test react to each adb command as it ends.
#pragma once

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/exceptions.hpp"
#include "core/runner.hpp"
#include "platform/net_processes.hpp"
#include "support/loopback.hpp"

namespace zuv::testing {

// A loopback port that is absent (connections refused), answers every request
// with `reply`, or accepts and stays silent; switchable at any time.
class ScriptedServer {
 public:
  enum class Mode { kAbsent, kAnswer, kSilent };

  explicit ScriptedServer(Mode mode, std::string reply = "OKAY00040029")
      : reply_(std::move(reply)) {
    fd_ = loopback_socket(0, -1, SOCK_NONBLOCK);
    port_ = local_port(fd_);
    set_mode(mode);
    thread_ = std::thread([this] { serve(); });
  }
  ~ScriptedServer() {
    stop_ = true;
    thread_.join();
    close_clients();
    ::close(fd_);
  }
  ScriptedServer(const ScriptedServer&) = delete;
  ScriptedServer& operator=(const ScriptedServer&) = delete;

  int port() const { return port_; }

  void set_mode(Mode mode) {
    std::lock_guard lock(mutex_);
    if (mode == mode_) return;
    if (mode == Mode::kAbsent) {
      // A bound socket that does not listen refuses connections and keeps the port.
      close_clients();
      ::close(fd_);
      fd_ = loopback_socket(port_, -1, SOCK_NONBLOCK);
    } else if (mode_ == Mode::kAbsent) {
      ::listen(fd_, 16);
    }
    mode_ = mode;
  }

 private:
  void close_clients() {
    for (int client : held_)
      ::close(client);
    held_.clear();
  }

  void serve() {
    while (!stop_) {
      int client = -1;
      Mode mode;
      {
        std::lock_guard lock(mutex_);
        mode = mode_;
        if (mode != Mode::kAbsent) client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client >= 0 && mode == Mode::kSilent) {
          held_.push_back(client);
          continue;
        }
      }
      if (client < 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        continue;
      }
      char request[16];
      std::size_t got = 0;
      pollfd ready{client, POLLIN, 0};
      while (got<sizeof request&& ::poll(&ready, 1, 1000)> 0) {
        const ssize_t n = ::recv(client, request + got, sizeof request - got, 0);
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
      }
      ::send(client, reply_.data(), reply_.size(), MSG_NOSIGNAL);
      ::close(client);
    }
  }

  std::string reply_;
  std::mutex mutex_;
  Mode mode_ = Mode::kAbsent;
  int fd_ = -1;
  int port_ = 0;
  std::vector<int> held_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// A process of the scripted query.
struct FakeProcessSpec {
  std::filesystem::path executable;
  // Raised by open_process / kill_and_wait when set.
  std::function<void()> open_error;
  std::function<void()> kill_error;
  // Runs when the kill succeeds (the test lets the listener go).
  std::function<void()> on_kill;
};

// Tables of TCP sockets answered in turn (the last one repeats), and processes.
class FakeNetProcesses : public platform::NetProcesses {
 public:
  std::map<int, FakeProcessSpec> processes;
  // Runs before each query with its number (from 1); may raise.
  std::function<void(int)> on_query;
  // When set, the connections are this query's, not the tables.
  const platform::NetProcesses* connections = nullptr;

  // Answers the next queries with these tables, the last one repeating.
  void set_tables(std::vector<std::vector<platform::TcpSocketInfo>> tables) {
    tables_ = std::move(tables);
    queries_ = 0;
  }
  int queries() const { return queries_; }
  const std::vector<int>& killed() const { return killed_; }

  std::vector<platform::TcpSocketInfo> tcp_connections() const override {
    const int n = ++queries_;
    if (on_query) on_query(n);
    if (connections != nullptr) return connections->tcp_connections();
    if (tables_.empty()) return {};
    return tables_[std::min<std::size_t>(static_cast<std::size_t>(n - 1), tables_.size() - 1)];
  }

  std::vector<std::uint64_t> listener_stamps(int) const override { return {}; }

  std::unique_ptr<platform::ProcessRef> open_process(int pid) const override {
    const auto found = processes.find(pid);
    if (found == processes.end())
      throw OSError("process no longer exists (pid=" + std::to_string(pid) + ")");
    if (found->second.open_error) found->second.open_error();
    return std::make_unique<Process>(pid, found->second, killed_);
  }

 private:
  class Process : public platform::ProcessRef {
   public:
    Process(int pid, const FakeProcessSpec& fake, std::vector<int>& killed)
        : pid_(pid), spec_(fake), killed_(killed) {}
    int pid() const override { return pid_; }
    std::int64_t creation_time() const override { return 1; }
    std::filesystem::path executable() const override { return spec_.executable; }
    void kill_and_wait(double) override {
      if (spec_.kill_error) spec_.kill_error();
      killed_.push_back(pid_);
      if (spec_.on_kill) spec_.on_kill();
    }

   private:
    int pid_;
    const FakeProcessSpec& spec_;
    std::vector<int>& killed_;
  };

  std::vector<std::vector<platform::TcpSocketInfo>> tables_;
  mutable int queries_ = 0;
  mutable std::vector<int> killed_;
};

// Calls `on_command` with the argument list of every command once it has ended.
class CommandHook : public CommandJournal {
 public:
  explicit CommandHook(std::function<void(const std::vector<std::string>&)> on_command)
      : on_command_(std::move(on_command)) {}
  void record(const EvidenceRecord& record, std::string_view, std::string_view, bool) override {
    on_command_(record.argv);
  }

 private:
  std::function<void(const std::vector<std::string>&)> on_command_;
};

// The holders of a socket: one process, or none.
inline std::vector<int> holders(std::optional<int> pid) {
  return pid ? std::vector<int>{*pid} : std::vector<int>{};
}

inline platform::TcpSocketInfo listener(int port, std::optional<int> pid) {
  return {platform::SocketAddress{"127.0.0.1", port}, std::nullopt, platform::TcpState::kListen,
          holders(pid)};
}

inline platform::TcpSocketInfo connection(const std::string& local_ip, int local_port,
                                          std::optional<platform::SocketAddress> remote,
                                          platform::TcpState state, std::optional<int> pid) {
  return {platform::SocketAddress{local_ip, local_port}, std::move(remote), state, holders(pid)};
}

}  // namespace zuv::testing
