/*
 * Tests the bookkeeping that decides whether a proof still counts: the registry of bindings and
 * blocks, the generation numbers, and the keys and contexts that proofs are compared by. A
 * generation is a pair whose first number rises when all is invalidated and whose second rises for
 * a single index, so a proof under way can notice either. Snapshot keys describe the listed
 * instances and devices, while a context describes the programs, epochs and server the proof rests
 * on.
 */
#include <cmath>
#include <limits>

#include "targets/resolver_fixture.hpp"

namespace zuv::testing {
namespace {

TEST_F(ResolverTest, ReadReuseMustLieBetweenZeroAndFiveSeconds) {
  for (double ok : {0.0, 5.0})
    EXPECT_NO_THROW(TargetResolver(console, adb, ok));
  // NaN compares false with both limits, so a check written as "below 0 or above 5" would let it
  // pass.
  for (double bad : {5.01, -0.01, std::numeric_limits<double>::quiet_NaN()}) {
    EXPECT_EQ(error_text<ValueError>([&] { TargetResolver(console, adb, bad); }),
              "Read binding reuse must be between 0 and 5 seconds")
        << bad;
  }
}

TEST_F(ResolverTest, InvalidatingOneIndexRaisesItsGenerationAndKeepsItsBlock) {
  resolver.resolve(0);
  resolver.resolve(1);
  // A collision leaves 0 and 1 blocked; a block survives the invalidation of one index.
  world.instance(1).reaches = {"emulator-5554"};
  world.device("emulator-5556").state = "offline";
  // Index 1 still has a binding within its reuse window; without this step `resolve` would return
  // it and never meet the collision.
  resolver.invalidate(1);
  EXPECT_EQ(zuv_error([&] { resolver.resolve(1); }),
            "Collision: multiple selected LDPlayer indices share one ADB address");
  ASSERT_TRUE(resolver.blocked(0) && resolver.blocked(1));

  const auto before = resolver.generation(3);
  resolver.invalidate(3);
  // Index 3 was never resolved, yet its generation rises, so a proof of it already under way would
  // be refused as well.
  EXPECT_EQ(resolver.generation(3), std::make_pair(before.first, before.second + 1));
  resolver.invalidate(1);
  EXPECT_TRUE(resolver.blocked(1));
  EXPECT_EQ(resolver.binding(1), nullptr);
}

TEST_F(ResolverTest, InvalidatingAllEmptiesTheRegistryAndKeepsIndexGenerations) {
  resolver.resolve(0);
  resolver.invalidate(0);
  resolver.resolve(0);
  const auto zero = resolver.generation(0);
  resolver.invalidate();
  EXPECT_EQ(resolver.binding(0), nullptr);
  // Invalidating all raises the common number by one and leaves the index's own number as it was,
  // rather than starting it again at zero.
  EXPECT_EQ(resolver.generation(0), std::make_pair(zero.first + 1, zero.second));
}

TEST_F(ResolverTest, ClearingConflictsRaisesTheGenerationOfEachClearedIndex) {
  // With no index given only blocked indices are raised, and none is blocked here, so 7 stays at
  // (0, 0).
  resolver.clear_conflicts();
  EXPECT_EQ(resolver.generation(7), std::make_pair(std::int64_t{0}, std::int64_t{0}));
  // An index given by name is raised even when it has no block to clear.
  resolver.clear_conflicts(7);
  EXPECT_EQ(resolver.generation(7), std::make_pair(std::int64_t{0}, std::int64_t{1}));
  EXPECT_FALSE(resolver.blocked(7));

  // A proof of 7 under way when its conflicts are cleared must not register.
  world.add_pair(7);
  // The hook fires when the marker is read back, after the proof has begun and before its binding
  // is registered.
  world.hook = [&](const std::string& call) {
    if (call.find("shell cat") != std::string::npos) resolver.clear_conflicts(7);
  };
  EXPECT_EQ(zuv_error([&] { resolver.resolve(7); }),
            "Target proof was invalidated while in progress; command blocked");
  EXPECT_EQ(resolver.binding(7), nullptr);
}

TEST_F(ResolverTest, ProofLocksAreOnePerIndex) {
  // The addresses are compared, since two callers exclude each other only if they get the very
  // same lock object.
  EXPECT_EQ(&resolver._proof_lock(2), &resolver._proof_lock(2));
  EXPECT_NE(&resolver._proof_lock(2), &resolver._proof_lock(3));
}

TEST_F(ResolverTest, SnapshotKeysIgnoreOrderAndSeeANewTransport) {
  auto devices = adb.devices();
  const auto instances = console.instances();
  auto reversed = devices;
  std::reverse(reversed.begin(), reversed.end());
  const auto key = snapshot_key(instances, devices);
  EXPECT_EQ(key, snapshot_key(instances, reversed));
  // Attribute order does not count either.
  std::reverse(reversed[0].attributes.begin(), reversed[0].attributes.end());
  EXPECT_EQ(key, snapshot_key(instances, reversed));

  auto reconnected = devices;
  // Changes one attribute of the first device only: the whole key and index 0's selected key must
  // differ, while index 1's selected key stays equal.
  reconnected[0].attributes.back().second = "9";
  const auto changed = snapshot_key(instances, reconnected);
  EXPECT_NE(key, changed);
  EXPECT_NE(selected_key(0, "emulator-5554", key), selected_key(0, "emulator-5554", changed));
  EXPECT_EQ(selected_key(1, "emulator-5556", key), selected_key(1, "emulator-5556", changed));

  // Neither the index nor the address is listed, which gives empty fields instead of an error.
  const auto missing = selected_key(42, "emulator-9999", key);
  EXPECT_FALSE(missing.instance.has_value());
  EXPECT_FALSE(missing.device.has_value());
}

TEST_F(ResolverTest, ProofContextNamesPathsEpochsAndFallbacks) {
  auto context = resolver._context(1);
  EXPECT_EQ(context.console_path, "/opt/ld/ldconsole.exe");
  EXPECT_EQ(context.adb_path, "/opt/ld/adb.exe");
  // With epochs per index the lifecycle is a pair; the other form, a single number, is checked
  // below.
  EXPECT_EQ(context.lifecycle, LifecycleEpoch(std::make_pair(std::int64_t{0}, std::int64_t{0})));
  EXPECT_EQ(context.server_epoch, 1);

  world.lifecycle(0);  // another index: this context stays
  EXPECT_EQ(resolver._context(1), context);
  world.lifecycle(1);
  EXPECT_NE(resolver._context(1), context);

  world.per_index_epochs = false;
  world.server_epoch.reset();
  context = resolver._context(1);
  // The single number counts the verbs on all indices: one on index 0 and one on index 1 make 2.
  EXPECT_EQ(context.lifecycle, LifecycleEpoch(std::int64_t{2}));
  EXPECT_FALSE(context.server_epoch.has_value());

  EXPECT_EQ(error_text<ValueError>([&] { (void)resolver._context(99999); }),
            "Invalid LDPlayer index");
}

TEST_F(ResolverTest, ProofContextResolvesLinkedPrograms) {
  const auto real = temp.path() / "real-console";
  std::ofstream(real) << "";
  std::filesystem::create_symlink(real, temp.path() / "linked");
  // The context holds the real file behind the link, so a link and its target give the same
  // console path.
  world.console_path = temp.path() / "linked";
  EXPECT_EQ(resolver._context(0).console_path, std::filesystem::canonical(real).string());
}

}  // namespace
}  // namespace zuv::testing
