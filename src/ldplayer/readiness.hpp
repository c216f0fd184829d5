// The readiness fault classes of an LDPlayer instance's recovery and the mapping of
// any failure onto one of them. The class decides what the recovery does next:
// which repair it tries, whether the readiness wait goes on, and whether a failed
// attempt earns a VM restart.
#pragma once

#include <exception>
#include <string>
#include <string_view>
#include <utility>

#include "core/errors.hpp"

namespace zuv {

// In declaration order; each has a label that the recovery's log lines show.
enum class Fault { SERVER, TRANSPORT, BOOT, ROOT, VM, SHELL, TERMINAL, UNKNOWN };

// The class's label, e.g. "Android boot incomplete" for Fault::BOOT.
std::string_view label(Fault fault) noexcept;

// An ADB error that knows its own fault class: Android is not ready in a way the
// recovery has already diagnosed (boot pending, no root, no authorization).
class AndroidNotReady : public ADBError {
 public:
  AndroidNotReady(Fault fault, std::string message) : ADBError(std::move(message)), fault_(fault) {}
  Fault fault() const noexcept { return fault_; }

 private:
  Fault fault_;
};

// The class of any error, read from its type and its case-folded text alone.
// Pure; never raises; any thread.
Fault classify(const std::exception& error) noexcept;

}  // namespace zuv
