// Minimal device for console tests while no ADB-speaking device program is built: it listens on
// its port, keeps the state files a device keeps and closes every connection.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

// Global because a signal handler receives nothing but the signal number.
std::filesystem::path g_state;

void on_term(int) {
  std::filesystem::remove(g_state / "pid");
  _exit(0);
}

}  // namespace

int main(int argc, char** argv) {
  int port = 0;
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], "--state") == 0) g_state = argv[i + 1];
    if (std::strcmp(argv[i], "--port") == 0) port = std::atoi(argv[i + 1]);
  }
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int yes = 1;
  // Lets a relaunch bind the port while old connections on it are still in TIME_WAIT.
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Binding and listening come before the fork, so a taken port shows in the exit status and a
  // launch that returned 0 already accepts connections.
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd, 8) != 0) {
    return 1;
  }
  std::filesystem::create_directories(g_state);
  // An existing file is kept, so settings edited between runs survive a relaunch.
  if (!std::filesystem::exists(g_state / "config.json")) {
    std::ofstream(g_state / "config.json")
        << R"({"boot_completed": true, "rooted": false, "physical_size": [720, 1280],)"
        << R"( "running_packages": []})";
  }
  pid_t child = fork();
  if (child < 0) return 1;
  if (child > 0) {
    // The parent records the child's pid before it exits, so a launcher that waits for it finds
    // both files.
    std::ofstream(g_state / "pid") << child;
    std::ofstream(g_state / "port") << port;
    return 0;
  }
  setsid();
  // Replacing the standard streams releases the launcher's pipe, which would otherwise never reach
  // its end.
  int null = open("/dev/null", O_RDWR);
  for (int fd_out = 0; fd_out < 3; ++fd_out)
    dup2(null, fd_out);
  signal(SIGTERM, on_term);
  for (;;) {
    int c = accept(fd, nullptr, nullptr);
    if (c >= 0) close(c);
  }
}
