#include "core/command_budget.hpp"

namespace zuv {
namespace {

constexpr double kCleanupSeconds = 1.0;
// The runner's grace for a command whose `on_stop` was called.
constexpr double kStopGraceBudgetSeconds = 20.0;

thread_local CommandLimits current_budget;

// The enclosing limits with `deadline` on `clock` added: the deadline with less
// time left stays. Deadlines on one clock compare directly, so that equal ones
// keep the enclosing block's.
CommandLimits narrowed(const CommandLimits& parent, double deadline, const Clock& clock) {
  CommandLimits block = parent;
  const bool earlier = !parent.deadline ||
                       (parent.clock == &clock ? deadline < *parent.deadline
                                               : deadline - clock.monotonic() <
                                                     *parent.deadline - parent.clock->monotonic());
  if (earlier) {
    block.deadline = deadline;
    block.clock = &clock;
  }
  return block;
}

// After Stop, a block runs without the control for at most `seconds` more (an
// earlier deadline in force stays); before it, the budget is unchanged.
CommandLimits after_stop(double seconds, const Clock& clock) {
  const CommandLimits parent = current_budget;
  if (parent.control == nullptr || !parent.control->stopped()) return parent;
  CommandLimits block = narrowed(parent, clock.monotonic() + seconds, clock);
  block.control = nullptr;
  return block;
}

}  // namespace

std::optional<double> CommandLimits::seconds_left() const noexcept {
  if (!deadline) return std::nullopt;
  return *deadline - clock->monotonic();
}

CommandLimits command_limits() noexcept {
  return current_budget;
}

BudgetGuard::BudgetGuard(const CommandLimits& limits) noexcept : saved_(current_budget) {
  current_budget = limits;
}

BudgetGuard::~BudgetGuard() {
  current_budget = saved_;
}

BudgetGuard command_budget(std::optional<double> deadline, RunControl* control,
                           const Clock& clock) noexcept {
  const CommandLimits parent = current_budget;
  CommandLimits block = deadline ? narrowed(parent, *deadline, clock) : parent;
  block.control = control != nullptr ? control : parent.control;
  return BudgetGuard(block);
}

BudgetGuard cleanup_budget(const Clock& clock) noexcept {
  return BudgetGuard(after_stop(kCleanupSeconds, clock));
}

BudgetGuard stop_grace_budget(const Clock& clock) noexcept {
  return BudgetGuard(after_stop(kStopGraceBudgetSeconds, clock));
}

}  // namespace zuv
