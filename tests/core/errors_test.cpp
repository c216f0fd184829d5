/*
 * Pins the catch behaviour of the shared error types, so that a changed base class shows up as a
 * failed row. Each table row pairs a throwing function with one expected flag per handler type,
 * and caught_by runs that function afresh for every handler. A separate test checks that the
 * server-start flag of the device-list errors stays out of their text.
 */
#include "core/errors.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "core/run_control.hpp"

namespace zuv {
namespace {

// Which handler, tried in a fixed order, catches the thrown error.
template <typename Handler>
bool caught_by(const std::function<void()>& raise) {
  try {
    raise();
  } catch (const Handler&) {
    // A handler by reference also matches types derived from Handler, which is how one throw can
    // satisfy several columns.
    return true;
  } catch (...) {
    // Swallowing other types turns a mismatch into a plain false instead of ending the test with a
    // stray exception.
    return false;
  }
  // Reached only when raise() returns without throwing. The final check for Exception then fails,
  // so such a row cannot pass even if all its flags are false.
  return false;
}

// Rows fill the flags by position, so a new flag needs a value at the same place in every row and
// its own check in the loop.
struct ErrorCase {
  const char* name;
  std::function<void()> raise;
  bool zuv, command, adb, device_list, value, runtime, os, connection;
};

TEST(SharedErrors, EachTypeIsCaughtExactlyByItsAncestors) {
  // ADBServerConflictError, for example, sets the first four flags: it is caught as ZuvError,
  // CommandError, ADBError and ADBDeviceListError. StopRequested sets none, so a handler for any
  // of the eight families lets a stop pass through.
  const ErrorCase cases[] = {
      {"ZuvError", [] { throw ZuvError("x"); }, true, false, false, false, false, false, false,
       false},
      {"AndroidSystemActionRequired", [] { throw AndroidSystemActionRequired("x"); }, true, false,
       false, false, false, false, false, false},
      {"CommandError", [] { throw CommandError("x"); }, true, true, false, false, false, false,
       false, false},
      {"ADBError", [] { throw ADBError("x"); }, true, true, true, false, false, false, false,
       false},
      {"ADBDeviceListError", [] { throw ADBDeviceListError("x"); }, true, true, true, true, false,
       false, false, false},
      {"ADBServerConflictError", [] { throw ADBServerConflictError("x"); }, true, true, true, true,
       false, false, false, false},
      {"AndroidHierarchyError", [] { throw AndroidHierarchyError("x"); }, true, true, false, false,
       false, false, false, false},
      {"ParseError", [] { throw ParseError("x"); }, true, false, false, false, false, false, false,
       false},
      {"MappingError", [] { throw MappingError("x"); }, true, false, false, false, false, false,
       false, false},
      {"CaptureError", [] { throw CaptureError("x"); }, false, false, false, false, false, false,
       true, true},
      {"StopRequested", [] { throw StopRequested(); }, false, false, false, false, false, false,
       false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(caught_by<ZuvError>(c.raise), c.zuv);
    EXPECT_EQ(caught_by<CommandError>(c.raise), c.command);
    EXPECT_EQ(caught_by<ADBError>(c.raise), c.adb);
    EXPECT_EQ(caught_by<ADBDeviceListError>(c.raise), c.device_list);
    EXPECT_EQ(caught_by<ValueError>(c.raise), c.value);
    EXPECT_EQ(caught_by<RuntimeError>(c.raise), c.runtime);
    EXPECT_EQ(caught_by<OSError>(c.raise), c.os);
    EXPECT_EQ(caught_by<ConnectionError>(c.raise), c.connection);
    // Everything still reaches a catch-all for the root.
    EXPECT_TRUE(caught_by<Exception>(c.raise));
  }
}

TEST(SharedErrors, DeviceListFlagNeverShowsInTheText) {
  const ADBDeviceListError plain("adb: exit 1: boom");
  EXPECT_FALSE(plain.starting_server());
  const ADBDeviceListError starting("adb: exit 1: daemon not running", true);
  EXPECT_TRUE(starting.starting_server());
  EXPECT_STREQ(starting.what(), "adb: exit 1: daemon not running");
  // A conflict is also a device-list error, but it must report that no server is starting.
  const ADBServerConflictError conflict("Incompatible ADB server");
  EXPECT_FALSE(conflict.starting_server());
  EXPECT_STREQ(conflict.what(), "Incompatible ADB server");
}

}  // namespace
}  // namespace zuv
