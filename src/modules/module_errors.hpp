// The errors that cross the boundary between the system and the delivered game
// modules. They are defined here, once, and the modules throw these very types, so
// that a `catch` in the system catches what a module raised.
//
// Each type has its virtual destructor defined out of line in module_errors.cpp:
// that makes its type information one strong definition in the program, which the
// module libraries bind to when they are loaded (the program exports its symbols).
//
// The modules also raise, and the system catches, the system's own StopRequested
// (core/run_control.hpp), AndroidSystemActionRequired, AndroidHierarchyError and
// CaptureError (core/errors.hpp); those are not repeated here.
#pragma once

#include <string>

#include "core/errors.hpp"
#include "core/exceptions.hpp"
#include "core/run_control.hpp"

namespace zuv {

// A module could not be imported: a failing module or the loader's refusal. Like
// every failure of a module it is an ordinary failure, outside the value, runtime
// and operating-system families and outside ZuvError.
class ImportError : public Exception {
 public:
  using Exception::Exception;
  ~ImportError() override;
};

// No module of that name: "No module named 'zuv.vezer31_bot'".
class ModuleNotFoundError : public ImportError {
 public:
  using ImportError::ImportError;
  ~ModuleNotFoundError() override;
};

// The game refused a castle's authorization (`zuv.packet_account_login`). Callers
// skip the work without retry. A runtime error, not a ZuvError: a refused login
// says nothing about the device, so it must not revoke a target's proof.
class AccountLoginError : public RuntimeError {
 public:
  using RuntimeError::RuntimeError;
  ~AccountLoginError() override;
};

// The game login is only temporarily unavailable (`zuv.packet_account_login`).
// Callers defer the work. It derives from AccountLoginError, so every handler that
// treats both must test it first; a handler for AccountLoginError alone (a pass
// that could not restore its login) also receives it.
class AccountLoginTransportError : public AccountLoginError {
 public:
  using AccountLoginError::AccountLoginError;
  ~AccountLoginTransportError() override;
};

// The game session changed under a task (`zuv.construction_transport`).
class SessionChanged : public RuntimeError {
 public:
  using RuntimeError::RuntimeError;
  ~SessionChanged() override;
};

// No game login within the wait (`zuv.construction_transport`). A time-out of the
// operating-system family, as the standard library's TimeoutError is.
class SessionWaitTimeout : public TimeoutError {
 public:
  using TimeoutError::TimeoutError;
  ~SessionWaitTimeout() override;
};

}  // namespace zuv
