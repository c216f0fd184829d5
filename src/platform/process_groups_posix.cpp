#include <pthread.h>
#include <sched.h>
#include <signal.h>

#include <atomic>
#include <new>

#include "platform/process_groups_posix.hpp"

namespace zuv::platform {
namespace {

// Lock-free, so that a signal handler may walk it: slots hold a pid or 0, and a full
// list grows by a block that is never freed (as many as ever ran at once).
struct GroupBlock {
  static constexpr int kSlots = 64;
  std::atomic<int> slots[kSlots] = {};
  std::atomic<GroupBlock*> next{nullptr};
};
static_assert(std::atomic<int>::is_always_lock_free);
static_assert(std::atomic<GroupBlock*>::is_always_lock_free);

GroupBlock g_groups;
// Walks under way: a record ends only once none that may have read it is left.
std::atomic<int> g_walkers{0};

bool take_slot(GroupBlock& block, int pid) noexcept {
  for (auto& slot : block.slots) {
    int empty = 0;
    if (slot.load() == 0 && slot.compare_exchange_strong(empty, pid)) return true;
  }
  return false;
}

}  // namespace

void note_child_group(int pid) noexcept {
  GroupBlock* block = &g_groups;
  for (;;) {
    if (take_slot(*block, pid)) return;
    GroupBlock* next = block->next.load();
    if (next == nullptr) {
      auto* grown = new (std::nothrow) GroupBlock;
      if (grown == nullptr) return;
      if (!block->next.compare_exchange_strong(next, grown)) {
        delete grown;  // another thread grew it first; `next` is its block
      } else {
        next = grown;
      }
    }
    block = next;
  }
}

void forget_child_group(int pid) noexcept {
  for (GroupBlock* block = &g_groups; block != nullptr; block = block->next.load()) {
    for (auto& slot : block->slots) {
      int expected = pid;
      if (slot.compare_exchange_strong(expected, 0)) {
        // A walk that read the pid before it went may still be about to use it.
        while (g_walkers.load() != 0)
          sched_yield();
        return;
      }
    }
  }
}

bool child_group_noted(int pid) noexcept {
  for (GroupBlock* block = &g_groups; block != nullptr; block = block->next.load()) {
    for (auto& slot : block->slots) {
      if (slot.load() == pid) return true;
    }
  }
  return false;
}

void signal_child_groups(int signal_number) noexcept {
  g_walkers.fetch_add(1);
  for (GroupBlock* block = &g_groups; block != nullptr; block = block->next.load()) {
    for (auto& slot : block->slots) {
      const int pid = slot.load();
      if (pid > 0 && ::kill(-pid, signal_number) != 0) ::kill(pid, signal_number);
    }
  }
  g_walkers.fetch_sub(1);
}

StopHeldBack::StopHeldBack() noexcept {
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTSTP);
  pthread_sigmask(SIG_BLOCK, &stop, &previous_);
}

StopHeldBack::~StopHeldBack() {
  pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
}

}  // namespace zuv::platform
