// The system's shared error types. ZuvError is the root of every expected failure
// the user can act on; it stands outside the value, runtime and operating-system
// families so that no handler for those swallows it. Layers catch the kinds they
// handle and let every other kind pass up unchanged, so the shape of this tree is
// part of every caller's contract: test a sub-type before its base.
//
// Every type carries exactly one message, the whole text shown to the user.
#pragma once

#include <string>

#include "core/exceptions.hpp"

namespace zuv {

// An actionable, expected failure: refused arguments and requests, and the root
// of the types below.
class ZuvError : public Exception {
 public:
  using Exception::Exception;
};

// A native Android or Google screen needs a human; game recovery must not try it.
class AndroidSystemActionRequired : public ZuvError {
 public:
  using ZuvError::ZuvError;
};

// A host command did not start, failed, ran out of time or hit the command deadline.
// The message begins with the program's file name and ": ".
class CommandError : public ZuvError {
 public:
  using ZuvError::ZuvError;
};

class ADBError : public CommandError {
 public:
  using CommandError::CommandError;
};

// `adb devices` failed before the topology could be read. `starting_server` is true
// when it failed while the ADB server was being started; it never shows in the text.
class ADBDeviceListError : public ADBError {
 public:
  explicit ADBDeviceListError(std::string message, bool starting_server = false);
  bool starting_server() const noexcept { return starting_server_; }

 private:
  bool starting_server_;
};

// The configured endpoint belongs to an incompatible ADB server.
class ADBServerConflictError : public ADBDeviceListError {
 public:
  using ADBDeviceListError::ADBDeviceListError;
};

// Android answered but has no usable UI hierarchy yet; the target's proof stays valid.
// Deliberately not an ADBError.
class AndroidHierarchyError : public CommandError {
 public:
  using CommandError::CommandError;
};

// Output of a host tool or of the device failed to parse or to decode.
class ParseError : public ZuvError {
 public:
  using ZuvError::ZuvError;
};

// The proof that an LDPlayer index owns exactly one ADB address failed.
class MappingError : public ZuvError {
 public:
  using ZuvError::ZuvError;
};

// The passive packet capture failed to start or stopped. Raised and handled only by
// the delivered game modules; a connection error, not a ZuvError.
class CaptureError : public ConnectionError {
 public:
  using ConnectionError::ConnectionError;
};

}  // namespace zuv
