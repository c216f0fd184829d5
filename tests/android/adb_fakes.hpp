// Fakes for the ADB client's tests: a scripted adb program and a scripted server.
#pragma once

#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "android/adb_client.hpp"
#include "core/runner.hpp"
#include "support/loopback.hpp"
#include "support/test_env.hpp"

namespace zuv::testing {

// An adb program that logs its arguments (one call a line) and answers call n with
// out.n/err.n/rc.n when present, else out/err/rc.
class FakeAdb {
 public:
  explicit FakeAdb(const std::filesystem::path& dir) : dir_(dir / "fake-adb") {
    std::filesystem::create_directories(dir_);
    path_ = dir_ / "adb";
    std::ofstream script(path_);
    script << "#!/bin/sh\n"
              "d='"
           << dir_.string()
           << "'\n"
              "n=$(($(cat \"$d/count\" 2>/dev/null || echo 0) + 1)); echo $n > \"$d/count\"\n"
              "printf '%s\\n' \"$*\" >> \"$d/log\"\n"
              "v=$1\n"
              "pick() { if [ -e \"$d/$1.$n\" ]; then echo \"$d/$1.$n\"; "
              "elif [ -e \"$d/$1.v.$v\" ]; then echo \"$d/$1.v.$v\"; else echo \"$d/$1\"; fi; }\n"
              "[ -e \"$(pick out)\" ] && cat \"$(pick out)\"\n"
              "[ -e \"$(pick err)\" ] && cat \"$(pick err)\" >&2\n"
              "exit $(cat \"$(pick rc)\" 2>/dev/null || echo 0)\n";
    script.close();
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all);
  }

  const std::filesystem::path& path() const { return path_; }
  // Answer for every call (call = 0) or for call number `call` (from 1).
  void answer(const std::string& out, int rc = 0, const std::string& err = "", int call = 0) const {
    const std::string suffix = call == 0 ? "" : "." + std::to_string(call);
    write(dir_ / ("out" + suffix), out);
    write(dir_ / ("rc" + suffix), std::to_string(rc));
    write(dir_ / ("err" + suffix), err);
  }
  // Answer for every call whose first argument is `verb` (a call-numbered answer wins).
  void answer_verb(const std::string& verb, const std::string& out, int rc = 0,
                   const std::string& err = "") const {
    write(dir_ / ("out.v." + verb), out);
    write(dir_ / ("rc.v." + verb), std::to_string(rc));
    write(dir_ / ("err.v." + verb), err);
  }
  std::vector<std::string> calls() const {
    std::ifstream in(dir_ / "log");
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
      lines.push_back(line);
    return lines;
  }

 private:
  static void write(const std::filesystem::path& p, const std::string& text) {
    std::ofstream(p, std::ios::binary) << text;
  }
  std::filesystem::path dir_;
  std::filesystem::path path_;
};

// A loopback listener that answers every connection with `reply` (after reading the
// 16-byte request) and closes it; with `silent` it accepts and never answers.
class FakeServer {
 public:
  explicit FakeServer(std::string reply, bool silent = false)
      : reply_(std::move(reply)), silent_(silent) {
    fd_ = loopback_socket();
    port_ = local_port(fd_);
    thread_ = std::thread([this] { serve(); });
  }
  ~FakeServer() {
    stop_ = true;
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    thread_.join();
    for (int client : held_)
      ::close(client);
  }
  int port() const { return port_; }
  int connections() const { return connections_.load(); }

 private:
  void serve() {
    while (!stop_) {
      const int client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) return;
      ++connections_;
      if (!silent_) {
        char request[16];
        std::size_t got = 0;
        while (got < sizeof request) {
          const ssize_t n = ::recv(client, request + got, sizeof request - got, 0);
          if (n <= 0) break;
          got += static_cast<std::size_t>(n);
        }
        ::send(client, reply_.data(), reply_.size(), MSG_NOSIGNAL);
        ::close(client);
      } else {
        held_.push_back(client);
      }
    }
  }
  std::string reply_;
  bool silent_;
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> connections_{0};
  std::vector<int> held_;
  std::thread thread_;
};

// Holds a lock in another thread until destroyed, as another process's ADB work
// would: `take` runs the block it is given while holding the lock.
class HeldLock {
 public:
  explicit HeldLock(const std::function<void(const std::function<void()>&)>& take)
      : thread_([this, take] {
          try {
            take([this] {
              held_ = true;
              while (!release_)
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            });
          } catch (...) {
            held_ = true;  // never held: the test's own checks will show it
          }
        }) {
    while (!held_)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ~HeldLock() {
    release_ = true;
    thread_.join();
  }
  HeldLock(const HeldLock&) = delete;
  HeldLock& operator=(const HeldLock&) = delete;

 private:
  std::atomic<bool> held_{false};
  std::atomic<bool> release_{false};
  std::thread thread_;
};

// A private lock folder and a fake adb for one test.
struct ClientFixture {
  TempDir tmp;
  ScopedEnv tmpdir{"TMPDIR", tmp.path().string()};
  ScopedEnv socket{"ADB_SERVER_SOCKET", std::nullopt};
  ScopedEnv address{"ANDROID_ADB_SERVER_ADDRESS", std::nullopt};
  ScopedEnv port{"ANDROID_ADB_SERVER_PORT", std::nullopt};
  FakeAdb adb{tmp.path()};
  std::shared_ptr<Runner> runner = std::make_shared<Runner>();
  ADBClient client{adb.path(), runner};
};

}  // namespace zuv::testing
