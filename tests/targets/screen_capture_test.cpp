/*
 * Tests how the manager turns a screen capture into a checked frame or a saved screenshot, and
 * what it does when the capture, the size or the proof is wrong. A test changes sizes in the world
 * or installs a hook that throws or alters the world as a command arrives. It then counts logged
 * commands to tell a cached value from a new read, and a retry from a refusal. The logs grow
 * through a whole test, so a later count includes the earlier calls.
 */
#include "android/png_validation.hpp"
#include "core/digest.hpp"
#include "platform/files.hpp"
#include "targets/manager_fixture.hpp"

namespace zuv::testing {
namespace {

class CaptureTest : public ManagerTest {
 protected:
  std::size_t wm_reads() { return world.calls_with("wm size"); }
  std::size_t captures() { return world.calls_with("screencap"); }
};

TEST_F(CaptureTest, ALandscapeFrameMatchesAPortraitWindowManagerSize) {
  world.device("emulator-5554").png = ScreenSize{1280, 720};
  const auto frame = manager.screenshot_memory(0);
  // 1280x720 is the wm size turned on its side, which counts as agreement. The frame keeps the
  // image's own order, and so does get_resolution.
  EXPECT_EQ(frame.width, 1280);
  EXPECT_EQ(frame.height, 720);
  EXPECT_EQ(frame.adb_serial, "emulator-5554");
  EXPECT_EQ(frame.sha256, sha256_hex(frame.png_bytes));
  EXPECT_EQ(frame.timestamp, "2025-01-02T03:04:05.000678+00:00");
  EXPECT_EQ(frame.physical_size, ScreenSize(720, 1280));
  EXPECT_FALSE(frame.override_size.has_value());
  EXPECT_EQ(manager.get_resolution(0), ScreenSize(1280, 720));
  // A warm pinned binding with cached geometry costs one device command.
  const auto before = world.call_count();
  (void)manager.screenshot_memory(0);
  EXPECT_EQ(world.call_count() - before, 1U);
}

TEST_F(CaptureTest, TheOverrideSizeIsTheOneChecked) {
  // With no png size set, the fake captures at the effective size, 720x1280. That agrees with the
  // override and not with the physical 1080x1920.
  world.device("emulator-5554").wm = {{1080, 1920}, ScreenSize{720, 1280}};
  const auto frame = manager.screenshot_memory(0);
  EXPECT_EQ(frame.physical_size, ScreenSize(1080, 1920));
  EXPECT_EQ(frame.override_size, ScreenSize(720, 1280));
}

TEST_F(CaptureTest, AStaleGeometryIsReadAgainAndHealed) {
  (void)manager.screenshot_memory(0);
  // The next capture comes out at 1080x1920 and disagrees with the cached 720x1280. The second
  // size read then agrees with it, so the frame is accepted.
  world.device("emulator-5554").wm = {{1080, 1920}, std::nullopt};
  const auto frame = manager.screenshot_memory(0);
  EXPECT_EQ(frame.width, 1080);
  EXPECT_EQ(wm_reads(), 2U);
  EXPECT_EQ(manager.cached_geometry(0)->physical, ScreenSize(1080, 1920));
}

TEST_F(CaptureTest, ADisagreeingFirstCaptureIsRefusedAfterOneSizeRead) {
  world.device("emulator-5554").png = ScreenSize{600, 800};
  EXPECT_EQ(zuv_error([&] { manager.screenshot_memory(0); }),
            "wm size (720, 1280) disagrees with PNG (600, 800); input blocked");
  // The size was read for this very capture, so a mismatch cannot be blamed on an old cache entry
  // and there is no second read.
  EXPECT_EQ(wm_reads(), 1U);
  EXPECT_EQ(captures(), 1U);
  EXPECT_EQ(manager.resolver().binding(0), nullptr);  // the lock's fault rule
}

TEST_F(CaptureTest, ATransportFaultIsRetriedOnceOnANewProof) {
  int failures = 1;
  world.hook = [&](const std::string& call) {
    // The text is tested first, so the counter falls on captures alone: with 1, the first capture
    // fails and the next one passes.
    if (call.find("screencap") != std::string::npos && failures-- > 0)
      throw ADBError("adb: closed");
  };
  const auto frame = manager.screenshot_memory(0);
  EXPECT_EQ(frame.adb_serial, "emulator-5554");
  EXPECT_EQ(world.calls_with("getprop"), 2U);  // the first failure dropped the proof

  failures = 2;
  EXPECT_EQ(zuv_error([&] { manager.screenshot_memory(0); }), "adb: closed");
  // Two captures from the healed read above and two from this one.
  EXPECT_EQ(captures(), 4U);  // no third attempt

  world.hook = [&](const std::string& call) {
    if (call.find("screencap") != std::string::npos) throw ParseError("Invalid PNG signature");
  };
  EXPECT_EQ(zuv_error([&] { manager.screenshot_memory(0); }),
            "LDPlayer 0 screenshot: Invalid PNG signature");
  EXPECT_EQ(captures(), 5U);  // a parse error is not retried
}

TEST_F(CaptureTest, AnImageThatIsNoPngNamesTheInstanceAndTheScreenshot) {
  // The device dies during the capture: it printed nothing.
  world.hook = [&](const std::string& call) {
    // Running the real parser on no bytes raises its own error, so the wrapped message is tested
    // against what the parser says.
    if (call.find("screencap") != std::string::npos) (void)png_dimensions("");
  };
  const std::pair<const char*, std::function<void()>> reads[] = {
      {"screenshot_memory", [&] { (void)manager.screenshot_memory(1); }},
      {"screenshot", [&] { (void)manager.screenshot(1); }},
      {"get_resolution", [&] { (void)manager.get_resolution(1); }},
      {"the frame before a tap",
       [&] {
         (void)manager.act(1, "tap", Json{{"x", 1}, {"y", 2}});
       }},
  };
  for (const auto& [name, read] : reads) {
    SCOPED_TRACE(name);
    try {
      read();
      // FAIL would leave the test here; ADD_FAILURE lets the remaining reads run.
      ADD_FAILURE() << "no error";
    } catch (const ParseError& error) {
      EXPECT_STREQ(error.what(), "LDPlayer 1 screenshot: Empty or invalid PNG signature");
      // The image's own fault stays the cause.
      EXPECT_EQ(error_text<ParseError>([&] { std::rethrow_if_nested(error); }),
                "Empty or invalid PNG signature");
    }
  }
  // The tap asks for a frame first, so the failed image stops it before any input is sent.
  EXPECT_TRUE(input("emulator-5556").empty());
  EXPECT_FALSE(std::filesystem::exists(temp.path() / "shots"));
}

TEST_F(CaptureTest, ProofFailuresAreMappedAndDeviceListFailuresPass) {
  world.instance(0).started = 0;
  try {
    (void)manager.screenshot_memory(0);
    FAIL();
  } catch (const MappingError& error) {
    // Only the start of the message is compared, because the reason follows it.
    EXPECT_EQ(std::string(error.what()).rfind("Target 0 unresolved: ", 0), 0U);
  }
  world.instance(0).started = 1;
  world.devices_failure = "adb: cannot connect to daemon";
  // A failed device listing keeps its own type and text and is not turned into a MappingError.
  EXPECT_EQ(error_text<ADBDeviceListError>([&] { manager.screenshot_memory(0); }),
            "adb: cannot connect to daemon");
}

// The server restarts while a pinned read runs, and its pinned transport id now
// reaches the other instance: that frame is dropped and the read proven again.
TEST_F(CaptureTest, APinnedFrameTakenAcrossAServerRestartIsDropped) {
  (void)manager.screenshot_memory(0);
  bool restarted = false;
  world.hook = [&](const std::string& call) {
    if (restarted || call.find("screencap") == std::string::npos) return;
    // Set before the world changes, so the restart happens once and later captures pass through.
    restarted = true;
    const std::lock_guard lock(world.mutex);
    world.server_listener = {2};
    // The hook runs before the fake looks the address up, so the capture pinned to id 1 is
    // answered by emulator-5556.
    world.device("emulator-5554").transport_id = "2";
    world.device("emulator-5556").transport_id = "1";
  };
  const auto frame = manager.screenshot_memory(0);
  // The fake image begins with the serial of the device that made it, which shows who really
  // answered.
  EXPECT_EQ(frame.png_bytes.rfind("png:emulator-5554:", 0), 0U) << frame.png_bytes;
  EXPECT_EQ(manager.resolver().binding(0)->address, (ADBAddress{"emulator-5554", "2"}));
  // The warm-up capture, the dropped one and the one taken on the new proof.
  EXPECT_EQ(captures(), 3U);
}

TEST_F(CaptureTest, AnUnpinnedCaptureIsValidatedAfterTheFrame) {
  // Without an id the address holds just the serial, so the capture cannot be pinned to a
  // transport.
  world.device("emulator-5554").transport_id.reset();
  const auto lists = world.calls_with("list2");
  (void)manager.screenshot_memory(0);
  // full proof (start snapshot, second listing), then the validation
  EXPECT_EQ(world.calls_with("list2") - lists, 3U);
}

TEST_F(CaptureTest, AScreenshotWritesThePngAndItsAsciiSidecar) {
  const auto record = manager.screenshot(0);
  const auto png = temp.path() / "shots" / "0_20250102T030405_000678Z.png";
  // The record holds the canonical path, which can differ from the one built here if the temporary
  // folder is reached through a symlink.
  EXPECT_EQ(record.png_path, std::filesystem::canonical(png).string());
  EXPECT_EQ(sha256_hex(platform::read_file(png)), record.sha256);
  const auto sidecar =
      platform::read_file(temp.path() / "shots" / "0_20250102T030405_000678Z.json");
  // Comparing the full text fixes the order of the members, the indentation and the missing final
  // newline as well as the values.
  EXPECT_EQ(sidecar,
            "{\n  \"index\": 0,\n  \"adb_serial\": \"emulator-5554\",\n  \"width\": 720,\n"
            "  \"height\": 1280,\n  \"png_path\": \"" +
                record.png_path + "\",\n  \"sha256\": \"" + record.sha256 +
                "\",\n  \"timestamp\": \"2025-01-02T03:04:05.000678+00:00\",\n"
                "  \"physical_size\": [\n    720,\n    1280\n  ],\n"
                "  \"override_size\": null\n}");
}

TEST_F(CaptureTest, WholeSecondsAndFoldersOutsideAscii) {
  // The existing options read wall when called, so the new time also reaches the manager built
  // below.
  wall = std::chrono::sys_days{std::chrono::year{2025} / 1 / 2} + std::chrono::hours(3);
  auto o = options();
  o.output_dir = temp.path() / "bilder-\xc3\xa9";
  EmulatorManager other(std::make_shared<FakeConsole>(world), std::make_shared<FakeAdb>(world), o);
  const auto record = other.screenshot(1);
  // A whole second drops the fraction from the timestamp, while the file name keeps six zeros.
  EXPECT_EQ(record.timestamp, "2025-01-02T03:00:00+00:00");
  EXPECT_TRUE(record.png_path.ends_with("1_20250102T030000_000000Z.png"));
  const auto sidecar = platform::read_file(o.output_dir / "1_20250102T030000_000000Z.json");
  EXPECT_NE(sidecar.find("bilder-\\u00e9"), std::string::npos);
}

}  // namespace
}  // namespace zuv::testing
