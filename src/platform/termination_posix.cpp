#include "platform/termination.hpp"

#include <signal.h>

#include <atomic>
#include <cerrno>

#include "core/exceptions.hpp"

namespace zuv::platform {
namespace {

// A signal handler may only touch lock-free atomics: this flag is the whole state.
std::atomic<bool> g_requested{false};
std::atomic<bool> g_installed{false};
static_assert(std::atomic<bool>::is_always_lock_free);

struct sigaction g_previous_int;
struct sigaction g_previous_term;

extern "C" void on_termination_signal(int) {
  g_requested.store(true);
}

}  // namespace

TerminationRequests::TerminationRequests() {
  if (g_installed.exchange(true)) {
    throw RuntimeError("termination requests are already being watched");
  }
  g_requested.store(false);
  struct sigaction action = {};
  action.sa_handler = on_termination_signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  if (sigaction(SIGINT, &action, &g_previous_int) != 0) {
    const int error = errno;
    g_installed.store(false);
    throw OSError(error);
  }
  if (sigaction(SIGTERM, &action, &g_previous_term) != 0) {
    const int error = errno;
    sigaction(SIGINT, &g_previous_int, nullptr);
    g_installed.store(false);
    throw OSError(error);
  }
}

TerminationRequests::~TerminationRequests() {
  sigaction(SIGTERM, &g_previous_term, nullptr);
  sigaction(SIGINT, &g_previous_int, nullptr);
  g_installed.store(false);
}

bool TerminationRequests::take() noexcept {
  return g_requested.exchange(false);
}

bool TerminationRequests::pending() const noexcept {
  return g_requested.load();
}

}  // namespace zuv::platform
