/*
 * Raises exceptions and checks which Fault the readiness classifier gives them, then checks the
 * label text of the faults. A row of the main table supplies a throwing function, which a helper
 * runs and catches so that the classifier sees a really thrown object with its own dynamic type.
 * The rows overlap on purpose, with a type pointing to one fault and its text to another, so they
 * fix the order of the rules as well as their results. The second test ties the labels and the
 * exception's base classes to what handlers and log lines rely on.
 */
#include "ldplayer/readiness.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/run_control.hpp"

namespace zuv {
namespace {

// One row of the table: the name appears only in a failure message, so it should tell which rule
// the row guards.
struct ReadinessCase {
  std::string name;
  // Must throw something derived from std::exception; anything else would escape the helper and
  // end the whole test instead of failing one row.
  std::function<void()> raise;
  Fault expected;
};

// Runs the function and classifies what it throws. Catching by const reference avoids slicing, so
// the classifier can still tell an AndroidNotReady from a plain ADBError.
Fault classify_raised(const std::function<void()>& raise) {
  try {
    raise();
  } catch (const std::exception& error) {
    return classify(error);
  }
  // ADD_FAILURE records the failure without leaving the function, so a row that expects UNKNOWN
  // still fails when nothing was thrown, though the value returned below would match.
  ADD_FAILURE() << "nothing raised";
  return Fault::UNKNOWN;
}

TEST(ClassifyTest, EveryRuleInItsOrder) {
  // Type and text are weighed together: "permission denied" leaves a BOOT error as BOOT, but turns
  // an ADBError from SHELL into TERMINAL. Marker counts go by value: 2 and 10 are ambiguous and
  // give TERMINAL, while 0, 1 and 01 give TRANSPORT. In the "first count decides" row the first
  // "matches=" has no digits and is passed over, 1 is taken, and the later 5 no longer matters.
  const std::vector<ReadinessCase> cases = {
      // Own class wins over every text marker.
      {"not ready terminal", [] { throw AndroidNotReady(Fault::TERMINAL, "x"); }, Fault::TERMINAL},
      {"not ready boot with marker",
       [] { throw AndroidNotReady(Fault::BOOT, "permission denied"); }, Fault::BOOT},
      {"not ready root with marker", [] { throw AndroidNotReady(Fault::ROOT, "was not found"); },
       Fault::ROOT},
      // Device-list failures.
      {"server conflict", [] { throw ADBServerConflictError("incompatible"); }, Fault::TERMINAL},
      {"device list", [] { throw ADBDeviceListError("access denied", true); }, Fault::SERVER},
      // Proof failures.
      {"collision folded",
       [] { throw MappingError("Collision: more than one LDPlayer index matched this serial"); },
       Fault::TERMINAL},
      {"index not found", [] { throw MappingError("LDPlayer index 3 not found"); },
       Fault::TERMINAL},
      {"not found then index", [] { throw MappingError("Not found: LDPLAYER INDEX 3"); },
       Fault::TERMINAL},
      // A serial missing while an instance restarts is a transport fault, even though the
      // console command that met it is an indexed one.
      {"indexed adb device not found",
       [] {
         // This text holds both "Indexed" and "not found", so a rule that looked for the bare word
         // "index" would call it TERMINAL and a passing transport fault would not be retried.
         throw MappingError(
             "Target 0 unresolved: Indexed adb and push unavailable: ldconsole.exe: exit 1: "
             "error: device 'emulator-5554' not found; ldconsole.exe: exit 1: . Keep "
             "unresolved; a fresh visual one-to-one verification is required.");
       },
       Fault::TRANSPORT},
      {"two markers",
       [] { throw MappingError("Target 2 unresolved: a; emulator-5554: exact marker matches=2"); },
       Fault::TERMINAL},
      {"ten markers", [] { throw MappingError("x: exact marker matches=10"); }, Fault::TERMINAL},
      {"leading zeros", [] { throw MappingError("x: exact marker matches=01"); }, Fault::TRANSPORT},
      {"wide digits", [] { throw MappingError("x: exact marker matches=\xef\xbc\x92"); },
       Fault::TERMINAL},
      {"first count decides",
       [] { throw MappingError("exact marker matches=; exact marker matches=1; matches=5"); },
       Fault::TRANSPORT},
      {"one marker", [] { throw MappingError("x: exact marker matches=1"); }, Fault::TRANSPORT},
      {"zero markers", [] { throw MappingError("x: exact marker matches=0"); }, Fault::TRANSPORT},
      {"not found without the word", [] { throw MappingError("serial not found"); },
       Fault::TRANSPORT},
      {"mapping ignores text markers", [] { throw MappingError("access denied"); },
       Fault::TRANSPORT},
      // Text markers and file errors.
      {"parse", [] { throw ParseError("anything"); }, Fault::TERMINAL},
      {"adb with capital marker", [] { throw ADBError("su: Permission denied"); }, Fault::TERMINAL},
      {"adb plain", [] { throw ADBError("ADB shell failed: error: closed"); }, Fault::SHELL},
      {"command marker", [] { throw CommandError("LDPlayer 1 did not stop"); }, Fault::TERMINAL},
      {"command plain", [] { throw CommandError("ldconsole.exe: exit 1: busy"); }, Fault::VM},
      {"lock busy", [] { throw TimeoutError("Lock is busy"); }, Fault::VM},
      {"file not found", [] { throw FileNotFoundError(ENOENT, std::string("x")); },
       Fault::TERMINAL},
      {"permission", [] { throw PermissionError(EACCES); }, Fault::TERMINAL},
      {"os errno denied", [] { throw OSError(EPERM); }, Fault::TERMINAL},
      {"other os", [] { throw OSError(EIO); }, Fault::UNKNOWN},
      {"zuv plain", [] { throw ZuvError("Something odd"); }, Fault::UNKNOWN},
      {"zuv with marker", [] { throw ZuvError("Configuration was NOT FOUND"); }, Fault::TERMINAL},
      {"stop", [] { throw StopRequested(); }, Fault::UNKNOWN},
      {"foreign", [] { throw std::runtime_error("Access Is Denied"); }, Fault::TERMINAL},
      {"folding", [] { throw ValueError("ACCESS DENIED"); }, Fault::TERMINAL},
      {"invalid utf8 text", [] { throw RuntimeError("\xff access denied"); }, Fault::TERMINAL},
  };
  // EXPECT rather than ASSERT, so one wrong row does not hide the results of the rows after it.
  for (const ReadinessCase& c : cases) {
    EXPECT_EQ(classify_raised(c.raise), c.expected) << c.name;
  }
}

TEST(ClassifyTest, LabelsAndErrorFamily) {
  // These texts show up inside the recovery's "Readiness attempt" lines, so a changed label also
  // breaks the expected lines of the recovery tests.
  const std::vector<std::pair<Fault, std::string>> labels = {
      {Fault::SERVER, "ADB server"},
      {Fault::TRANSPORT, "ADB transport or target proof"},
      {Fault::BOOT, "Android boot incomplete"},
      {Fault::ROOT, "Android root unavailable"},
      {Fault::VM, "LDPlayer launch or lifecycle"},
      {Fault::SHELL, "Android shell or command"},
      {Fault::TERMINAL, "configuration or ambiguous identity"},
      {Fault::UNKNOWN, "unclassified external failure"},
  };
  for (const auto& [fault, text] : labels)
    EXPECT_EQ(label(fault), text);
  // Every handler of ADB and command failures catches it, with its text unchanged.
  try {
    throw AndroidNotReady(Fault::ROOT, "LDPlayer 0: su did not return UID 0 (uid=2000)");
  } catch (const CommandError& error) {
    // The fault must not be added to the text: what() returns the message exactly as it was passed
    // in.
    EXPECT_STREQ(error.what(), "LDPlayer 0: su did not return UID 0 (uid=2000)");
    // The pointer form of dynamic_cast gives null on a mismatch instead of throwing, so this
    // proves that the object caught as a CommandError is an ADBError too.
    EXPECT_NE(dynamic_cast<const ADBError*>(&error), nullptr);
  }
}

}  // namespace
}  // namespace zuv
