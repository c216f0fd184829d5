// The stand-ins of a simulated LDPlayer end with the process that owns it, and a device keeps
// nothing of whoever launched it.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <optional>

#include "owner.hpp"
#include "sim_fixture.hpp"
#include "support/loopback.hpp"

extern char** environ;

namespace zuv::sim::testing {
namespace {

namespace fs = std::filesystem;

// Bounds only a broken run: passing never waits for them.
constexpr int kBoundMs = 30'000;

// A process standing for a test: it builds a simulated LDPlayer it owns, launches instance 0,
// starts the adb server through the folder, says "ready" and waits to be killed.
class OwnerProcess {
 public:
  explicit OwnerProcess(const fs::path& root) {
    const std::string script =
        R"sh(eval "$("$1" "$2" 1 --configured --owner $$)" || exit 1
"$ld_folder/ldconsole.exe" launch --index 0 >/dev/null || exit 1
"$ld_folder/sim-owned" "$ld_folder/adb.exe" start-server >/dev/null 2>&1 || exit 1
echo ready
exec sleep 600)sh";
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    std::vector<std::string> argv{"/bin/bash", "-c", script, "owner", SIM_INSTALL, root.string()};
    std::vector<char*> args;
    for (auto& arg : argv)
      args.push_back(arg.data());
    args.push_back(nullptr);
    if (::posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    output_ = out[0];
  }
  ~OwnerProcess() {
    kill();
    ::close(output_);
  }
  OwnerProcess(const OwnerProcess&) = delete;
  OwnerProcess& operator=(const OwnerProcess&) = delete;

  // True once the owner said it is ready.
  bool ready() {
    std::string line;
    char c;
    while (line.find('\n') == std::string::npos && readable_within(output_, kBoundMs)) {
      if (::read(output_, &c, 1) != 1) break;
      line += c;
    }
    return line == "ready\n";
  }

  void kill() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  int output_ = -1;
};

// A connection that the adb server keeps open until it ends.
int track_devices(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const sockaddr_in address = zuv::testing::loopback_address(port);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  const std::string request = "0012host:track-devices";
  char okay[4] = {};
  if (::write(fd, request.data(), request.size()) != static_cast<ssize_t>(request.size()) ||
      ::read(fd, okay, sizeof okay) != sizeof okay || std::string(okay, 4) != "OKAY") {
    ::close(fd);
    return -1;
  }
  return fd;
}

// True once the server closed `fd` within the bound.
bool closed_within(int fd, int timeout_ms) {
  char buffer[256];
  while (readable_within(fd, timeout_ms)) {
    if (::read(fd, buffer, sizeof buffer) <= 0) return true;
  }
  return false;
}

TEST(StandInOwner, DevicesAndTheAdbServerEndOnceTheOwnerIsKilled) {
  zuv::testing::TempDir temp;
  const int adb_port = zuv::testing::free_tcp_port();
  const zuv::testing::ScopedEnv server("ANDROID_ADB_SERVER_PORT", std::to_string(adb_port));
  const zuv::testing::ScopedEnv tmpdir("TMPDIR", temp.path().string());
  const LdFolder ld(temp.path() / "LDPlayer");
  std::optional<long> device;
  int tracker = -1;
  {
    OwnerProcess owner(temp.path());
    ASSERT_TRUE(owner.ready());
    device = ld.running_pid(0);
    tracker = track_devices(adb_port);
    owner.kill();
  }
  const bool device_ended = device && ends_within(*device, kBoundMs);
  const bool server_ended = tracker >= 0 && closed_within(tracker, kBoundMs);
  // Whatever failed is still stopped, so that nothing outlives this test.
  std::string ignored;
  run_program({(ld.folder() / "ldconsole.exe").string(), "quitall"}, &ignored);
  run_program({(ld.folder() / "adb.exe").string(), "kill-server"}, &ignored);
  if (tracker >= 0) ::close(tracker);

  ASSERT_TRUE(device.has_value());
  ASSERT_GE(tracker, 0);
  EXPECT_TRUE(device_ended);
  EXPECT_TRUE(server_ended);
}

// An owner that is gone, also one whose pid now names another process.
TEST(StandInOwner, ADeviceOfAGoneOwnerEndsAtOnce) {
  const Owner self = *running_process(::getpid());
  long reaped = 0;
  {
    const pid_t child = ::fork();
    if (child == 0) ::_exit(0);
    ::waitpid(child, nullptr, 0);
    reaped = child;
  }
  const struct {
    const char* what;
    Owner owner;
  } cases[] = {
      {"a reaped process", Owner{reaped, self.start_time}},
      {"a reused pid", Owner{self.pid, self.start_time + 1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    zuv::testing::TempDir temp;
    std::optional<long> pid;
    for (int port = 5555; port <= 5585 && !pid; port += 2) {
      if (run_program({SIM_DEVICE, "--state", temp.path().string(), "--port", std::to_string(port),
                       "--owner", owner_text(c.owner)},
                      nullptr, temp.path() / "launch.log") != 0) {
        continue;
      }
      pid = 0;
      // Gone already when it removed its pid file.
      std::ifstream(temp.path() / "pid") >> *pid;
    }
    ASSERT_TRUE(pid.has_value()) << "no free emulator port";
    const bool ended = *pid == 0 || ends_within(*pid, kBoundMs);
    if (!ended) terminate_process(*pid, 5.0);
    EXPECT_TRUE(ended);
  }
}

// A careless launcher's descriptors reach the device through the console.
TEST_F(SimLdPlayerTest, ALaunchedDeviceHoldsNoLockOrPipeOfItsLauncher) {
  const fs::path lock_file = root_ / "launcher.lock";
  const int locked = ::open(lock_file.c_str(), O_RDWR | O_CREAT, 0600);
  struct flock whole {};
  whole.l_type = F_WRLCK;
  whole.l_whence = SEEK_SET;
  ASSERT_EQ(::fcntl(locked, F_OFD_SETLK, &whole), 0);
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);

  const Outcome launched = console({"launch", "--index", "0"});
  ::close(locked);
  ::close(pipe_fds[1]);
  const int again = ::open(lock_file.c_str(), O_RDWR | O_CLOEXEC);
  const bool lock_free = ::fcntl(again, F_OFD_SETLK, &whole) == 0;
  ::close(again);
  // The console has exited: only the device could still hold the pipe's write end.
  pollfd hang_up{pipe_fds[0], POLLIN, 0};
  const bool pipe_closed = ::poll(&hang_up, 1, 0) == 1;
  ::close(pipe_fds[0]);

  ASSERT_EQ(launched.status, 0) << launched.output;
  EXPECT_TRUE(lock_free);
  EXPECT_TRUE(pipe_closed);
}

}  // namespace
}  // namespace zuv::sim::testing
