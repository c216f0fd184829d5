#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/exceptions.hpp"
#include "platform/spawn.hpp"

extern char** environ;

namespace zuv::platform {
namespace {

class SpawnSetup {
 public:
  SpawnSetup() {
    if (const int rc = posix_spawn_file_actions_init(&actions_); rc != 0) raise_os_error(rc);
    if (const int rc = posix_spawnattr_init(&attr_); rc != 0) {
      posix_spawn_file_actions_destroy(&actions_);
      raise_os_error(rc);
    }
  }
  ~SpawnSetup() {
    posix_spawnattr_destroy(&attr_);
    posix_spawn_file_actions_destroy(&actions_);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;

  static void check(int rc) {
    if (rc != 0) raise_os_error(rc);
  }

  posix_spawn_file_actions_t actions_;
  posix_spawnattr_t attr_;
};

// The portable way. This C library's posix_spawn queries and resets the handling of
// every signal in the child, about 120 system calls per start.
int spawn_with_posix_spawn(const SpawnRequest& request) {
  SpawnSetup setup;
  SpawnSetup::check(posix_spawn_file_actions_adddup2(&setup.actions_, request.stdin_fd, 0));
  SpawnSetup::check(posix_spawn_file_actions_adddup2(&setup.actions_, request.stdout_fd, 1));
  SpawnSetup::check(posix_spawn_file_actions_adddup2(&setup.actions_, request.stderr_fd, 2));
  // Descriptors other threads open without close-on-exec must not leak either.
  SpawnSetup::check(posix_spawn_file_actions_addclosefrom_np(&setup.actions_, 3));
  sigset_t empty;
  sigemptyset(&empty);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigaddset(&defaults, SIGXFSZ);
  SpawnSetup::check(posix_spawnattr_setsigmask(&setup.attr_, &empty));
  SpawnSetup::check(posix_spawnattr_setsigdefault(&setup.attr_, &defaults));
  SpawnSetup::check(posix_spawnattr_setpgroup(&setup.attr_, 0));  // a group of its own
  SpawnSetup::check(posix_spawnattr_setflags(
      &setup.attr_, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP));
  // posix_spawn reports a failed exec (program not found, not executable) as its
  // own result, so a program that never ran is told apart here.
  pid_t pid = -1;
  const int rc = request.search_path ? posix_spawnp(&pid, request.program, &setup.actions_,
                                                    &setup.attr_, request.argv, environ)
                                     : posix_spawn(&pid, request.program, &setup.actions_,
                                                   &setup.attr_, request.argv, environ);
  if (rc != 0) raise_os_error(rc, std::string(request.program));
  return pid;
}

#if defined(__linux__) && defined(__x86_64__)

// Linux on x86-64: a vfork-style clone3 that lets the kernel reset every handled
// signal to its default (CLONE_CLEAR_SIGHAND), so the child resets only the two
// signals a host program expects to die from: a handful of system calls instead of
// posix_spawn's scan of every signal. Any kernel that refuses it gets posix_spawn.

struct CloneArgs {  // struct clone_args, first version
  std::uint64_t flags = 0;
  std::uint64_t pidfd = 0;
  std::uint64_t child_tid = 0;
  std::uint64_t parent_tid = 0;
  std::uint64_t exit_signal = 0;
  std::uint64_t stack = 0;
  std::uint64_t stack_size = 0;
  std::uint64_t tls = 0;
};
constexpr std::uint64_t kCloneVm = 0x100;
constexpr std::uint64_t kCloneVfork = 0x4000;
constexpr std::uint64_t kCloneClearSighand = 0x100000000ULL;

struct KernelSigaction {  // the kernel's struct sigaction on x86-64
  void (*handler)(int);
  unsigned long flags;
  void (*restorer)();
  std::uint64_t mask;
};

// What the child does, prepared by the parent: the child shares the parent's
// memory and may neither allocate nor touch anything the parent is using.
struct ChildPlan {
  const char* const* paths = nullptr;  // tried in order, as execvp tries PATH
  std::size_t path_count = 0;
  char* const* argv = nullptr;
  char* const* envp = nullptr;
  int fds[3] = {-1, -1, -1};
  volatile int error = 0;  // the child's errno when it could not run the program
};

// The signals that stop a process unless it handles or ignores them, SIGSTOP aside.
constexpr int kStopSignals[] = {SIGTSTP, SIGTTIN, SIGTTOU};

// Child code runs before exec on a stack of its own, sharing the parent's memory:
// no instrumentation, no library calls, system calls made directly.
#define ZUV_CHILD_CODE __attribute__((no_sanitize("address", "undefined", "thread"), noinline))

inline __attribute__((always_inline)) long raw_syscall(long number, long a = 0, long b = 0,
                                                       long c = 0, long d = 0) {
  long result;
  asm volatile("mov %[d], %%r10\n\tsyscall"
               : "=a"(result)
               : "a"(number), "D"(a), "S"(b), "d"(c), [d] "r"(d)
               : "rcx", "r10", "r11", "memory");
  return result;
}

ZUV_CHILD_CODE int child_main(ChildPlan* plan) {
  for (int target = 0; target < 3; ++target) {
    const int fd = plan->fds[target];
    // A descriptor already in place only loses close-on-exec, as posix_spawn's dup2.
    const long rc =
        fd == target ? raw_syscall(SYS_fcntl, fd, F_SETFD, 0) : raw_syscall(SYS_dup2, fd, target);
    if (rc < 0) {
      plan->error = static_cast<int>(-rc);
      return 127;
    }
  }
  long rc = raw_syscall(SYS_close_range, 3, ~0U, 0);
  if (rc < 0) {
    plan->error = static_cast<int>(-rc);
    return 127;
  }
  // Its own process group, so that whatever it starts can be ended with it.
  rc = raw_syscall(SYS_setpgid, 0, 0);
  if (rc < 0) {
    plan->error = static_cast<int>(-rc);
    return 127;
  }
  const KernelSigaction default_handling = {};  // SIG_DFL, no flags
  raw_syscall(SYS_rt_sigaction, SIGPIPE, reinterpret_cast<long>(&default_handling), 0, 8);
  raw_syscall(SYS_rt_sigaction, SIGXFSZ, reinterpret_cast<long>(&default_handling), 0, 8);
  // A stop sent to our old group before the move (Ctrl+Z at the terminal) may be
  // pending here, held back by the parent thread's mask. Taken before the exec, it
  // would stop the child in a group nobody continues while the parent waits for the
  // exec. Ignoring a signal discards it; the parent got the same stop and stops this
  // child with itself once the child is recorded. An ignored one stays ignored.
  KernelSigaction ignore = {};
  ignore.handler = SIG_IGN;
  for (std::size_t i = 0; i < sizeof kStopSignals / sizeof kStopSignals[0]; ++i) {
    KernelSigaction previous = {};
    raw_syscall(SYS_rt_sigaction, kStopSignals[i], reinterpret_cast<long>(&ignore),
                reinterpret_cast<long>(&previous), 8);
    if (previous.handler != SIG_IGN) {
      raw_syscall(SYS_rt_sigaction, kStopSignals[i], reinterpret_cast<long>(&default_handling), 0,
                  8);
    }
  }
  const std::uint64_t no_signals = 0;
  raw_syscall(SYS_rt_sigprocmask, SIG_SETMASK, reinterpret_cast<long>(&no_signals), 0, 8);
  // The PATH search of execvp: a missing or unusable entry moves on to the next, a
  // refused one is remembered, anything else ends the search.
  int error = ENOENT;
  bool denied = false;
  for (std::size_t i = 0; i < plan->path_count; ++i) {
    rc = raw_syscall(SYS_execve, reinterpret_cast<long>(plan->paths[i]),
                     reinterpret_cast<long>(plan->argv), reinterpret_cast<long>(plan->envp));
    error = static_cast<int>(-rc);
    if (error == EACCES) {
      denied = true;
    } else if (error != ENOENT && error != ESTALE && error != ENOTDIR && error != ENODEV &&
               error != ETIMEDOUT) {
      plan->error = error;
      return 127;
    }
  }
  plan->error = denied ? EACCES : error;
  return 127;
}

// clone3 with the child running child_main(plan) on `stack` and exiting with its
// result; returns the child's pid or the negative errno. The parent resumes once
// the child has run exec or exited.
ZUV_CHILD_CODE long clone_child(CloneArgs* args, ChildPlan* plan) {
  long result;
  int (*entry)(ChildPlan*) = child_main;
  asm volatile(
      "syscall\n\t"
      "test %%rax, %%rax\n\t"
      "jnz 1f\n\t"
      // The child, on its new stack: the outermost frame, then the exit.
      "xor %%ebp, %%ebp\n\t"
      "mov %[plan], %%rdi\n\t"
      "call *%[entry]\n\t"
      "mov %%eax, %%edi\n\t"
      "mov %[exit], %%eax\n\t"
      "syscall\n\t"
      "ud2\n"
      "1:\n\t"
      : "=a"(result)
      : "a"(static_cast<long>(SYS_clone3)), "D"(args),
        "S"(sizeof(CloneArgs)), [entry] "r"(entry), [plan] "r"(plan), [exit] "i"(SYS_exit)
      : "rcx", "r11", "memory");
  return result;
}

constexpr std::size_t kChildStackBytes = std::size_t{64} * 1024;

// The calling thread's stack for its children: a vfork-style child runs while its
// parent thread waits, so one per thread serves every start.
unsigned char* child_stack() {
  thread_local const std::unique_ptr<unsigned char[]> stack =
      std::make_unique<unsigned char[]>(kChildStackBytes);
  return stack.get();
}

// 1 while clone3 works here, 0 before the first try, -1 once it was refused.
std::atomic<int> clone_usable{0};

// Candidate paths in PATH order for a bare program name, as execvp builds them.
std::vector<std::string> path_candidates(std::string_view name) {
  std::vector<std::string> paths;
  if (name.empty()) return paths;
  const char* path_env = ::getenv("PATH");
  const std::string_view search = path_env != nullptr ? path_env : "/bin:/usr/bin";
  std::size_t start = 0;
  while (true) {
    const std::size_t end = search.find(':', start);
    const std::string_view folder = search.substr(start, end - start);
    std::string candidate(folder);
    if (!candidate.empty()) candidate += '/';
    candidate += name;
    paths.push_back(std::move(candidate));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return paths;
}

// The child's pid, or -1 when clone3 is not available here.
int spawn_with_clone(const SpawnRequest& request) {
  std::vector<std::string> searched;
  std::vector<const char*> paths;
  if (request.search_path) {
    searched = path_candidates(request.program);
    for (const auto& path : searched)
      paths.push_back(path.c_str());
  } else {
    paths.push_back(request.program);
  }
  ChildPlan plan;
  plan.paths = paths.data();
  plan.path_count = paths.size();
  plan.argv = request.argv;
  plan.envp = environ;
  plan.fds[0] = request.stdin_fd;
  plan.fds[1] = request.stdout_fd;
  plan.fds[2] = request.stderr_fd;

  unsigned char* const stack = child_stack();
  CloneArgs args;
  args.flags = kCloneVm | kCloneVfork | kCloneClearSighand;
  args.exit_signal = SIGCHLD;
  args.stack = reinterpret_cast<std::uintptr_t>(stack);
  args.stack_size = kChildStackBytes & ~std::uint64_t{15};  // keeps the top 16-byte aligned
  const long pid = clone_child(&args, &plan);
  if (pid < 0) {
    const int error = static_cast<int>(-pid);
    if (error == ENOSYS || error == EINVAL || error == EPERM) return -1;
    raise_os_error(error);
  }
  if (plan.error != 0) {
    int status = 0;
    while (::waitpid(static_cast<pid_t>(pid), &status, 0) < 0 && errno == EINTR) {
    }
    raise_os_error(plan.error, std::string(request.program));
  }
  return static_cast<int>(pid);
}

// Whether this kernel closes descriptor ranges (the child needs it).
bool closes_ranges() {
  return ::syscall(SYS_close_range, ~0U, ~0U, 0) == 0;
}

#endif

}  // namespace

int spawn_process(const SpawnRequest& request) {
#if defined(__linux__) && defined(__x86_64__)
  int usable = clone_usable.load(std::memory_order_relaxed);
  if (usable == 0) {
    usable = closes_ranges() ? 1 : -1;
    clone_usable.store(usable, std::memory_order_relaxed);
  }
  if (usable > 0) {
    const int pid = spawn_with_clone(request);
    if (pid > 0) return pid;
    clone_usable.store(-1, std::memory_order_relaxed);
  }
#endif
  return spawn_with_posix_spawn(request);
}

int spawn_process_portable(const SpawnRequest& request) {
  return spawn_with_posix_spawn(request);
}

}  // namespace zuv::platform
