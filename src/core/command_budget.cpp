#include "core/command_budget.hpp"

namespace zuv {
namespace {

constexpr double kCleanupSeconds = 1.0;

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
    block.grace_deadline = false;
  }
  return block;
}

// The limits with a pending stop grace applied once their control is stopped: the
// first look fixes the moment the grace counts from, for every later wait of the block.
CommandLimits graced(const CommandLimits& limits) {
  if (limits.grace == nullptr || limits.control == nullptr || !limits.control->stopped())
    return limits;
  StopGrace& grace = *limits.grace;
  if (!grace.deadline) grace.deadline = grace.clock->monotonic() + grace.seconds;
  CommandLimits block = narrowed(limits, *grace.deadline, *grace.clock);
  if (block.clock == grace.clock && block.deadline == grace.deadline) block.grace_deadline = true;
  block.control = nullptr;
  block.grace = nullptr;
  return block;
}

// After Stop, a block runs without the control for at most `seconds` more (an
// earlier deadline in force stays); before it, the budget is unchanged. With `grace`
// that deadline is a stop grace's end.
CommandLimits after_stop(double seconds, const Clock& clock, bool grace) {
  const CommandLimits parent = graced(current_budget);
  if (parent.control == nullptr || !parent.control->stopped()) return parent;
  const double deadline = clock.monotonic() + seconds;
  CommandLimits block = narrowed(parent, deadline, clock);
  if (grace && block.clock == &clock && block.deadline == deadline) block.grace_deadline = true;
  block.control = nullptr;
  return block;
}

}  // namespace

std::optional<double> CommandLimits::seconds_left() const noexcept {
  if (!deadline) return std::nullopt;
  return *deadline - clock->monotonic();
}

CommandLimits command_limits() noexcept {
  return graced(current_budget);
}

std::optional<double> stop_grace_left(const RunControl* control) noexcept {
  const CommandLimits& current = current_budget;
  if (control == nullptr || current.grace == nullptr || current.control != control ||
      !control->stopped())
    return std::nullopt;
  return graced(current).seconds_left();
}

BudgetGuard::BudgetGuard(const CommandLimits& limits) noexcept : saved_(current_budget) {
  current_budget = limits;
}

BudgetGuard::BudgetGuard(const CommandLimits& limits, double seconds, const Clock& clock) noexcept
    : saved_(current_budget), grace_{seconds, &clock, std::nullopt} {
  current_budget = limits;
  current_budget.grace = &grace_;
}

BudgetGuard::~BudgetGuard() {
  current_budget = saved_;
}

BudgetGuard command_budget(std::optional<double> deadline, RunControl* control,
                           const Clock& clock) noexcept {
  // A grace already begun stays in force below; the control it stopped stays stopped.
  const CommandLimits parent = graced(current_budget);
  CommandLimits block = deadline ? narrowed(parent, *deadline, clock) : parent;
  if (control != nullptr && control != current_budget.control) {
    block.control = control;
    block.grace = nullptr;
  }
  return BudgetGuard(block);
}

BudgetGuard cleanup_budget(const Clock& clock) noexcept {
  return BudgetGuard(after_stop(kCleanupSeconds, clock, false));
}

BudgetGuard stop_grace_budget(const Clock& clock) noexcept {
  const CommandLimits parent = current_budget;
  // Before Stop the block keeps its control and its grace waits for the Stop; a grace
  // already pending stays the one counted, so that a nested block extends nothing.
  if (parent.control != nullptr && !parent.control->stopped() && parent.grace == nullptr)
    return BudgetGuard(parent, kStopGraceSeconds, clock);
  return BudgetGuard(after_stop(kStopGraceSeconds, clock, true));
}

}  // namespace zuv
