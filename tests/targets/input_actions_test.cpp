/*
 * Sends taps, swipes, keys and text through the manager to simulated devices, and checks after
 * each call both what input the device received and whether the resolver still holds a binding for
 * instance 0, which is the proof that the instance and its adb serial belong together. Direct
 * actions go through act; checked ones hand a UI snapshot to a choice function and ask a gate
 * before sending. The fixture's world records the calls, and its hook changes an instance in the
 * middle of one, so that the checks made just before sending can be seen to work.
 */
#include "core/run_control.hpp"
#include "targets/manager_fixture.hpp"

namespace zuv::testing {
namespace {

class InputTest : public ManagerTest {
 protected:
  // Acts on instance 0 and gives the error's text, or "<no error>" when the action was sent, which
  // is what the table below compares with.
  std::string act_error(const std::string& action, const Json& params) {
    return zuv_error([&] { manager.act(0, action, params); });
  }
};

TEST_F(InputTest, ATapReachesOnlyTheProvenDevice) {
  const auto record = manager.act(0, "tap", Json{{"x", 0}, {"y", 0}});
  EXPECT_EQ(json_dumps(record),
            "{\"index\": 0, \"adb_serial\": \"emulator-5554\", \"action\": \"tap\", "
            "\"status\": \"sent\", \"mapping_status\": \"verified\", "
            "\"parameters\": {\"x\": 0, \"y\": 0}}");
  EXPECT_EQ(input("emulator-5554"), std::vector<std::string>{"tap 0 0"});
  EXPECT_TRUE(input("emulator-5556").empty());
}

TEST_F(InputTest, ActionsAndTheirChecks) {
  // In each row exactly one of error and sent is empty: an action is either refused with that text
  // or reaches the device as that one input line.
  struct Case {
    std::string action;
    Json params;
    std::string error;  // empty: sent
    std::string sent;
  };
  const std::string outside = "outside current Android screen 720x1280";
  // The rows sit on both sides of each limit. On a 720x1280 screen 719 and 1279 are the last valid
  // coordinates, and 720 or 1280 is refused. 10.0, true and 350.0 are refused for their type,
  // although the two numbers lie in range. A swipe is checked at its end point too: the error for
  // x2 = 3000 names (3000, 4). Text must be a string, so the number 5 fails where "100" passes.
  const std::vector<Case> cases = {
      {"tap", {{"x", 719}, {"y", 1279}}, "", "tap 719 1279"},
      {"tap", {{"x", 720}, {"y", 5}}, "Coordinates (720, 5) " + outside, ""},
      {"tap", {{"x", 5}, {"y", 1280}}, "Coordinates (5, 1280) " + outside, ""},
      {"tap", {{"x", 10.0}, {"y", 5}}, "Coordinates (10.0, 5) " + outside, ""},
      {"tap", {{"x", true}, {"y", 5}}, "Coordinates (True, 5) " + outside, ""},
      {"swipe",
       {{"x1", 1}, {"y1", 2}, {"x2", 3}, {"y2", 4}, {"duration", 1}},
       "",
       "swipe 1 2 3 4 1"},
      {"swipe",
       {{"x1", 1}, {"y1", 2}, {"x2", 3}, {"y2", 4}, {"duration", 60000}},
       "",
       "swipe 1 2 3 4 60000"},
      {"swipe",
       {{"x1", 1}, {"y1", 2}, {"x2", 3}, {"y2", 4}, {"duration", 0}},
       "Swipe duration must be 1..60000 milliseconds",
       ""},
      {"swipe",
       {{"x1", 1}, {"y1", 2}, {"x2", 3}, {"y2", 4}, {"duration", 60001}},
       "Swipe duration must be 1..60000 milliseconds",
       ""},
      {"swipe",
       {{"x1", 1}, {"y1", 2}, {"x2", 3}, {"y2", 4}, {"duration", 350.0}},
       "Swipe duration must be 1..60000 milliseconds",
       ""},
      {"swipe",
       {{"x1", 1}, {"y1", 2}, {"x2", 3000}, {"y2", 4}, {"duration", 1}},
       "Coordinates (3000, 4) " + outside,
       ""},
      {"back", Json::object(), "", "keyevent KEYCODE_BACK"},
      {"home", Json::object(), "", "keyevent KEYCODE_HOME"},
      {"text", {{"text", "0"}}, "", "text 0"},
      {"text", {{"text", "007"}}, "", "text 007"},
      {"text", {{"text", "100"}}, "", "text 100"},
      {"text",
       {{"text", "00"}},
       "ADB text input is restricted to numeric levels/percentages 1..100 or one entry digit",
       ""},
      {"text",
       {{"text", "101"}},
       "ADB text input is restricted to numeric levels/percentages 1..100 or one entry digit",
       ""},
      {"text",
       {{"text", 5}},
       "ADB text input is restricted to numeric levels/percentages 1..100 or one entry digit",
       ""},
      {"key", {{"keycode", "KEYCODE_DEL"}}, "", "keyevent KEYCODE_DEL"},
      {"key",
       {{"keycode", "KEYCODE_HOME"}},
       "ADB key input is restricted to editing the focused numeric level",
       ""},
  };
  for (const auto& c : cases) {
    // Leaves only this row's input to compare. A row that follows a refused one starts without a
    // binding, so the manager has to prove the device again before it can send.
    world.device("emulator-5554").input.clear();
    const auto error = act_error(c.action, c.params);
    EXPECT_EQ(error, c.error.empty() ? "<no error>" : c.error)
        << c.action << " " << c.params.dump();
    EXPECT_EQ(input("emulator-5554"),
              c.sent.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.sent})
        << c.params.dump();
    // A refused input revokes the proof; a sent one keeps it.
    EXPECT_EQ(manager.resolver().binding(0) == nullptr, !c.error.empty()) << c.params.dump();
  }
}

TEST_F(InputTest, KeysCaptureNoFrameAndUnknownActionsTouchNothing) {
  (void)manager.act(0, "back", Json::object());
  EXPECT_EQ(world.calls_with("screencap"), 0U);
  const auto binding = manager.resolver().binding(0);
  // Taken after the first action, so the comparison shows that an unknown action is refused before
  // a single call goes out, and that the binding is left as it was.
  const auto calls = world.call_count();
  EXPECT_EQ(act_error("pinch", Json::object()), "Unknown input action: pinch");
  EXPECT_EQ(world.call_count(), calls);
  EXPECT_EQ(manager.resolver().binding(0), binding);
}

// A missing parameter is the caller's mistake and says nothing about the device, so the proof
// stays. A value that is present but refused, such as x = 720, does revoke it.
TEST_F(InputTest, CallerErrorsPassWithoutRevoking) {
  EXPECT_EQ(error_text<KeyError>([&] { manager.act(0, "tap", Json{{"x", 1}}); }), "'y'");
  EXPECT_NE(manager.resolver().binding(0), nullptr);
  EXPECT_EQ(error_text<TypeError>([&] {
              manager.act(0, "swipe", Json{{"x1", 1}, {"y1", 2}, {"x2", 3}, {"y2", 4}});
            }),
            "swipe() missing 1 required argument: 'duration'");
  EXPECT_TRUE(input("emulator-5554").empty());
  EXPECT_NE(manager.resolver().binding(0), nullptr);
}

TEST_F(InputTest, AChangeBeforeSendingBlocksTheInput) {
  // A tap captures a frame to check its coordinates against. Renaming the instance during that
  // capture puts the change after the first proof but before the send, where only a second check
  // can notice it.
  world.hook = [&](const std::string& call) {
    if (call.find("screencap") != std::string::npos) world.instance(0).name = "moved";
  };
  try {
    (void)manager.act(0, "tap", Json{{"x", 1}, {"y", 1}});
    // Reached only when the tap was sent despite the change.
    FAIL();
  } catch (const MappingError& error) {
    EXPECT_STREQ(error.what(), "Selected LDPlayer/ADB binding changed; command blocked");
  }
  EXPECT_TRUE(input("emulator-5554").empty());
  EXPECT_EQ(manager.resolver().binding(0), nullptr);
}

class CheckedInputTest : public InputTest {
 protected:
  int gate_calls = 0;
  bool gate_answer = true;
  // The returned function reads gate_answer when it is called, so a test can change the answer
  // later; it holds this fixture and must not outlive it.
  std::function<bool()> gate() {
    return [this] {
      ++gate_calls;
      return gate_answer;
    };
  }
};

TEST_F(CheckedInputTest, TheChoiceSeesOneSnapshotOfTheProvenDevice) {
  std::string seen;
  const auto record = manager.act_android_checked(
      0,
      [&](const AndroidUiSnapshot& snapshot) -> InputDecision {
        // Kept for a check after the call, which also shows that the choice really ran.
        seen = snapshot.hierarchy;
        EXPECT_EQ(snapshot.frame.adb_serial, "emulator-5554");
        return std::make_pair(std::string("tap"), Json{{"x", 3}, {"y", 4}});
      },
      gate());
  EXPECT_EQ(seen, "<hierarchy serial=\"emulator-5554\"/>");
  EXPECT_EQ((*record)["status"], "sent");
  EXPECT_EQ(gate_calls, 1);
  EXPECT_EQ(world.calls_with("screencap"), 1U);  // the frame the choice saw, no new capture
  EXPECT_EQ(input("emulator-5554"), std::vector<std::string>{"tap 3 4"});
}

TEST_F(CheckedInputTest, NothingChosenNothingSentDeferredNothingSent) {
  // An empty decision gives an empty result rather than a record. The gate is not asked, since
  // there is nothing to let through, and the proof stays.
  EXPECT_FALSE(manager.act_android_checked(
      0, [](const AndroidUiSnapshot&) -> InputDecision { return {}; }, gate()));
  EXPECT_EQ(gate_calls, 0);
  EXPECT_NE(manager.resolver().binding(0), nullptr);

  gate_answer = false;
  // A deferred input never reaches the ADB operation's own checks.
  const auto record = manager.act_android_checked(
      0,
      [](const AndroidUiSnapshot&) -> InputDecision {
        // A duration of 0 would be refused with an error if it were checked; the status "deferred"
        // instead shows that the gate is asked first.
        return std::make_pair(std::string("swipe"),
                              Json{{"x1", 1}, {"y1", 1}, {"x2", 2}, {"y2", 2}, {"duration", 0}});
      },
      gate());
  EXPECT_EQ((*record)["status"], "deferred");
  EXPECT_TRUE(input("emulator-5554").empty());

  RunControl control;
  // With a real run control as the gate, a pause makes the checkpoint answer false at once, so the
  // tap is deferred and the call does not wait for the run to resume.
  control.set_paused(true);
  const auto paused = manager.act_android_checked(
      0,
      [](const AndroidUiSnapshot&) -> InputDecision {
        return std::make_pair(std::string("tap"), Json{{"x", 1}, {"y", 1}});
      },
      [&] { return control.try_checkpoint(); });
  EXPECT_EQ((*paused)["status"], "deferred");
}

// The direct path accepts "back", but a choice may not return it. Unlike an unknown action given
// to act, this refusal leaves no binding behind.
TEST_F(CheckedInputTest, OnlyTapsAndSwipesAreChosen) {
  EXPECT_EQ(zuv_error([&] {
              manager.act_android_checked(
                  0,
                  [](const AndroidUiSnapshot&) -> InputDecision {
                    return std::make_pair(std::string("back"), Json::object());
                  },
                  nullptr);
            }),
            "Unknown Android UI action: back");
  EXPECT_EQ(manager.resolver().binding(0), nullptr);
}

TEST_F(CheckedInputTest, UiSnapshotsKeepTheProofWhenAndroidHasNoHierarchyYet) {
  (void)manager.screenshot_memory(0);
  // The screenshot above has already set up the binding and the cached geometry, so the checks
  // below can tell whether this failure discards them.
  world.device("emulator-5554").hierarchy_error = true;
  const auto captures = world.calls_with("screencap");
  EXPECT_THROW(manager.android_ui_snapshot(0), AndroidHierarchyError);
  // The hierarchy is read before the frame, so its failure ends the snapshot without a capture.
  EXPECT_EQ(world.calls_with("screencap"), captures);
  EXPECT_NE(manager.resolver().binding(0), nullptr);
  EXPECT_TRUE(manager.cached_geometry(0).has_value());
}

TEST_F(CheckedInputTest, UiSnapshotsAreValidatedAfterTheFrameEvenWhenPinned) {
  const auto snapshot = manager.android_ui_snapshot(0);
  EXPECT_EQ(snapshot.frame.width, 720);
  world.hook = [&](const std::string& call) {
    if (call.find("screencap") != std::string::npos) world.instance(0).name = "moved";
  };
  EXPECT_THROW(manager.android_ui_snapshot(0), MappingError);
  // Without the hook the next snapshot can prove the instance under its new name, and so gets as
  // far as comparing the sizes.
  world.hook = nullptr;
  // The device still reports 720x1280 while its picture is now 10x10; coordinates taken from such
  // a frame would not fit the screen, so the snapshot is refused.
  world.device("emulator-5554").png = ScreenSize{10, 10};
  EXPECT_EQ(zuv_error([&] { manager.android_ui_snapshot(0); }),
            "wm size (720, 1280) disagrees with PNG (10, 10); input blocked");
}

}  // namespace
}  // namespace zuv::testing
