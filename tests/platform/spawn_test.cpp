#include "platform/spawn.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "core/exceptions.hpp"

namespace zuv::platform::spawn_test {
namespace {

using Starter = int (*)(const SpawnRequest&);

// Runs `args` through `starter` with standard output on a pipe and the null device
// as standard input and error. Gives the output and the exit status, or the text
// of the OSError the start raised.
std::string run_with(Starter starter, const std::vector<std::string>& args) {
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return "pipe failed";
  const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  std::vector<char*> argv;
  for (const auto& arg : args)
    argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  SpawnRequest request;
  request.program = args[0].c_str();
  request.search_path = args[0].find('/') == std::string::npos;
  request.argv = argv.data();
  request.stdin_fd = null;
  request.stdout_fd = out[1];
  request.stderr_fd = null;
  int pid = -1;
  std::string result;
  try {
    pid = starter(request);
  } catch (const OSError& e) {
    result = e.what();
  }
  ::close(out[1]);
  ::close(null);
  char chunk[4096];
  for (ssize_t n; (n = ::read(out[0], chunk, sizeof chunk)) > 0;)
    result.append(chunk, static_cast<std::size_t>(n));
  ::close(out[0]);
  if (pid > 0) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    result += "|exit " + std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : -1);
  }
  return result;
}

// Only the signal lines of /proc/<pid>/status text; the rest names the process.
// The C library's own two signals (32 and 33) are left out of SigIgn: its
// posix_spawn leaves them ignored in the program, the faster start at their default
// as a shell's fork and exec does.
std::string signal_lines(const std::string& status) {
  std::istringstream lines(status);
  std::string kept;
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with("SigIgn:\t")) {
      const std::uint64_t ignored = std::stoull(line.substr(8), nullptr, 16);
      kept += "SigIgn: " + std::to_string(ignored & ~std::uint64_t{0x180000000}) + "\n";
    } else if (line.starts_with("SigBlk") || line.starts_with("SigCgt")) {
      kept += line + "\n";
    }
  }
  return kept;
}

void note_signal(int) {}

TEST(SpawnProcess, FastAndPortableStartsAgree) {
  // The caller ignores a broken pipe, SIGUSR2 and SIGTTOU, handles SIGUSR1, INT and
  // TSTP, and blocks SIGTERM: the child must see none of it but the ignored SIGUSR2
  // and SIGTTOU.
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  struct sigaction handle {};
  handle.sa_handler = note_signal;
  struct sigaction old_pipe {
  }, old_usr1{}, old_usr2{}, old_int{}, old_tstp{}, old_ttou{};
  ASSERT_EQ(::sigaction(SIGPIPE, &ignore, &old_pipe), 0);
  ASSERT_EQ(::sigaction(SIGUSR2, &ignore, &old_usr2), 0);
  ASSERT_EQ(::sigaction(SIGTTOU, &ignore, &old_ttou), 0);
  ASSERT_EQ(::sigaction(SIGUSR1, &handle, &old_usr1), 0);
  ASSERT_EQ(::sigaction(SIGINT, &handle, &old_int), 0);
  ASSERT_EQ(::sigaction(SIGTSTP, &handle, &old_tstp), 0);
  sigset_t term, old_mask;
  sigemptyset(&term);
  sigaddset(&term, SIGTERM);
  ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &term, &old_mask), 0);

  const std::vector<std::vector<std::string>> commands = {
      {"cat", "/proc/self/status"},
      {"ls", "/proc/self/fd"},
      {"echo", "two words", ""},
      {"sh", "-c", "exit 7"},
      {"zuv-no-such-program"},
      {"/nonexistent/dir/prog"},
      {"/dev/null"},
      {"/"},
      {""},
      // Leads a process group of its own, in our session (fields 5 and 6 of its stat).
      {"sh", "-c", "set -- $(cut -d' ' -f5,6 /proc/$$/stat) \"$1\"; [ \"$1\" = $$ ] && echo $2 $3",
       "sh", std::to_string(::getsid(0))},
  };
  std::vector<std::string> fast;
  std::vector<std::string> portable;
  for (const auto& command : commands) {
    fast.push_back(run_with(spawn_process, command));
    portable.push_back(run_with(spawn_process_portable, command));
  }
  ::pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
  ::sigaction(SIGPIPE, &old_pipe, nullptr);
  ::sigaction(SIGUSR2, &old_usr2, nullptr);
  ::sigaction(SIGUSR1, &old_usr1, nullptr);
  ::sigaction(SIGINT, &old_int, nullptr);
  ::sigaction(SIGTSTP, &old_tstp, nullptr);
  ::sigaction(SIGTTOU, &old_ttou, nullptr);

  fast[0] = signal_lines(fast[0]);
  portable[0] = signal_lines(portable[0]);
  for (std::size_t i = 0; i < commands.size(); ++i)
    EXPECT_EQ(fast[i], portable[i]) << commands[i][0];
  // Only SIGUSR2 (bit 11) and SIGTTOU (bit 21) stay ignored.
  EXPECT_EQ(fast[0], "SigBlk:\t0000000000000000\nSigIgn: 2099200\nSigCgt:\t0000000000000000\n");
  EXPECT_EQ(fast[1], "0\n1\n2\n3\n|exit 0");
  EXPECT_EQ(fast[2], "two words \n|exit 0");
  EXPECT_EQ(fast[3], "|exit 7");
  EXPECT_EQ(fast[4], "[Errno 2] No such file or directory: 'zuv-no-such-program'");
  EXPECT_EQ(fast[7], "[Errno 13] Permission denied: '/'");
  const std::string session = std::to_string(::getsid(0));
  EXPECT_EQ(fast[9], session + " " + session + "\n|exit 0");
}

}  // namespace
}  // namespace zuv::platform::spawn_test
