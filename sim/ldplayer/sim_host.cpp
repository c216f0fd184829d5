#include "sim_host.hpp"

#include "free_port.hpp"
#include "owner.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <iconv.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace zuv::sim {
namespace {

std::string errno_text(const std::string& what) {
  return what + ": " + std::strerror(errno);
}

// Closes a descriptor when it goes out of scope.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() { reset(); }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

// Returns a connected descriptor that the caller must close, or -1 both when no socket could be
// made and when nothing accepts the connection.
int connect_loopback(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

int run_program(const std::vector<std::string>& argv, std::string* output,
                const std::optional<std::filesystem::path>& log_file) {
  if (argv.empty()) throw std::runtime_error("empty command line");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  int pipe_fds[2] = {-1, -1};
  if (output) {
    // Close-on-exec keeps the pipe's own descriptors out of the child; the copies made as 1 and 2
    // do not carry the flag and stay open there.
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0) throw std::runtime_error(errno_text("pipe"));
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 2);
  } else if (log_file) {
    posix_spawn_file_actions_addopen(&actions, 1, log_file->c_str(), O_WRONLY | O_CREAT | O_APPEND,
                                     0644);
    // The actions run in the order they were added, so descriptor 1 already is the log file when
    // it is copied to 2.
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
  }
  std::vector<char*> args;
  // These pointers borrow the strings of argv, which outlive the spawn.
  for (const auto& a : argv)
    args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  int rc = ::posix_spawn(&pid, argv[0].c_str(), &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  Fd read_end(pipe_fds[0]);
  Fd write_end(pipe_fds[1]);
  if (rc != 0) {
    // posix_spawn returns its error code instead of setting errno, which errno_text() reads.
    errno = rc;
    throw std::runtime_error(errno_text("cannot start " + argv[0]));
  }
  // While this process holds a write end, the read loop below would never see the end of the
  // output.
  write_end.reset();
  if (output) {
    char buffer[4096];
    // Drained before waiting, because a child that fills the pipe would block and never exit. The
    // loop ends when the last holder of the write end closes it, which may be a background process
    // that outlives the child.
    for (;;) {
      ssize_t n = ::read(read_end.get(), buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      output->append(buffer, static_cast<size_t>(n));
    }
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) throw std::runtime_error(errno_text("waitpid"));
  }
  // A child killed by SIGKILL (9) gives 137, as a shell would report it.
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return WEXITSTATUS(status);
}

bool process_alive(long pid, const std::string& argument) {
  if (pid <= 0) return false;
  std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
  if (!in) return false;
  std::string arg;
  // The kernel separates the arguments with NUL bytes, so each is compared whole. A zombie has an
  // empty command line and therefore counts as not alive.
  while (std::getline(in, arg, '\0')) {
    if (arg == argument) return true;
  }
  return false;
}

void terminate_process(long pid, double grace_seconds) {
  if (pid <= 0) return;
  // A failed signal, as for a process already gone, ends the matter without waiting.
  if (::kill(static_cast<pid_t>(pid), SIGTERM) != 0) return;
  if (ends_within(pid, static_cast<int>(grace_seconds * 1000))) return;
  ::kill(static_cast<pid_t>(pid), SIGKILL);
  ends_within(pid, 5'000);
}

std::filesystem::path self_executable() {
  return std::filesystem::canonical("/proc/self/exe");
}

bool port_listening(int port) {
  Fd fd(connect_loopback(port));
  return fd.get() >= 0;
}

int free_loopback_port() {
  return free_port_below_ephemeral_range();
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string encode_text(const std::string& utf8, const std::string& encoding) {
  iconv_t cd = ::iconv_open(encoding.c_str(), "UTF-8");
  if (cd == reinterpret_cast<iconv_t>(-1)) throw std::runtime_error("unknown encoding " + encoding);
  std::string in = utf8;
  // Four bytes for each input byte plus 16 to spare for a byte order mark: 5 ASCII letters get 36
  // bytes. Written as UTF-8 they leave 31 unused, which the resize below cuts off.
  std::string out(in.size() * 4 + 16, '\0');
  char* in_ptr = in.data();
  size_t in_left = in.size();
  char* out_ptr = out.data();
  size_t out_left = out.size();
  size_t rc = ::iconv(cd, &in_ptr, &in_left, &out_ptr, &out_left);
  ::iconv_close(cd);
  if (rc == static_cast<size_t>(-1))
    throw std::runtime_error("text cannot be written in " + encoding);
  out.resize(out.size() - out_left);
  return out;
}

std::optional<std::string> env_value(const char* name) {
  const char* value = std::getenv(name);
  if (!value || !*value) return std::nullopt;
  return std::string(value);
}

void sleep_ms(int milliseconds) {
  std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

}  // namespace zuv::sim
