/*
 * Checks the parsers of adb text output against tables of literal inputs: serial validation, the
 * device listing, the screen size report and the transport id in a device's attributes. Failures
 * in the parsers are matched by exact message, which a small helper gets by running the call and
 * returning the text of the ParseError it throws. Serial validation on its own throws ValueError
 * instead, and the device parser carries that error nested inside its ParseError. The tests share
 * no state.
 */
#include "android/adb_records.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/errors.hpp"

namespace zuv {
namespace {

// A call that returns normally yields a marker that matches no expected message. Exceptions other
// than ParseError are not caught here, so they still fail the test.
template <typename F>
std::string parse_error_of(F&& f) {
  try {
    f();
  } catch (const ParseError& e) {
    return e.what();
  }
  return "<no error>";
}

TEST(ValidateSerial, AcceptsAndRefuses) {
  for (const std::string& ok :
       std::vector<std::string>{"a", "7", std::string(256, 'x'), "127.0.0.1:5555", "emulator-5560",
                                "x[::1]:5555", "a_b.c"}) {
    EXPECT_NO_THROW(validate_serial(ok)) << ok;
  }
  // The length limit lies between 256 and 257 characters. Colons, brackets, dots and dashes are
  // fine later in a serial but not as its first character, and a trailing newline counts as a bad
  // character.
  for (const std::string& bad : std::vector<std::string>{
           "", std::string(257, 'x'), "_a", "-a", ".a", ":a", "[a", "a b", "a/b", "abc\n", "é"}) {
    EXPECT_THROW(validate_serial(bad), ValueError) << bad;
  }
  // A value error, not a ZuvError.
  try {
    validate_serial("");
  } catch (const ValueError& e) {
    EXPECT_STREQ(e.what(), "Invalid ADB serial");
  }
}

TEST(ParseDevices, ReadsRowsAndAttributes) {
  const auto devices = parse_devices(
      "* daemon not running; starting now at tcp:5037\r\n* daemon started successfully\r\n"
      "List of devices attached\r\n"
      "emulator-5554\tdevice product:p model:m transport_id:3\r\n"
      "  127.0.0.1:5557   offline  junk k: :v a:b:c a:1 a:2 \r\n"
      "Emulator-5554 no permissions; see x:y\n\n");
  ASSERT_EQ(devices.size(), 3u);
  EXPECT_EQ(devices[0], (ADBDevice{"emulator-5554",
                                   "device",
                                   {{"product", "p"}, {"model", "m"}, {"transport_id", "3"}}}));
  // "junk" has no colon and is dropped, "k:" and ":v" keep their empty half, and of the repeated
  // key "a" the last value, 2, wins.
  EXPECT_EQ(devices[1],
            (ADBDevice{"127.0.0.1:5557", "offline", {{"k", ""}, {"", "v"}, {"a", "2"}}}));
  // The state is just the second word, "no". The words after it are read as attributes, so only
  // "x:y" survives. This serial differs from the first row's in case alone and is not a duplicate.
  EXPECT_EQ(devices[2], (ADBDevice{"Emulator-5554", "no", {{"x", "y"}}}));
}

TEST(ParseDevices, HeaderRules) {
  EXPECT_TRUE(parse_devices("\n* daemon x\nList of devices attached\n\n* daemon y\n").empty());
  // A repeated header must not be read as a device "List" in state "of".
  EXPECT_TRUE(parse_devices("List of devices attached\nList of devices attached\n").empty());
  struct Case {
    std::string text;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"", "adb devices did not return its header"},
      {"* daemon started\n\n", "adb devices did not return its header"},
      {"a device\nList of devices attached\n", "Unexpected adb devices output (missing header)"},
      {"List of devices attached extra\n", "Unexpected adb devices output (missing header)"},
      {"List of devices attached\nlonely\n", "Malformed adb device record"},
      {"List of devices attached\n_bad weird\n", "Invalid serial in adb devices output"},
      {"List of devices attached\na host\n", "Unknown ADB state: host"},
      {"List of devices attached\na device\na offline\n", "Duplicate ADB serial: a"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_error_of([&] { parse_devices(c.text); }), c.message) << c.text;
  }
}

TEST(ParseDevices, InvalidSerialKeepsTheValueErrorAsCause) {
  try {
    parse_devices("List of devices attached\n-x device\n");
    FAIL();
  } catch (const ParseError& e) {
    // rethrow_if_nested throws only if the error carries a cause, so a ParseError without one
    // fails this check.
    EXPECT_THROW(std::rethrow_if_nested(e), ValueError);
  }
}

TEST(ParseResolution, Sizes) {
  struct Case {
    std::string text;
    Resolution expected;
  };
  const std::vector<Case> cases = {
      {"Physical size: 1080x1920\n", {{1080, 1920}, std::nullopt}},
      {"Override size: 720x1280\nPhysical size: 1080x1920", {{1080, 1920}, {{720, 1280}}}},
      {"xx Physical size:\n  16384x1 yy", {{16384, 1}, std::nullopt}},
      {"Physical size: 00720x01280", {{720, 1280}, std::nullopt}},
      {"Physical size: 1x1\nOverride size: 1x1", {{1, 1}, {{1, 1}}}},
      // Other decimal digits count by their value.
      {"Physical size: \xd9\xa7\xd9\xa2\xd9\xa0x5", {{720, 5}, std::nullopt}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_resolution(c.text), c.expected) << c.text;
  }
  EXPECT_EQ((Resolution{{1080, 1920}, {{2000, 3000}}}).effective(), (ScreenSize{2000, 3000}));
  EXPECT_EQ((Resolution{{1080, 1920}, std::nullopt}).effective(), (ScreenSize{1080, 1920}));

  // A side may run from 1 to 16384. The very long number must be refused like 16385 instead of
  // overflowing, and an override without a physical size is not enough.
  const std::vector<std::pair<std::string, std::string>> errors = {
      {"Physical size: 1x1\nPhysical size: 2x2", "Invalid/duplicate wm size"},
      {"Physical size: 0x10", "Invalid/duplicate wm size"},
      {"Physical size: 16385x10", "Invalid/duplicate wm size"},
      {"Physical size: 99999999999999999999999999x10", "Invalid/duplicate wm size"},
      {"Override size: 1x1", "wm size did not report a physical resolution"},
      {"physical size: 1x1", "wm size did not report a physical resolution"},
      {"", "wm size did not report a physical resolution"},
  };
  for (const auto& [text, message] : errors) {
    // The init-capture is needed because C++17 lambdas cannot capture a structured binding
    // directly.
    EXPECT_EQ(parse_error_of([&, &text = text] { parse_resolution(text); }), message) << text;
  }
}

TEST(ADBAddressFromDevice, TransportIdRules) {
  EXPECT_EQ(ADBAddress::from_device({"s", "device", {}}), (ADBAddress{"s", std::nullopt}));
  EXPECT_EQ(ADBAddress::from_device({"s", "device", {{"transport_id", "12"}}}),
            (ADBAddress{"s", "12"}));
  // The id must be a positive ASCII decimal without leading zeros. The last value is a non-ASCII
  // digit one, a kind of digit that the size parser accepts.
  for (const std::string bad : {"0", "012", "1a", "", "\xd9\xa1"}) {
    EXPECT_EQ(parse_error_of([&] {
                ADBAddress::from_device({"s", "device", {{"transport_id", bad}}});
              }),
              "Invalid ADB transport_id")
        << bad;
  }
}

}  // namespace
}  // namespace zuv
