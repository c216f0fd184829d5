#include "core/command_budget.hpp"

#include <algorithm>

namespace zuv {
namespace {

constexpr double kCleanupSeconds = 1.0;
// The runner's grace for a command whose `on_stop` was called.
constexpr double kStopGraceBudgetSeconds = 20.0;

thread_local CommandLimits current_budget;

}  // namespace

CommandLimits command_limits() noexcept {
  return current_budget;
}

BudgetGuard::BudgetGuard(const CommandLimits& limits) noexcept : saved_(current_budget) {
  current_budget = limits;
}

BudgetGuard::~BudgetGuard() {
  current_budget = saved_;
}

BudgetGuard command_budget(std::optional<double> deadline, RunControl* control) noexcept {
  const CommandLimits parent = current_budget;
  CommandLimits block;
  block.deadline = parent.deadline;
  if (deadline) block.deadline = parent.deadline ? std::min(*deadline, *parent.deadline) : deadline;
  block.control = control != nullptr ? control : parent.control;
  return BudgetGuard(block);
}

BudgetGuard cleanup_budget(const Clock& clock) noexcept {
  const CommandLimits parent = current_budget;
  if (parent.control == nullptr || !parent.control->stopped()) return BudgetGuard(parent);
  double deadline = clock.monotonic() + kCleanupSeconds;
  if (parent.deadline) deadline = std::min(deadline, *parent.deadline);
  return BudgetGuard(CommandLimits{deadline, nullptr});
}

BudgetGuard stop_grace_budget(const Clock& clock) noexcept {
  const CommandLimits parent = current_budget;
  if (parent.control == nullptr || !parent.control->stopped()) return BudgetGuard(parent);
  double deadline = clock.monotonic() + kStopGraceBudgetSeconds;
  if (parent.deadline) deadline = std::min(deadline, *parent.deadline);
  return BudgetGuard(CommandLimits{deadline, nullptr});
}

}  // namespace zuv
