/*
 * Tests how `_marker` puts a nonce into a file on the device through the console's indexed channel
 * and reports the route by its label. It first probes the Android release, unless told not to,
 * then writes with a shell echo; if either step fails it falls back to a push. Only when both
 * routes fail does it throw, naming the two causes in that order, while a stop ends it without
 * trying the push.
 */
#include "core/run_control.hpp"
#include "targets/resolver_fixture.hpp"

namespace zuv::testing {
namespace {

class MarkerTest : public ResolverTest {
 protected:
  std::string nonce = std::string(48, 'a');
  // Has the same form as the path from `new_marker`: the fixed prefix followed by the nonce
  // itself.
  std::string path = "/data/local/tmp/zuv_stage1_probe_" + std::string(48, 'a');

  std::string marker(bool check_support = true) {
    return resolver._marker(0, nonce, path, check_support);
  }
  std::string on_device() { return world.device("emulator-5554").files[path]; }
  // In the temporary folder or in the user's own folder there.
  bool probe_folders_left() {
    // Both places are searched because the push may have made its folder in either.
    for (const auto& folder : {temp.path(), user_temp_in(temp.path())}) {
      if (!std::filesystem::exists(folder)) continue;
      for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        if (entry.path().filename().string().rfind("zuv-stage1-", 0) == 0) return true;
      }
    }
    return false;
  }
};

TEST_F(MarkerTest, TheIndexedChannelWritesTheNonceAfterTheReleaseProbe) {
  EXPECT_EQ(marker(), "indexed-adb-marker");
  EXPECT_EQ(on_device(), nonce + "\n");
  ASSERT_EQ(world.console_calls.size(), 2U);
  EXPECT_EQ(world.console_calls[0], "getprop --index 0 --key ro.build.version.release");
  EXPECT_EQ(world.console_calls[1],
            "adb --index 0 --command shell \"echo " + nonce + " > " + path + "\"");

  world.console_calls.clear();
  // Without the support check the probe is skipped, and the write is the only console call.
  EXPECT_EQ(marker(false), "indexed-adb-marker");
  ASSERT_EQ(world.console_calls.size(), 1U);
  EXPECT_EQ(world.console_calls[0].rfind("adb --index 0", 0), 0U);
}

TEST_F(MarkerTest, ReleaseProbeAnswers) {
  struct Case {
    std::string output;
    std::string label;
  };
  for (const auto& c : std::vector<Case>{{"9", "indexed-adb-marker"},
                                         {"7.1.2", "indexed-adb-marker"},
                                         {"12.1", "indexed-adb-marker"},
                                         {"12.0.0.1", "indexed-push-marker"},
                                         {"9a", "indexed-push-marker"},
                                         {"7..1", "indexed-push-marker"},
                                         {"", "indexed-push-marker"}}) {
    world.console_output["getprop"] = c.output;
    EXPECT_EQ(marker(), c.label) << c.output;
    EXPECT_EQ(on_device(), nonce + "\n");
  }
}

TEST_F(MarkerTest, BothRoutesFailingNameBothCausesInOrder) {
  // The shell write is expected to print nothing, so output alone makes this route fail.
  world.console_output["adb-write"] = "error: device offline";
  world.console_failing.insert("push");
  EXPECT_EQ(zuv_error([&] { marker(); }),
            "Indexed adb and push unavailable: Indexed marker write returned unexpected output; "
            "ldconsole.exe: exit 1: push failed. Keep unresolved; a fresh visual one-to-one "
            "verification is required.");
  world.console_failing.clear();
  // The empty release fails the first route before its write, so the first cause now names the
  // probe.
  world.console_output = {{"getprop", ""}};
  world.console_failing.insert("push");
  EXPECT_EQ(zuv_error([&] { marker(); })
                .rfind("Indexed adb and push unavailable: Indexed getprop "
                       "ro.build.version.release returned an empty response; ",
                       0),
            0U);
  EXPECT_FALSE(probe_folders_left());
}

TEST_F(MarkerTest, APushReturnsItsLabelWhateverItPrintsAndLeavesNoFolder) {
  // The shell route fails here although the probe passes, which leads to the push by the other
  // way.
  world.console_failing.insert("adb-write");
  world.console_output["push"] = "anything at all";
  EXPECT_EQ(marker(), "indexed-push-marker");
  EXPECT_EQ(on_device(), nonce + "\n");
  EXPECT_FALSE(probe_folders_left());
}

TEST_F(MarkerTest, StopLeavesAtOnceWithoutAPush) {
  // The stop is thrown inside the probe, where an ordinary error would lead on to the push.
  world.hook = [](const std::string& call) {
    if (call.find("getprop") != std::string::npos) throw StopRequested();
  };
  EXPECT_THROW(marker(), StopRequested);
  EXPECT_EQ(world.calls_with("push"), 0U);
}

TEST_F(MarkerTest, EveryMarkerHasItsOwnNonce) {
  const auto [a, a_path] = new_marker();
  const auto [b, b_path] = new_marker();
  EXPECT_NE(a, b);
  EXPECT_EQ(a.size(), 48U);
  // The nonce consists of lowercase hex digits alone, so it needs no quoting in the shell command
  // or the path.
  EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(a_path, "/data/local/tmp/zuv_stage1_probe_" + a);
}

}  // namespace
}  // namespace zuv::testing
