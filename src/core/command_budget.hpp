// The command budget: a deadline and a stop control carried by the current thread,
// obeyed by every host command, lock wait and probe below the block that set it,
// however deep. Budgets are per thread: a new thread starts with none and never
// inherits its starter's.
#pragma once

#include <optional>
#include <string>

#include "core/clock.hpp"
#include "core/run_control.hpp"

namespace zuv {

// The stop grace in seconds: what a command told of Stop through its `on_stop` gets,
// and what a stop_grace_budget() block gets from the Stop on.
inline constexpr double kStopGraceSeconds = 20.0;

// A wait or a command that the end of a stop grace cut: the Stop it followed ends the
// work as stopped. `during` names what was cut ("the command ldconsole", "the wait for
// the shared ADB server lease (<file>)").
class StopGraceEnded : public StopRequested {
 public:
  explicit StopGraceEnded(std::string during) : during_(std::move(during)) {}
  const std::string& during() const noexcept { return during_; }

 private:
  std::string during_;
};

// The pending stop grace of a stop_grace_budget() block entered before Stop; owned by
// its guard, read and fixed only on the guard's thread.
struct StopGrace {
  double seconds = 0.0;
  const Clock* clock = nullptr;
  // On `clock`: fixed when a wait of the block first sees the Stop.
  std::optional<double> deadline;
};

// The budget in force. `deadline` is a monotonic time in seconds on `clock` (no
// value: no limit); `control` is the stop control to observe (null: none). A reader
// on another clock measures what is left with seconds_left(), never by comparing
// the deadline with its own clock. Neither the clock nor the control is owned:
// they must outlive the block that put them in force.
struct CommandLimits {
  std::optional<double> deadline;
  RunControl* control = nullptr;
  const Clock* clock = &real_clock();
  // Inside a stop_grace_budget() block entered before Stop: a Stop of `control` does
  // not end the block's waits and commands but starts the stop grace (null: none).
  // command_limits() and stop_grace_left() apply it; it lives as long as the block.
  StopGrace* grace = nullptr;
  // The deadline is the end of a stop grace begun by a Stop: a wait or command that it
  // ends raises StopGraceEnded rather than its time-out.
  bool grace_deadline = false;

  // The seconds left before the deadline (negative once it has passed), or no value
  // without a deadline. Never raises.
  std::optional<double> seconds_left() const noexcept;
};

// The calling thread's budget. Never raises. Once the control of a block in its stop
// grace is stopped, the budget of the grace: no control, the grace's deadline.
CommandLimits command_limits() noexcept;

// For a wait or a command that observes `control` and has just seen it stopped: when
// that Stop only starts the stop grace of the block in force, the seconds it may still
// take without observing the control (the grace counts from the first time a wait of
// the block saw the Stop; an earlier deadline in force stays); none when the Stop ends
// it. Never raises.
std::optional<double> stop_grace_left(const RunControl* control) noexcept;

// Puts a budget in force for its lifetime and restores exactly the previous one when
// it ends, on every way out of the block. Guards must end in reverse order of
// creation, on the thread that made them.
class [[nodiscard]] BudgetGuard {
 public:
  BudgetGuard(const BudgetGuard&) = delete;
  BudgetGuard& operator=(const BudgetGuard&) = delete;
  ~BudgetGuard();

 private:
  friend BudgetGuard command_budget(std::optional<double>, RunControl*, const Clock&) noexcept;
  friend BudgetGuard cleanup_budget(const Clock&) noexcept;
  friend BudgetGuard stop_grace_budget(const Clock&) noexcept;
  explicit BudgetGuard(const CommandLimits& limits) noexcept;
  // The block keeps `limits` until a Stop of their control starts `seconds` of grace.
  BudgetGuard(const CommandLimits& limits, double seconds, const Clock& clock) noexcept;

  CommandLimits saved_;
  StopGrace grace_;
};

// Narrows the budget for a block: of `deadline` (a time on `clock`) and the enclosing
// deadline, the one with less time left wins, with its own clock (a block can never
// extend it); `control`, when given, replaces the enclosing control for the block,
// and its Stop then ends the block even inside a stop grace.
// Usage: `const auto budget = command_budget(d, &c);`
BudgetGuard command_budget(std::optional<double> deadline, RunControl* control,
                           const Clock& clock = real_clock()) noexcept;

// For clean-up commands after Stop: when the control in force is stopped, the block
// runs without a control under a deadline at most one second from now (an earlier
// deadline in force stays); otherwise the budget is unchanged.
BudgetGuard cleanup_budget(const Clock& clock = real_clock()) noexcept;

// For a clean-up that must still be done after Stop, such as stopping an LDPlayer
// instance the worker started: when the control in force is stopped, the block runs
// without a control under a deadline at most the stop grace from now (20 seconds, what
// a command told of Stop through its `on_stop` gets; an earlier deadline in force
// stays). Otherwise the block keeps the control, so that a Stop during a command told
// of it through its `on_stop` still reaches it (which then gets the runner's grace);
// every other wait and command of the block that sees the Stop, whenever it comes, goes
// on without the control for the stop grace counted from that moment.
BudgetGuard stop_grace_budget(const Clock& clock = real_clock()) noexcept;

}  // namespace zuv
