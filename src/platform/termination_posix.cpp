#include "platform/termination.hpp"

#include <signal.h>

#include <atomic>
#include <cerrno>
#include <cstddef>

#include "core/exceptions.hpp"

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

// The terminal's hang-up is a request as Ctrl+C is: closing the terminal of a
// program whose commands lead groups of their own would otherwise leave them running.
constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};
constexpr std::size_t kSignalCount = std::size(kSignals);
struct sigaction g_previous[kSignalCount];
// A signal the caller ignored (nohup, a shell's background job) is left alone: the
// caller asked for the program to outlive it, and the programs it starts inherit that.
bool g_taken[kSignalCount];

extern "C" void on_termination_signal(int signal_number) {
  g_signal.store(signal_number);
  g_requested.store(true);
  if (const TerminationRequests::Hook hook = g_hook.load()) hook(g_context.load());
}

void restore(std::size_t count) noexcept {
  while (count > 0) {
    --count;
    if (g_taken[count]) sigaction(kSignals[count], &g_previous[count], nullptr);
  }
}

}  // namespace

TerminationRequests::TerminationRequests(Hook on_request, void* context) {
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
  for (std::size_t i = 0; i < kSignalCount; ++i) {
    g_taken[i] = false;
    // Read before taking over: an ignored signal must never see the handler, not
    // even for the moment between installing it and putting the old one back.
    int rc = sigaction(kSignals[i], nullptr, &g_previous[i]);
    if (rc == 0 && g_previous[i].sa_handler != SIG_IGN) {
      rc = sigaction(kSignals[i], &action, nullptr);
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

}  // namespace zuv::platform
