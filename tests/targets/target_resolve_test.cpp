/*
 * Tests the way from an index to a proven ADB address: `resolve` returns a registered binding,
 * challenges it again with a new marker, or runs a full proof, and `validate` checks a binding
 * just before use. The tests change the fake world between or, through its hook, during the calls,
 * then read the outcome from the binding, the error text and the number of commands issued. A
 * binding is tied to a context and to its selected instance and device, and a change in these must
 * void it. Collisions block both indices concerned, and a stop passes through without withdrawing
 * a binding that was registered.
 */
#include "core/run_control.hpp"
#include "targets/resolver_fixture.hpp"

namespace zuv::testing {
namespace {

class ResolveTest : public ResolverTest {
 protected:
  // The number of marker writes through the console so far.
  std::size_t markers() { return world.calls_with("shell \"echo"); }
  // The release probe belongs to the full proof and is skipped by a re-challenge, so counting its
  // calls tells the two apart.
  std::size_t full_proofs() { return world.calls_with("getprop"); }
};

TEST_F(ResolveTest, APinnedBindingIsReusedWithinTheWindowAndReChallengedAfterIt) {
  const auto first = resolver.resolve(0);
  EXPECT_EQ(first->address, (ADBAddress{"emulator-5554", "1"}));
  // The window is 2 s: proofs at 100 and 102 expire at 102 and 104.
  EXPECT_EQ(first->expires_at, 102.0);
  const auto calls = world.call_count();
  // Bindings are compared as pointers, so equality means the very same record was returned.
  EXPECT_EQ(resolver.resolve(0), first);
  EXPECT_EQ(world.call_count(), calls);  // no command at all

  now = 102.0;  // the window is open only while the clock is below the expiry
  const auto second = resolver.resolve(0);
  EXPECT_NE(second, first);
  EXPECT_EQ(second->address, first->address);
  EXPECT_EQ(second->identity, first->identity);
  EXPECT_EQ(second->expires_at, 104.0);
  EXPECT_EQ(markers(), 2U);
  EXPECT_EQ(full_proofs(), 1U);  // a re-challenge, not a full proof
  EXPECT_EQ(resolver.binding(0), second);
}

TEST_F(ResolveTest, FreshAndUnpinnedBindingsAreNeverReused) {
  const auto first = resolver.resolve(0);
  const auto fresh = resolver.resolve(0, true);
  EXPECT_NE(fresh, first);
  EXPECT_EQ(markers(), 2U);

  // Without a transport id the address is not pinned to one connection, so each `resolve`
  // challenges it again, even within the window.
  world.device("emulator-5556").transport_id.reset();
  const auto unpinned = resolver.resolve(1);
  EXPECT_FALSE(unpinned->address.transport_id.has_value());
  const auto lists = world.calls_with("list2");
  EXPECT_NE(resolver.resolve(1), unpinned);
  // The second listing detects a change of the selected rows during the proof. A fresh resolve
  // omits it and makes one listing only.
  EXPECT_EQ(world.calls_with("list2") - lists, 2U);  // start snapshot and the re-read
  const auto fresh_lists = world.calls_with("list2");
  (void)resolver.resolve(1, true);
  EXPECT_EQ(world.calls_with("list2") - fresh_lists, 1U);  // the caller validates instead
}

TEST_F(ResolveTest, WithoutAReuseWindowNothingIsReused) {
  // With a window of 0 the expiry equals the time of the proof, and the clock is never below it.
  TargetResolver no_reuse(console, adb, 0.0, [this] { return now; });
  const auto first = no_reuse.resolve(0);
  EXPECT_NE(no_reuse.resolve(0), first);
}

TEST_F(ResolveTest, ALifecycleVerbOnOneIndexVoidsOnlyItsBinding) {
  const auto zero = resolver.resolve(0);
  const auto one = resolver.resolve(1);
  const auto generation = resolver.generation(0).second;
  world.lifecycle(0);
  EXPECT_EQ(resolver.resolve(1), one);
  const auto again = resolver.resolve(0);
  EXPECT_NE(again, zero);
  // The changed context makes `resolve` invalidate the index itself, which raises its generation
  // by one.
  EXPECT_EQ(resolver.generation(0).second, generation + 1);
  // One proof each for 0 and 1, then one more for 0; index 1 was reused.
  EXPECT_EQ(full_proofs(), 3U);
}

TEST_F(ResolveTest, AServerEpochChangeVoidsAll) {
  const auto zero = resolver.resolve(0);
  const auto one = resolver.resolve(1);
  // The server epoch is shared by all indices, so both need a second full proof, four in total.
  world.server_epoch = 2;
  EXPECT_NE(resolver.resolve(0), zero);
  EXPECT_NE(resolver.resolve(1), one);
  EXPECT_EQ(full_proofs(), 4U);
}

// Restarted outside the program: the epoch file stays as it was, and the new server
// gives index 0's old transport id to the other instance's device.
TEST_F(ResolveTest, AServerRestartedOutsideIsNotReusedWithinTheWindow) {
  const auto zero = resolver.resolve(0);
  ASSERT_EQ(zero->address.transport_id, "1");
  // Only the listener tells of the restart. Reusing the old binding would send commands for index
  // 0 to transport 1, which is now the other device.
  world.server_listener = {2};
  world.device("emulator-5554").transport_id = "2";
  world.device("emulator-5556").transport_id = "1";
  const auto again = resolver.resolve(0);
  EXPECT_NE(again, zero);
  EXPECT_EQ(again->address, (ADBAddress{"emulator-5554", "2"}));
  EXPECT_EQ(full_proofs(), 2U);
}

TEST_F(ResolveTest, AProofRestsOnTheServerItsOwnListingStarted) {
  world.server_listener.clear();  // nothing listens yet
  // The fake server starts with the first device listing, as the real adb client starts its server
  // on demand.
  world.hook = [&](const std::string& call) {
    if (call == "adb devices" && world.server_listener.empty()) world.server_listener = {3};
  };
  const auto binding = resolver.resolve(0);
  // The context must hold the listener found after the listing. With the empty one from before it,
  // the next `resolve` would see a change and could not reuse the binding.
  EXPECT_EQ(binding->context.server_listener, std::vector<std::uint64_t>{3});
  EXPECT_EQ(resolver.resolve(0), binding);
}

TEST_F(ResolveTest, AChangedSelectedIdentityLeadsToAFullProofUnrelatedChangesDoNot) {
  // An unpinned binding is checked on every call, so each rename below is noticed or ignored
  // without moving the clock.
  world.device("emulator-5556").transport_id.reset();
  (void)resolver.resolve(1);
  world.instance(0).name = "elsewhere";
  (void)resolver.resolve(1);
  EXPECT_EQ(full_proofs(), 1U);
  world.instance(1).name = "renamed";
  (void)resolver.resolve(1);
  EXPECT_EQ(full_proofs(), 2U);
}

TEST_F(ResolveTest, AMarkerMismatchIsRemovedThroughTheConsoleAndDropsTheBinding) {
  (void)resolver.resolve(0);
  // The marker now lands on 5556 while the check reads 5554, so the nonce is not found there.
  world.instance(0).reaches = {"emulator-5556"};  // the console's channel reroutes silently
  EXPECT_EQ(
      zuv_error([&] { resolver.resolve(0, true); }),
      "emulator-5554 (transport_id=1): selected target marker mismatch; fresh discovery required");
  EXPECT_EQ(resolver.binding(0), nullptr);
  // The stray file lies on the wrong device, where only the console's channel can reach it.
  EXPECT_EQ(world.marker_files(), 0U);
  world.instance(0).reaches = {"emulator-5554"};
  (void)resolver.resolve(0);
  // The dropped binding leaves nothing to challenge again, so the next `resolve` needs a full
  // proof.
  EXPECT_EQ(full_proofs(), 2U);
}

TEST_F(ResolveTest, ChallengeCleanupFailures) {
  (void)resolver.resolve(0);
  // Makes only the removal through the selected address fail; writing and reading the marker still
  // work.
  world.shell_failing.insert("emulator-5554:rm");
  EXPECT_EQ(zuv_error([&] { resolver.resolve(0, true); }),
            "adb: exit 1: device 'emulator-5554' not found");
  EXPECT_EQ(world.marker_files(), 0U);  // removed through the console instead
  world.shell_failing.clear();

  (void)resolver.resolve(0);
  world.instance(0).reaches.clear();
  // Any text printed by the console's removal counts as a failure, and this error is reported in
  // place of the marker mismatch.
  world.console_output["adb-rm"] = "busy";
  EXPECT_EQ(zuv_error([&] { resolver.resolve(0, true); }),
            "Indexed marker cleanup returned unexpected output");
}

TEST_F(ResolveTest, FullProofFailures) {
  world.instance(0).started = 0;
  // Leaves only emulator-5554, which is online but has no started instance, so the message lists
  // it as awaiting readiness.
  world.devices.resize(1);
  EXPECT_EQ(
      zuv_error([&] { resolver.resolve(0); }),
      "Target 0 unresolved: LDConsole list2 has not confirmed Android running (running=False, "
      "android_started=0, backend_pid=-1); Online ADB devices awaiting LDConsole readiness: "
      "['emulator-5554']");
  EXPECT_EQ(zuv_error([&] { resolver.resolve(9); }), "LDPlayer index 9 not found");
  for (std::int64_t bad : {std::int64_t{-1}, std::int64_t{99999}}) {
    EXPECT_EQ(error_text<ValueError>([&] { resolver.resolve(bad); }), "Invalid LDPlayer index");
  }
}

TEST_F(ResolveTest, ADeviceListFailureDropsTheBindingAndKeepsItsKind) {
  // Unpinned, so that the next call asks for the device list instead of reusing the binding.
  world.device("emulator-5554").transport_id.reset();
  (void)resolver.resolve(0);
  world.devices_failure = "adb: failed to start daemon";
  // The error object itself is needed here: `starting_server` must still be readable, not just the
  // text.
  try {
    (void)resolver.resolve(0);
    FAIL();
  } catch (const ADBDeviceListError& error) {
    EXPECT_TRUE(error.starting_server());
  }
  EXPECT_EQ(resolver.binding(0), nullptr);
}

TEST_F(ResolveTest, CollisionsBlockBothIndicesUntilAContextChangeOrAClear) {
  (void)resolver.resolve(0);
  world.instance(1).reaches = {"emulator-5554"};
  world.device("emulator-5556").state = "offline";
  EXPECT_EQ(zuv_error([&] { resolver.resolve(1); }),
            "Collision: multiple selected LDPlayer indices share one ADB address");
  // Index 0 was proven first but loses its binding too, since nothing shows which of the two owns
  // the address.
  EXPECT_EQ(resolver.binding(0), nullptr);
  // The context recorded for the block of index 0 is that of index 1, whose proof met the
  // collision.
  EXPECT_EQ(resolver.conflict_context(0), resolver._context(1));
  for (std::int64_t i : {0, 1}) {
    EXPECT_EQ(zuv_error([&] { resolver.resolve(i); }),
              "Collision: this LDPlayer index remains blocked until the device list is refreshed");
  }
  world.instance(1).reaches = {"emulator-5556"};
  world.device("emulator-5556").state = "device";
  world.lifecycle(0);  // index 0's own context now differs from the recorded one
  EXPECT_NO_THROW(resolver.resolve(0));
  EXPECT_FALSE(resolver.blocked(0));
  // Index 1's own context still equals the recorded one, so its block stays although its device is
  // back. Only the explicit clear below lifts it.
  EXPECT_TRUE(resolver.blocked(1));
  resolver.clear_conflicts();
  EXPECT_NO_THROW(resolver.resolve(1));
}

TEST_F(ResolveTest, ChangesDuringTheProofAreRefused) {
  struct Case {
    std::string trigger;
    std::function<void()> change;
    std::string message;
  };
  // All three changes happen while the marker is read back, when the proof has nearly succeeded
  // but its binding is not yet registered.
  const std::vector<Case> cases = {
      {"shell cat", [&] { resolver.invalidate(0); },
       "Target proof was invalidated while in progress; command blocked"},
      {"shell cat", [&] { world.lifecycle(0); },
       "ADB/LDPlayer lifecycle changed during marker proof"},
      {"shell cat", [&] { world.server_listener = {7}; },
       "ADB/LDPlayer lifecycle changed during marker proof"},
  };
  for (const auto& c : cases) {
    world.hook = [&](const std::string& call) {
      if (call.find(c.trigger) != std::string::npos) c.change();
    };
    EXPECT_EQ(zuv_error([&] { resolver.resolve(0); }), c.message);
    EXPECT_EQ(resolver.binding(0), nullptr);
    // Takes the hook away before the next round, as it refers to this round's case.
    world.hook = nullptr;
  }
  // A non-fresh re-challenge re-reads the selected rows.
  world.device("emulator-5554").transport_id.reset();
  (void)resolver.resolve(0);
  world.hook = [&](const std::string& call) {
    if (call.find("shell cat") != std::string::npos) world.instance(0).name = "changed";
  };
  EXPECT_EQ(zuv_error([&] { resolver.resolve(0); }),
            "Selected topology changed during marker proof");
}

TEST_F(ResolveTest, StopPassesAndKeepsASurvivingBinding) {
  const auto held = resolver.resolve(0);
  world.hook = [](const std::string& call) {
    if (call.find("shell cat") != std::string::npos) throw StopRequested();
  };
  EXPECT_THROW(resolver.resolve(0, true), StopRequested);
  // A stop says nothing about the target, so the earlier binding stays, while the marker already
  // written is still removed.
  EXPECT_EQ(resolver.binding(0), held);
  EXPECT_EQ(world.marker_files(), 0U);
}

class ValidateTest : public ResolveTest {
 protected:
  // Returns the error text, or "<no error>" when `validate` lets the binding pass.
  std::string blocked(const BindingPtr& binding) {
    return zuv_error([&] { resolver.validate(binding); });
  }
  static constexpr const char* kChanged = "Selected LDPlayer/ADB binding changed; command blocked";
};

TEST_F(ValidateTest, AnUnchangedBindingPassesHoweverOld) {
  const auto binding = resolver.resolve(0, true);
  // Far beyond the expiry of the reuse window, which limits only `resolve`; `validate` looks at
  // what has changed, not at age.
  now = 1e6;
  EXPECT_EQ(blocked(binding), "<no error>");
  world.add_pair(3);  // other instances and devices do not count
  world.instance(1).started = 0;
  world.device("emulator-5556").state = "offline";
  EXPECT_EQ(blocked(binding), "<no error>");
}

TEST_F(ValidateTest, ChangesOfTheBoundRowsOrTheContextBlock) {
  const std::vector<std::pair<std::string, std::function<void()>>> changes = {
      {"instance name", [&] { world.instance(0).name = "x"; }},
      {"instance stopped", [&] { world.instance(0).started = 0; }},
      {"device state", [&] { world.device("emulator-5554").state = "offline"; }},
      {"new transport", [&] { world.device("emulator-5554").transport_id = "77"; }},
      {"device gone", [&] { world.devices.erase(world.devices.begin()); }},
      {"lifecycle", [&] { world.lifecycle(0); }},
      {"connection epoch", [&] { ++world.connection_epoch; }},
      {"server epoch", [&] { world.server_epoch = 5; }},
      {"server restarted", [&] { world.server_listener = {5}; }},
      {"adb path", [&] { world.adb_path = "/other/adb"; }},
  };
  for (const auto& [name, change] : changes) {
    World fresh;
    fresh.add_pair(0);
    fresh.add_pair(1);
    // Restores the original rows after the previous change. The epochs and the listener keep their
    // changed values, which does no harm because the next binding is made after them and records
    // them.
    std::swap(world.instances, fresh.instances);
    std::swap(world.devices, fresh.devices);
    world.adb_path = "/opt/ld/adb.exe";
    const auto binding = resolver.resolve(0, true);
    change();
    // The text is the same for every kind of change, so the name tells which case failed.
    EXPECT_EQ(blocked(binding), kChanged) << name;
    EXPECT_EQ(resolver.binding(0), nullptr) << name;
    resolver.invalidate();
  }
}

TEST_F(ValidateTest, OnlyTheRegisteredRecordPasses) {
  const auto older = resolver.resolve(0, true);
  const auto newer = resolver.resolve(0, true);
  const auto calls = world.call_count();
  EXPECT_EQ(blocked(older), kChanged);
  // No call was made, so the superseded record was recognised from the registry alone, and the
  // newer one stays registered.
  EXPECT_EQ(world.call_count(), calls);  // refused before any listing
  EXPECT_EQ(resolver.binding(0), newer);
  // Equal contents do not suffice: the copy is another object, and `validate` accepts only the
  // registered one.
  auto copy = std::make_shared<const TargetBinding>(*newer);
  EXPECT_EQ(blocked(copy), kChanged);

  // Invalidates the index during validation's own listing. The record was registered at the start,
  // so it must be looked up again after the listing.
  world.hook = [&](const std::string& call) {
    if (call.find("list2") != std::string::npos) resolver.invalidate(0);
  };
  EXPECT_EQ(blocked(newer), kChanged);
}

TEST_F(ValidateTest, AListingFailureWithdrawsTheBindingAndStopDoesNot) {
  auto binding = resolver.resolve(0, true);
  world.devices_failure = "adb: cannot connect to daemon";
  EXPECT_EQ(error_text<ADBDeviceListError>([&] { resolver.validate(binding); }),
            "adb: cannot connect to daemon");
  // When the devices cannot be listed, the binding can no longer be confirmed and is withdrawn,
  // although nothing is known to have changed.
  EXPECT_EQ(resolver.binding(0), nullptr);
  world.devices_failure.reset();
  binding = resolver.resolve(0, true);
  world.hook = [](const std::string& call) {
    if (call.find("devices") != std::string::npos) throw StopRequested();
  };
  EXPECT_THROW(resolver.validate(binding), StopRequested);
  // The stop arises in the same listing step as the failure above but must leave the binding
  // registered.
  EXPECT_EQ(resolver.binding(0), binding);
}

}  // namespace
}  // namespace zuv::testing
