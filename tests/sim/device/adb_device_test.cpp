// The device stand-in against Debian's real adb, on a private adb server port.
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <list>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "../../support/test_env.hpp"
#include "device_state.hpp"
#include "owner.hpp"
#include "support/loopback.hpp"
#include "support/test_env.hpp"

// Drives a simulated Android device from outside, through the `adb` program found on the PATH, and
// checks what a client of adb would see. Each test gets its own temporary directory, adb server
// and device process. The fixture starts the device, takes its pid from the state directory, then
// starts the server and waits until the device is listed. Tests send commands through
// `on_device()` and change the running device through `configure()`, which writes to that same
// state directory. Teardown stops the server first and the device after it.
extern char** environ;

namespace zuv::sim {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

struct Outcome {
  // Stays -1 when the program could not start or was ended by a signal, so a check for "not 0"
  // passes in those cases too, while a check for an exact code does not.
  int status = -1;
  std::string out;
  std::string err;
};

// Runs a program with an optional standard input; kills it after 30 s.
Outcome run(const std::vector<std::string>& argv, const std::string& input = {}) {
  int in_pipe[2], out_pipe[2], err_pipe[2];
  // Close-on-exec leaves the child only the copies made on descriptors 0, 1 and 2. If it also
  // inherited the write end of its own standard input, it would never see the end of that input.
  EXPECT_EQ(::pipe2(in_pipe, O_CLOEXEC), 0);
  EXPECT_EQ(::pipe2(out_pipe, O_CLOEXEC), 0);
  EXPECT_EQ(::pipe2(err_pipe, O_CLOEXEC), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in_pipe[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
  std::vector<char*> args;
  // The pointers borrow the strings of `argv`, which outlive the spawn.
  for (const auto& arg : argv)
    args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  // Searches the PATH for a name without a slash, such as "adb", and returns the error number
  // instead of setting errno. `environ` is read at the time of the call, so variables the fixture
  // has set by then reach the child.
  const int spawned = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  // With the spawn done, the parent gives up its copies of the child's ends. An output pipe only
  // reads as ended once no write end is open, so a copy kept here would hold the loop below until
  // its deadline.
  posix_spawn_file_actions_destroy(&actions);
  ::close(in_pipe[0]);
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  Outcome result;
  if (spawned != 0) {
    ::close(in_pipe[1]);
    ::close(out_pipe[0]);
    ::close(err_pipe[0]);
    ADD_FAILURE() << "cannot start " << argv[0];
    return result;
  }
  (void)!::write(in_pipe[1], input.data(), input.size());
  ::close(in_pipe[1]);
  const auto deadline = Clock::now() + std::chrono::seconds(30);
  pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
  // Uses the same index as `fds`: 0 is standard output, 1 is standard error. Draining both in one
  // loop keeps the child from blocking on a full pipe while the other one is being read.
  std::string* sinks[2] = {&result.out, &result.err};
  int open_count = 2;
  // Ends when both pipes are closed, not when the program exits. A process it leaves behind with
  // these pipes still open keeps the loop going until the deadline.
  while (open_count > 0 && Clock::now() < deadline) {
    // The 100 ms limit brings a silent child back to the deadline check.
    if (::poll(fds, 2, 100) <= 0) continue;
    for (int i = 0; i < 2; ++i) {
      // Any event counts, not only POLLIN: a closed pipe may report just POLLHUP, and the read
      // then returns 0 and retires it.
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buffer[65536];
      const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        sinks[i]->append(buffer, static_cast<std::size_t>(n));
      } else {
        ::close(fds[i].fd);
        // poll() skips negative descriptors, so a finished pipe no longer wakes the loop, and the
        // cleanup below does not close it twice.
        fds[i].fd = -1;
        --open_count;
      }
    }
  }
  // An open pipe here means that the deadline passed. If the program has already exited, it is not
  // reaped yet, so the pid is still its own and its real exit status survives the signal.
  if (open_count > 0) ::kill(pid, SIGKILL);
  for (auto& entry : fds) {
    if (entry.fd >= 0) ::close(entry.fd);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

using zuv::testing::free_tcp_port;

// Holds one device and one adb server per test. The environment has to be in place before the
// first adb call, since both the client and the server it starts take their port from it.
class AdbDeviceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(dir_ / "home");
    fs::create_directories(dir_ / "tmp");
    // The adb server keeps its key under HOME and its log under TMPDIR.
    env_.emplace_back("HOME", (dir_ / "home").string());
    env_.emplace_back("TMPDIR", (dir_ / "tmp").string());
    // A port of its own keeps the test away from a server already running on the machine, which
    // `kill-server` in the teardown would otherwise stop.
    env_.emplace_back("ANDROID_ADB_SERVER_PORT", std::to_string(free_tcp_port()));
    // Tests name the device themselves with -s or -t, so a serial from the caller's environment
    // must not take part.
    env_.emplace_back("ANDROID_SERIAL", std::nullopt);

    // Other programs may hold some emulator ports: take the first free one.
    for (int port = 5555; port <= 5585 && pid_ == 0; port += 2) {
      // Owned by this test, so that the device ends with it also when it dies.
      const Outcome started =
          run({SIM_DEVICE_PROGRAM, "--state", state_dir().string(), "--port", std::to_string(port),
               "--owner", owner_text(*running_process(::getpid()))});
      // A port that cannot be used shows as a failed start, and the loop goes on with the next odd
      // port.
      if (started.status != 0) continue;
      port_ = port;
      // The program started above has already ended when run() returns, so the process to signal
      // later is the one named in this file. If no number can be read, `pid_` stays 0 and the next
      // port is tried.
      std::ifstream(state_dir() / "pid") >> pid_;
    }
    ASSERT_NE(pid_, 0) << "no free emulator port";
    // adb names an emulator after its console port, one below its adb port: 5555 gives
    // "emulator-5554".
    serial_ = "emulator-" + std::to_string(port_ - 1);
    ASSERT_EQ(adb({"start-server"}).status, 0);
    // The server finds the device some time after it starts, so being listed is waited for, not
    // assumed.
    ASSERT_TRUE(wait_for_state("device")) << adb({"devices"}).out;
  }

  void TearDown() override {
    adb({"kill-server"});
    // Teardown also runs after a fatal failure in SetUp, when there may be no device. Signalling
    // pid 0 would hit the test's own process group.
    if (pid_ != 0) {
      ::kill(pid_, SIGTERM);
      const auto deadline = Clock::now() + std::chrono::seconds(5);
      // The device is not a child of the test and cannot be waited for by pid, so its pid file
      // going away stands for its end. After five seconds with the file still there, it is killed.
      while (fs::exists(state_dir() / "pid") && Clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
      if (fs::exists(state_dir() / "pid")) ::kill(pid_, SIGKILL);
    }
  }

  fs::path state_dir() const { return dir_ / "device"; }

  Outcome adb(std::vector<std::string> args, const std::string& input = {}) {
    args.insert(args.begin(), "adb");
    return run(args, input);
  }
  Outcome on_device(std::vector<std::string> args, const std::string& input = {}) {
    // adb takes -s only before the subcommand: {"shell", "ls"} becomes "adb -s emulator-5554 shell
    // ls".
    args.insert(args.begin(), {"-s", serial_});
    return adb(std::move(args), input);
  }

  // The state adb lists for the device, or no value when it is not listed.
  std::optional<std::string> listed_state() {
    std::istringstream lines(adb({"devices"}).out);
    std::string serial, state;
    for (std::string line; std::getline(lines, line);) {
      std::istringstream words(line);
      // The heading "List of devices attached" also splits into two words, but "List" is not the
      // serial, so it drops out without special handling.
      if (words >> serial >> state && serial == serial_) return state;
    }
    return std::nullopt;
  }

  bool wait_for_state(const std::optional<std::string>& expected) {
    const auto deadline = Clock::now() + std::chrono::seconds(15);
    while (Clock::now() < deadline) {
      // Compares optionals, so an expected `std::nullopt` matches only when the device is not
      // listed at all.
      if (listed_state() == expected) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }

  // Writes through the state directory without telling the device. A test that depends on adb's
  // view of the change has to follow this with wait_for_state().
  void configure(const Json& patch) {
    DeviceState(state_dir()).update_config([&](Json& config) { config.update(patch); });
  }

  testing::TempDir temp_;
  // Refers into `temp_`, which must therefore be declared before it.
  const fs::path& dir_ = temp_.path();
  // A list builds each entry in place and never moves it. Declared after `temp_`, the entries are
  // destroyed before the directory that HOME and TMPDIR name.
  std::list<testing::ScopedEnv> env_;
  int port_ = 0;
  pid_t pid_ = 0;
  std::string serial_;
};

TEST_F(AdbDeviceTest, IsListedAsAnEmulatorWithItsTransport) {
  std::istringstream lines(adb({"devices", "-l"}).out);
  std::vector<std::string> words;
  for (std::string line; std::getline(lines, line);) {
    // The space ends the serial, so a longer one with the same beginning does not match.
    if (!line.starts_with(serial_ + " ")) continue;
    std::istringstream split(line);
    for (std::string word; split >> word;)
      words.push_back(word);
  }
  ASSERT_EQ(words.size(), 6u);
  EXPECT_EQ(words[1], "device");
  EXPECT_EQ(words[2], "product:SM-G9880");
  // adb prints characters other than letters and digits as underscores in this listing, while
  // getprop below gives the name with its hyphen.
  EXPECT_EQ(words[3], "model:SM_G9880");
  EXPECT_EQ(words[4], "device:star2qltechn");
  // The prefix is 13 characters long, which is what substr(13) cuts off to leave the bare number.
  ASSERT_TRUE(words[5].starts_with("transport_id:"));
  // The transport id selects the same device.
  const Outcome pinned = adb({"-t", words[5].substr(13), "shell", "getprop", "ro.product.model"});
  EXPECT_EQ(pinned.out, "SM-G9880\n");
}

TEST_F(AdbDeviceTest, ShellReturnsOutputAndExitStatus) {
  struct Case {
    std::vector<std::string> args;
    std::string input;
    std::string out;
    std::string err;
    int status;
  };
  // Output and error text are compared apart, so they must arrive as separate streams. In the `su`
  // case 2>&1 moves the refusal to the output and `|| true` turns its status into 0. A bare
  // `shell` takes its script from standard input and ends with the status of the last command,
  // here 1 from `false`.
  const std::vector<Case> cases = {
      {{"shell", "echo", "hello"}, "", "hello\n", "", 0},
      {{"shell", "getprop", "sys.boot_completed"}, "", "1\n", "", 0},
      {{"shell", "su -c 'id -u' 2>&1 || true"}, "", "Permission denied\n", "", 0},
      {{"shell", "exit 42"}, "", "", "", 42},
      {{"shell", "nosuch"}, "", "", "/system/bin/sh: nosuch: not found\n", 127},
      {{"shell", "cat", "/data/local/tmp/none"},
       "",
       "",
       "cat: /data/local/tmp/none: No such file or directory\n",
       1},
      {{"shell"}, "echo one\nfalse\n", "one\n", "", 1},
      {{"exec-out", "echo", "raw"}, "", "raw\n", "", 0},
  };
  for (const auto& c : cases) {
    const Outcome result = on_device(c.args, c.input);
    EXPECT_EQ(result.out, c.out) << c.args.back();
    EXPECT_EQ(result.err, c.err) << c.args.back();
    EXPECT_EQ(result.status, c.status) << c.args.back();
  }
}

TEST_F(AdbDeviceTest, PushedFileIsPulledBackUnchanged) {
  // Every byte value, and more than one sync data block.
  std::string content;
  // The fixed seed gives the same bytes on every run, so a failure can be repeated.
  std::mt19937 random(7);
  for (int i = 0; i < 200000; ++i)
    content.push_back(static_cast<char>(i < 256 ? i : random()));
  { std::ofstream(dir_ / "local.bin", std::ios::binary) << content; }

  const std::string remote = "/data/local/tmp/probe.bin";
  ASSERT_EQ(on_device({"push", (dir_ / "local.bin").string(), remote}).status, 0);
  EXPECT_EQ(on_device({"shell", "ls", "/data/local/tmp"}).out, "probe.bin\n");
  ASSERT_EQ(on_device({"pull", remote, (dir_ / "back.bin").string()}).status, 0);
  std::ifstream back(dir_ / "back.bin", std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(back), {}), content);

  const Outcome missing = on_device({"pull", "/data/local/tmp/none", (dir_ / "x").string()});
  EXPECT_NE(missing.status, 0);
  EXPECT_NE(on_device({"push", (dir_ / "local.bin").string(), "/system/probe.bin"}).status, 0);
}

TEST_F(AdbDeviceTest, ScreenshotIsAPngOfTheScreenSize) {
  auto capture_size = [&] {
    const std::string png = on_device({"exec-out", "screencap", "-p"}).out;
    // Eight bytes of signature, the header length 13 and the chunk type. The explicit 16 is needed
    // because the literal contains zero bytes.
    EXPECT_EQ(png.substr(0, 16), std::string("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR", 16));
    auto be32 = [&](std::size_t at) {
      std::uint32_t value = 0;
      for (std::size_t i = 0; i < 4; ++i)
        value = (value << 8) | static_cast<unsigned char>(png[at + i]);
      return value;
    };
    // The height ends at byte 23, so a shorter answer gives 0x0 and fails the comparison instead
    // of being read past its end.
    return png.size() < 24 ? std::pair<std::uint32_t, std::uint32_t>{}
                           : std::pair{be32(16), be32(20)};
  };
  EXPECT_EQ(capture_size(), (std::pair<std::uint32_t, std::uint32_t>{720, 1280}));
  // The override decides the size of the image, while `wm size` still reports both.
  configure({{"physical_size", {1080, 1920}}, {"override_size", {540, 960}}});
  EXPECT_EQ(capture_size(), (std::pair<std::uint32_t, std::uint32_t>{540, 960}));
  EXPECT_EQ(on_device({"shell", "wm", "size"}).out,
            "Physical size: 1080x1920\nOverride size: 540x960\n");
}

TEST_F(AdbDeviceTest, InputReachesTheInputLog) {
  EXPECT_EQ(on_device({"shell", "input", "tap", "100", "200"}).status, 0);
  EXPECT_EQ(on_device({"shell", "input", "swipe", "1", "2", "3", "4", "300"}).status, 0);
  EXPECT_EQ(on_device({"shell", "input", "text", "42"}).status, 0);
  EXPECT_EQ(on_device({"shell", "input", "keyevent", "KEYCODE_BACK"}).status, 0);
  std::ifstream log(state_dir() / "input.log");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(log), {}),
            "tap 100 200\nswipe 1 2 3 4 300\ntext 42\nkeyevent KEYCODE_BACK\n");
}

TEST_F(AdbDeviceTest, GoesOfflineAndComesBack) {
  configure({{"faults", {{"offline", true}}}});
  ASSERT_TRUE(wait_for_state("offline"));
  // The transport is still listed, so adb itself refuses the command and says why on its error
  // stream.
  const Outcome refused = on_device({"shell", "echo", "x"});
  EXPECT_NE(refused.status, 0);
  EXPECT_NE(refused.err.find("offline"), std::string::npos) << refused.err;

  configure({{"faults", {{"offline", false}}}});
  ASSERT_TRUE(wait_for_state("device"));
  EXPECT_EQ(on_device({"shell", "echo", "x"}).out, "x\n");
}

// Whether a TCP connection to the device's port is refused within two seconds.
bool refuses_connections(int port) {
  const auto deadline = Clock::now() + std::chrono::seconds(2);
  while (Clock::now() < deadline) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // errno is looked at only after a failed connect, and before close() can change it. An
    // accepted connection or another error leads to a new attempt, since the listener may go away
    // a little later than the listing.
    const bool refused =
        ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 &&
        errno == ECONNREFUSED;
    ::close(fd);
    if (refused) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

TEST_F(AdbDeviceTest, DroppedConnectionRemovesTheDeviceUntilCleared) {
  configure({{"faults", {{"drop_connection", true}}}});
  ASSERT_TRUE(wait_for_state(std::nullopt));
  EXPECT_NE(on_device({"shell", "echo", "x"}).status, 0);
  // The adb server keeps probing the emulator ports; a device that accepted and
  // then closed would show up in some listings. It must stay away in all.
  EXPECT_TRUE(refuses_connections(port_));
  int listed = 0;
  // Forty samples with 50 ms pauses cover at least two seconds, so a device that returns briefly
  // between two listings is likely to be caught.
  for (int sample = 0; sample < 40; ++sample) {
    if (listed_state()) ++listed;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_EQ(listed, 0);
  configure({{"faults", {{"drop_connection", false}}}});
  ASSERT_TRUE(wait_for_state("device"));
  EXPECT_EQ(on_device({"shell", "echo", "x"}).out, "x\n");
}

}  // namespace
}  // namespace zuv::sim
