// sim-android-device: an Android device on a loopback port, for adb.
//   sim-android-device --state DIR --port PORT [--owner PID:START] [--foreground]
// With --owner the device ends by itself once that process is gone.
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "connection.hpp"
#include "device_state.hpp"
#include "owner.hpp"
#include "shared_files.hpp"
#include "socket_io.hpp"

namespace fs = std::filesystem;
using namespace zuv::sim;

namespace {

struct Options {
  fs::path state;
  int port = 0;
  std::optional<Owner> owner;
  bool foreground = false;
};

[[noreturn]] void usage(const char* message) {
  std::fprintf(stderr,
               "sim-android-device: %s\nusage: sim-android-device --state DIR --port PORT "
               "[--owner PID:START] [--foreground]\n",
               message);
  std::exit(2);
}

Options parse(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--state" && i + 1 < argc) {
      options.state = argv[++i];
    } else if (arg == "--port" && i + 1 < argc) {
      char* end = nullptr;
      const long port = std::strtol(argv[++i], &end, 10);
      if (*end != '\0' || port <= 0 || port > 65535) usage("invalid port");
      options.port = static_cast<int>(port);
    } else if (arg == "--owner" && i + 1 < argc) {
      options.owner = parse_owner(argv[++i]);
      if (!options.owner) usage("invalid owner");
    } else if (arg == "--foreground") {
      options.foreground = true;
    } else {
      usage(("unknown argument " + arg).c_str());
    }
  }
  if (options.state.empty() || options.port == 0) usage("--state and --port are required");
  return options;
}

int adb_server_port() {
  const char* text = std::getenv("ANDROID_ADB_SERVER_PORT");
  if (text == nullptr || *text == '\0') return 5037;
  const int port = std::atoi(text);
  return port > 0 && port <= 65535 ? port : 5037;
}

// Detaches from the caller; the caller's process exits once the child wrote
// its pid file, with the child's verdict.
void daemonize(const fs::path& state_dir, int listener_fd, int& ready_fd) {
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) usage("pipe failed");
  const pid_t child = ::fork();
  if (child < 0) usage("fork failed");
  if (child > 0) {
    ::close(pipe_fds[1]);
    char verdict = 1;
    const bool got = ::read(pipe_fds[0], &verdict, 1) == 1;
    std::_Exit(got && verdict == 0 ? 0 : 1);
  }
  ::close(pipe_fds[0]);
  ::setsid();
  const int null_fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  const int log_fd =
      ::open((state_dir / "device.log").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  ::dup2(null_fd, 0);
  ::dup2(null_fd, 1);
  ::dup2(log_fd >= 0 ? log_fd : null_fd, 2);
  // An instance outlives its launcher: it must not hold the launcher's pipes and locks (nor
  // null_fd and log_fd, now duplicated).
  close_inherited_descriptors(listener_fd, pipe_fds[1]);
  ready_fd = pipe_fds[1];
}

}  // namespace

int main(int argc, char** argv) {
  const Options options = parse(argc, argv);
  std::error_code error;
  fs::create_directories(options.state, error);
  try {
    DeviceState state(options.state);
    Fd listener = listen_loopback(options.port);
    int ready_fd = -1;
    if (!options.foreground) daemonize(options.state, listener.get(), ready_fd);

    // Signals go to one thread only: block them before any thread starts.
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGTERM);
    sigaddset(&stop_signals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
    ::signal(SIGPIPE, SIG_IGN);

    const fs::path pid_file = options.state / "pid";
    write_file_atomic(options.state / "port", std::to_string(options.port) + "\n");
    write_file_atomic(pid_file, std::to_string(::getpid()) + "\n");
    if (ready_fd >= 0) {
      const char ok = 0;
      (void)!::write(ready_fd, &ok, 1);
      ::close(ready_fd);
    }

    // Shared with the stop thread, which frees the port; only this thread
    // opens and closes it otherwise.
    std::mutex listener_mutex;
    std::thread([stop_signals, pid_file, &listener, &listener_mutex] {
      int signal_number = 0;
      sigwait(&stop_signals, &signal_number);
      // The port is free before the pid file goes: whoever waits for the pid
      // file may start the next device on the same port at once.
      const std::lock_guard lock(listener_mutex);
      if (listener.valid()) ::shutdown(listener.get(), SHUT_RDWR);
      listener = Fd();
      std::error_code ignored;
      fs::remove(pid_file, ignored);
      std::_Exit(0);
    }).detach();

    if (options.owner) {
      // Stops as SIGTERM does, through the thread above.
      std::thread([owner = *options.owner] {
        wait_until_gone(owner);
        ::kill(::getpid(), SIGTERM);
      }).detach();
    }

    const int server_port = adb_server_port();
    // A device whose connections are dropped is gone for the adb server: it
    // never announces itself, also not for a request made before the fault.
    const auto announce = [server_port, port = options.port, &state](int delay_ms) {
      std::thread([=, &state] {
        try {
          std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
          if (!state.faults().drop_connection) announce_to_adb_server(server_port, port);
        } catch (...) {
          std::fprintf(stderr, "announcing failed\n");
        }
      }).detach();
    };
    announce(0);

    bool was_away = false;
    for (;;) {
      const Faults faults = state.faults();
      const bool away = faults.drop_connection || faults.offline;
      {
        // While connections are dropped nothing listens, so that neither the
        // adb server's scan of the emulator ports nor its reconnects reach a
        // device that accepts and closes at once (it would show up listed).
        const std::lock_guard lock(listener_mutex);
        if (faults.drop_connection) {
          listener = Fd();
        } else if (!listener.valid()) {
          try {
            listener = listen_loopback(options.port);
          } catch (const std::exception& e) {
            std::fprintf(stderr, "sim-android-device: %s\n", e.what());
          }
        }
      }
      if (was_away && !away) announce(0);  // back: let the adb server find us again
      was_away = away;
      if (!listener.valid()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        continue;
      }
      Fd connection = accept_within(listener, 200);
      if (!connection.valid()) continue;
      if (state.faults().drop_connection) continue;  // closed at once
      std::thread([&state, announce, fd = std::move(connection)]() mutable {
        try {
          serve_connection(std::move(fd), state, [&] { announce(300); });
        } catch (const std::exception& e) {
          std::fprintf(stderr, "connection failed: %s\n", e.what());
        } catch (...) {
          std::fprintf(stderr, "connection failed\n");
        }
      }).detach();
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "sim-android-device: %s\n", e.what());
    return 1;
  }
}
