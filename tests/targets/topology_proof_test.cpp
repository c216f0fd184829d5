/*
 * Drives the index-to-serial resolver against a simulated set of LDPlayer instances and ADB
 * devices, and checks the mapping and the evidence lines it gives. A proof writes a marker through
 * an instance index, reads for it on the online serials and accepts a single match. After that it
 * removes the marker and compares a second listing with the first. The tests share the fixture's
 * `world`: they arrange it before resolving, and hooks in it change the topology at a chosen call
 * in the middle of a proof.
 */
#include "core/run_control.hpp"
#include "targets/resolver_fixture.hpp"

namespace zuv::testing {
namespace {

using Rows = std::vector<EmulatorTarget>;

// Both helpers keep the rows and drop the second half of the returned pair, the topology taken
// before the proof.
class TopologyTest : public ResolverTest {
 protected:
  Rows all() { return resolver.resolve_all().first; }
  // An index without an instance yields an empty result, not an error, so callers that expect a
  // row use at(0), which throws instead of reading past the end.
  Rows selected(std::int64_t index) {
    return resolver.resolve_all(std::nullopt, std::nullopt, index).first;
  }
  // The id is text, so a device without a transport id can be written as "None", as the evidence
  // shows it.
  static std::string label(const std::string& serial, const std::string& id) {
    return serial + " (transport_id=" + id + ")";
  }
};

TEST_F(TopologyTest, TwoRunningInstancesAreProvenToTheirOwnSerials) {
  const auto rows = all();
  ASSERT_EQ(rows.size(), 2U);
  EXPECT_EQ(rows[0].adb_serial, "emulator-5554");
  EXPECT_EQ(rows[1].adb_serial, "emulator-5556");
  EXPECT_EQ(rows[1].mapping_status, "verified");
  // A successful read on the own serial adds no line of its own; it shows up in the match count.
  // Comparing the whole vector also fixes the order: reads, count, cleanup.
  EXPECT_EQ(rows[0].evidence,
            (std::vector<std::string>{
                label("emulator-5556", "2") + ": marker read returned empty output",
                "indexed-adb-marker: exact marker matches=1", "own temporary marker removed"}));
  EXPECT_EQ(world.marker_files(), 0U);
}

TEST_F(TopologyTest, InstancesThatAreNotConfirmedRunningGetNoMarker) {
  // The flag has three outcomes: 0 reads as running=False, while 2 reads as running=None. Both
  // withhold the proof.
  world.instance(0).started = 0;
  world.instance(1).started = 2;
  world.device("emulator-5556").state = "unauthorized";
  const auto rows = all();
  EXPECT_EQ(rows[0].evidence,
            (std::vector<std::string>{
                "LDConsole list2 has not confirmed Android running (running=False, "
                "android_started=0, backend_pid=-1)",
                "Online ADB devices awaiting LDConsole readiness: ['emulator-5554']"}));
  EXPECT_EQ(rows[1].evidence[0],
            "LDConsole list2 has not confirmed Android running (running=None, android_started=2, "
            "backend_pid=400)");
  // Without an echo call no marker was written, so there is nothing to clean up on an instance
  // that is not ready.
  EXPECT_EQ(world.calls_with("echo"), 0U);
}

TEST_F(TopologyTest, WithoutOnlineDevicesOnlyTheDeviceMapIsReported) {
  // One device is kept so that the printed map has exactly one entry; clearing the list later must
  // print {} instead.
  world.devices.resize(1);
  world.device("emulator-5554").state = "offline";
  EXPECT_EQ(all()[0].evidence,
            std::vector<std::string>{"No authorized online ADB devices in proof snapshot: "
                                     "{'emulator-5554': 'offline'}"});
  world.devices.clear();
  EXPECT_EQ(all()[1].evidence,
            std::vector<std::string>{"No authorized online ADB devices in proof snapshot: {}"});
}

TEST_F(TopologyTest, AddressesWithoutOrWithABadTransportId) {
  // A missing id does not prevent a proof, as row 0 is still tied to its serial. An id of "0" is
  // rejected as an address, and the evidence holds that error in place of a read result.
  world.device("emulator-5554").transport_id.reset();
  world.device("emulator-5556").transport_id = "0";
  const auto rows = all();
  EXPECT_EQ(rows[0].adb_serial, "emulator-5554");
  EXPECT_EQ(rows[0].evidence[0],
            label("emulator-5556", "0") + ": invalid ADB address: Invalid ADB transport_id");
  EXPECT_EQ(rows[1].evidence[0],
            label("emulator-5554", "None") + ": marker read returned empty output");
}

TEST_F(TopologyTest, AFailedReadIsEvidence) {
  // The key joins serial and command, so just the read on emulator-5556 fails. Row 0 still gets
  // its evidence, but row 1 loses the one serial that could have matched.
  world.shell_failing.insert("emulator-5556:cat");
  const auto rows = all();
  EXPECT_EQ(rows[0].evidence[0], label("emulator-5556", "2") +
                                     ": shell cat of indexed marker failed: adb: exit 1: device "
                                     "'emulator-5556' not found");
  EXPECT_EQ(rows[1].mapping_status, "unresolved");
}

TEST_F(TopologyTest, OneEmulatorUnderTwoSerialsIsNotOneToOne) {
  // The marker written through index 0 now appears under both serials. Two matches are as unusable
  // as none, yet both copies must be removed.
  world.instance(0).reaches = {"emulator-5554", "emulator-5556"};
  const auto row = selected(0).at(0);
  EXPECT_EQ(row.mapping_status, "unresolved");
  EXPECT_EQ(row.evidence,
            (std::vector<std::string>{"indexed-adb-marker: exact marker matches=2",
                                      "Expected exactly one serial; no input is permitted",
                                      "own temporary marker removed"}));
  EXPECT_EQ(world.marker_files(), 0U);
}

TEST_F(TopologyTest, AMarkerMatchingTwoInstancesIsACollision) {
  world.add_pair(2);
  // Instances 0 and 1 now both lead to emulator-5554. Each proof finds one match by itself, so the
  // clash shows when rows are compared, and both then lose their serial. Instance 2 shows that an
  // unrelated row keeps its own.
  world.instance(1).reaches = {"emulator-5554"};
  const auto rows = all();
  for (int i : {0, 1}) {
    EXPECT_EQ(rows[i].evidence.back(),
              "Collision: more than one LDPlayer index matched this serial");
    EXPECT_FALSE(rows[i].adb_serial.has_value());
  }
  EXPECT_EQ(rows[2].adb_serial, "emulator-5558");
}

TEST_F(TopologyTest, CleanupFailures) {
  struct Case {
    std::string name;
    std::function<void()> arrange;
    // Compared with the end of the evidence, so lines from earlier reads need not be listed.
    std::vector<std::string> tail;
  };
  const std::vector<Case> cases = {
      {"direct removal fails after one match",
       [&] { world.shell_failing.insert("emulator-5554:rm"); },
       {"indexed-adb-marker: exact marker matches=1",
        "emulator-5554: direct marker cleanup failed: adb: exit 1: device 'emulator-5554' not "
        "found"}},
      {"indexed removal prints something",
       [&] { world.console_output["adb-rm"] = "rm: busy"; },
       {"indexed-adb-marker: exact marker matches=1",
        "indexed marker cleanup returned unexpected output"}},
      {"push with no match",
       [&] {
         // The failed write makes the resolver fall back to push. With no reachable serial there
         // is no match, hence no known place to remove the pushed file from.
         world.console_failing.insert("adb-write");
         world.instance(0).reaches.clear();
       },
       {"indexed-push-marker: exact marker matches=0",
        "Expected exactly one serial; no input is permitted",
        "push marker could not be located for cleanup"}},
      {"no marker at all, and no indexed removal",
       [&] {
         world.console_failing = {"adb-write", "push", "adb-rm"};
       },
       {"Indexed adb and push unavailable: ldconsole.exe: exit 1: adb-write failed; ldconsole.exe: "
        "exit 1: push failed. Keep unresolved; a fresh visual one-to-one verification is required.",
        "indexed marker cleanup unavailable: ldconsole.exe: exit 1: adb-rm failed"}},
  };
  for (const auto& c : cases) {
    // The fresh world lends its instances and devices to the fixture's `world`, which the lambdas
    // capture by reference. Without this reset, the reaches cleared by the third case would carry
    // over into the fourth.
    World fresh;
    fresh.add_pair(0);
    fresh.add_pair(1);
    std::swap(world.instances, fresh.instances);
    std::swap(world.devices, fresh.devices);
    world.console_output.clear();
    world.console_failing.clear();
    world.shell_failing.clear();
    c.arrange();
    const auto row = selected(0).at(0);
    EXPECT_EQ(row.mapping_status, "unresolved") << c.name;
    // Must stop the test on failure: the subtraction from end() below would otherwise leave the
    // vector.
    ASSERT_GE(row.evidence.size(), c.tail.size()) << c.name;
    EXPECT_EQ(std::vector<std::string>(row.evidence.end() - c.tail.size(), row.evidence.end()),
              c.tail)
        << c.name;
  }
}

TEST_F(TopologyTest, APushWithOneMatchNeedsNoIndexedRemoval) {
  world.console_failing.insert("adb-write");
  const auto row = selected(0).at(0);
  EXPECT_EQ(row.mapping_status, "verified");
  EXPECT_EQ(row.evidence.back(), "own temporary marker removed");
  // The single match tells which serial holds the file, so removal there is enough and the console
  // is not asked to remove it.
  EXPECT_EQ(world.calls_with("--command shell rm -f"), 0U);
  EXPECT_EQ(world.marker_files(), 0U);
}

TEST_F(TopologyTest, TopologyChangesInAllIndicesModeAreUnresolvedRows) {
  // The rename happens at a read, after the first listing and before the second, so the two
  // listings differ. One changed instance unsettles all rows.
  world.hook = [&](const std::string& call) {
    if (call.find("emulator-5556 shell cat") != std::string::npos)
      world.instance(1).name = "renamed";
  };
  const auto [rows, before] = resolver.resolve_all();
  for (const auto& row : rows) {
    EXPECT_EQ(row.mapping_status, "unresolved");
    EXPECT_EQ(row.evidence.back(), "LDPlayer/ADB topology changed during proof; retry discovery");
  }
  EXPECT_EQ(before.instances[1].name,
            "LDPlayer-1");  // the key of the inputs, not of the re-listing
}

TEST_F(TopologyTest, SelectedModeSeesOnlyItsOwnRows) {
  world.add_pair(2);
  // Index 2 and its device change during the proof of index 0, which must not disturb it. The
  // second hook removes the first device, the one index 0 was matched to, and that does count as a
  // change.
  world.hook = [&](const std::string& call) {
    if (call.find("shell cat") != std::string::npos) {
      world.instance(2).name = "elsewhere";
      world.device("emulator-5558").state = "offline";
    }
  };
  EXPECT_EQ(selected(0).at(0).mapping_status, "verified");
  world.hook = [&](const std::string& call) {
    if (call.find("--command shell rm") != std::string::npos)
      world.devices.erase(world.devices.begin());
  };
  EXPECT_EQ(selected(0).at(0).evidence.back(),
            "LDPlayer/ADB topology changed during proof; retry discovery");
}

TEST_F(TopologyTest, ASecondDeviceListingFailure) {
  // Set at the removal, the failure spares the first listing and hits the second. A selected index
  // lets the error out as an exception, while the all-indices mode records it in the rows.
  world.hook = [&](const std::string& call) {
    if (call.find("shell rm") != std::string::npos)
      world.devices_failure = "adb: cannot connect to daemon";
  };
  EXPECT_EQ(error_text<ADBDeviceListError>([&] { selected(0); }), "adb: cannot connect to daemon");
  // The hook stays installed and sets the failure again later; without the reset the next first
  // listing would already fail.
  world.devices_failure.reset();
  const auto rows = all();
  EXPECT_EQ(rows[1].evidence.back(), "adb: cannot connect to daemon");
  EXPECT_EQ(rows[1].mapping_status, "unresolved");
}

TEST_F(TopologyTest, EmptyAndMissingSelections) {
  world.instances.clear();
  // Calls add up over the whole test, so differences are compared. For the missing index 5 one
  // round of two listings is enough, as no row needs a second look.
  const auto calls = world.call_count();
  EXPECT_TRUE(all().empty());
  EXPECT_EQ(world.call_count() - calls, 4U);  // both listings, twice
  world.add_pair(0);
  const auto again = world.call_count();
  EXPECT_TRUE(selected(5).empty());
  EXPECT_EQ(world.call_count() - again, 2U);  // no second listing
}

TEST_F(TopologyTest, StopDuringTheReadStillRemovesTheMarker) {
  // The marker exists by the time of the read. Unlike a failed read, a stop is not turned into
  // evidence: it leaves the resolver, and cleanup has to happen on the way out.
  world.hook = [&](const std::string& call) {
    if (call.find("shell cat") != std::string::npos) throw StopRequested();
  };
  EXPECT_THROW(all(), StopRequested);
  EXPECT_EQ(world.marker_files(), 0U);
}

}  // namespace
}  // namespace zuv::testing
