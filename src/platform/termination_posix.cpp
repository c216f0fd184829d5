#include <pthread.h>
#include <signal.h>
#include <time.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdint>

#include "core/exceptions.hpp"
#include "platform/process_groups_posix.hpp"
#include "platform/termination.hpp"

namespace zuv::platform {
namespace {

// A signal handler may only touch lock-free atomics: these are the whole state.
std::atomic<bool> g_requested{false};
std::atomic<int> g_signal{0};
std::atomic<bool> g_installed{false};
std::atomic<TerminationRequests::Hook> g_hook{nullptr};
std::atomic<void*> g_context{nullptr};
static_assert(std::atomic<bool>::is_always_lock_free);
static_assert(std::atomic<int>::is_always_lock_free);
static_assert(std::atomic<TerminationRequests::Hook>::is_always_lock_free);
static_assert(std::atomic<void*>::is_always_lock_free);
static_assert(std::atomic<std::int64_t>::is_always_lock_free);

// The terminal's hang-up is a request as Ctrl+C is: closing the terminal of a
// program whose commands lead groups of their own would otherwise leave them running.
// SIGQUIT and SIGTSTP are taken only when the terminal keys pass to the commands.
constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGTSTP};
constexpr std::size_t kSignalCount = std::size(kSignals);
constexpr std::size_t kAlwaysTaken = 3;
struct sigaction g_previous[kSignalCount];
// A signal the caller ignored (nohup, a shell's background job) is left alone: the
// caller asked for the program to outlive it, and the programs it starts inherit that.
bool g_taken[kSignalCount];
struct sigaction g_stop_action;

// The time stood stopped, for run_time_seconds(). Written only by the stop handler,
// which runs once at a time (g_stop_state), in steps that readers retry across: an odd
// count means a step is under way. Each step reads the clock inside it, so that no
// reader can have read a later time before the step began.
std::atomic<unsigned> g_stop_steps{0};
std::atomic<std::int64_t> g_stopped_ns{0};
std::atomic<std::int64_t> g_stop_began_ns{0};  // 0 unless a stop is under way

// Where the stop handler stands. The signal mask is per thread: while it runs on one
// thread with SIGTSTP held back, another thread may take the next SIGTSTP.
enum StopState : int {
  kNoStop,
  kStopping,    // until the continue: a SIGTSTP now is part of this stop
  kContinuing,  // continued, continuing the commands: a SIGTSTP now is a new stop
  kStopAgain,   // as kContinuing, and a new stop was asked for
};
std::atomic<int> g_stop_state{kNoStop};

std::int64_t monotonic_ns() noexcept {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

extern "C" void on_termination_signal(int signal_number) {
  g_signal.store(signal_number);
  g_requested.store(true);
  if (const TerminationRequests::Hook hook = g_hook.load()) hook(g_context.load());
}

// Whether this SIGTSTP is the handler's to take: false when another thread's handler
// is under way, which then takes it as part of its stop or as the next one.
bool take_stop() noexcept {
  int state = g_stop_state.load();
  for (;;) {
    if (state == kNoStop) {
      if (g_stop_state.compare_exchange_weak(state, kStopping)) return true;
    } else if (state == kContinuing) {
      if (g_stop_state.compare_exchange_weak(state, kStopAgain)) return false;
    } else {
      return false;
    }
  }
}

// Stops this process by the default action (so its shell sees a stop by SIGTSTP);
// returns once continued. SIGTSTP is held back on this thread meanwhile but for the
// stop itself. Raised before the default action stands: a SIGTSTP that another thread
// takes by the default action then stops the process, and the continue discards the
// one raised here, so that one Ctrl+Z never makes two stops.
void stop_this_process() noexcept {
  raise(SIGTSTP);  // held back until unblocked: the handler blocks it
  struct sigaction default_action = {};
  default_action.sa_handler = SIG_DFL;
  sigemptyset(&default_action.sa_mask);
  sigaction(SIGTSTP, &default_action, nullptr);
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTSTP);
  pthread_sigmask(SIG_UNBLOCK, &stop, nullptr);
  // Here after the continue.
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);
  g_stop_state.store(kContinuing);
  sigaction(SIGTSTP, &g_stop_action, nullptr);
}

// Job control for commands out of the terminal's reach: stop them, stop this process,
// and once continued continue them. A stop asked for while they are being continued
// follows at once. In an orphaned process group the system discards the stop, and
// the commands go on at once.
extern "C" void on_stop_signal(int) {
  const int saved_errno = errno;
  if (!take_stop()) {
    errno = saved_errno;
    return;
  }
  for (;;) {
    g_stop_steps.fetch_add(1);
    const std::int64_t began = monotonic_ns();
    g_stop_began_ns.store(began);
    g_stop_steps.fetch_add(1);
    signal_child_groups(SIGSTOP);
    stop_this_process();
    g_stop_steps.fetch_add(1);
    g_stopped_ns.fetch_add(monotonic_ns() - began);
    g_stop_began_ns.store(0);
    g_stop_steps.fetch_add(1);
    signal_child_groups(SIGCONT);
    int continuing = kContinuing;
    if (g_stop_state.compare_exchange_strong(continuing, kNoStop)) break;
    g_stop_state.store(kStopping);  // it was kStopAgain
  }
  errno = saved_errno;
}

void restore(std::size_t count) noexcept {
  while (count > 0) {
    --count;
    if (g_taken[count]) sigaction(kSignals[count], &g_previous[count], nullptr);
  }
}

}  // namespace

TerminationRequests::TerminationRequests(Hook on_request, void* context, TerminalKeys keys) {
  if (g_installed.exchange(true)) {
    throw RuntimeError("termination requests are already being watched");
  }
  g_requested.store(false);
  g_signal.store(0);
  g_context.store(context);
  g_hook.store(on_request);
  struct sigaction action = {};
  action.sa_handler = on_termination_signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  g_stop_action = {};
  g_stop_action.sa_handler = on_stop_signal;
  sigemptyset(&g_stop_action.sa_mask);
  g_stop_action.sa_flags = SA_RESTART;
  const std::size_t count = keys == TerminalKeys::kPassedToCommands ? kSignalCount : kAlwaysTaken;
  for (std::size_t i = 0; i < kSignalCount; ++i)
    g_taken[i] = false;
  for (std::size_t i = 0; i < count; ++i) {
    // Read before taking over: an ignored signal must never see the handler, not
    // even for the moment between installing it and putting the old one back.
    int rc = sigaction(kSignals[i], nullptr, &g_previous[i]);
    if (rc == 0 && g_previous[i].sa_handler != SIG_IGN) {
      rc = sigaction(kSignals[i], kSignals[i] == SIGTSTP ? &g_stop_action : &action, nullptr);
      g_taken[i] = rc == 0;
    }
    if (rc != 0) {
      const int error = errno;
      restore(i);
      g_hook.store(nullptr);
      g_installed.store(false);
      throw OSError(error);
    }
  }
}

TerminationRequests::~TerminationRequests() {
  restore(kSignalCount);
  g_hook.store(nullptr);
  g_context.store(nullptr);
  g_installed.store(false);
}

bool TerminationRequests::take() noexcept {
  return g_requested.exchange(false);
}

bool TerminationRequests::pending() const noexcept {
  return g_requested.load();
}

int TerminationRequests::exit_status() const noexcept {
  const int signal_number = g_signal.load();
  return signal_number == 0 ? 1 : 128 + signal_number;
}

double run_time_seconds() noexcept {
  for (;;) {
    const unsigned steps = g_stop_steps.load();
    if (steps % 2 != 0) continue;
    const std::int64_t began = g_stop_began_ns.load();
    const std::int64_t stopped = g_stopped_ns.load();
    // Stood still from the stop's start: the commands stop at that moment too.
    const std::int64_t now = began != 0 ? began : monotonic_ns();
    if (g_stop_steps.load() == steps) return static_cast<double>(now - stopped) * 1e-9;
  }
}

}  // namespace zuv::platform
