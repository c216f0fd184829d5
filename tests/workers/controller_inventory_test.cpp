// Construction with and without the LDPlayer tools, the inventory refresh and its
// merge, the first stream table, and the stream bindings and labels.
#include <thread>

#include "android/adb_client.hpp"
#include "core/atomic_write.hpp"
#include "core/errors.hpp"
#include "core/runner.hpp"
#include "ldplayer/ldconsole_client.hpp"
#include "platform/process_info.hpp"
#include "support/scope_exit.hpp"
#include "support/without_access_override.hpp"
#include "targets/emulator_manager.hpp"
#include "targets/target_fakes.hpp"
#include "workers/controller_fixture.hpp"

namespace zuv::testing {
namespace {

// Takes a controller through construction, refresh_instances() and the stream table, with a
// scripted console whose listing, failure and delay the tests choose. A refresh lists the
// instances, merges them with records that workers stored meanwhile, and creates the first stream
// table in the settings store where stream mode has none. A failed write of that table does not
// fail the refresh; it waits until take_stream_table_failure() collects it. Tools put in place by
// find_console() are picked up at construction or, failing that, at the next refresh, so the order
// of find_console() and make() is part of what a test checks.
std::vector<int> indices_of(const std::vector<std::shared_ptr<const LDInstance>>& records) {
  std::vector<int> result;
  for (const auto& record : records)
    result.push_back(record->index());
  return result;
}

using InventoryTest = ControllerTest;

TEST_F(InventoryTest, WithoutToolsStreamModeStartsAndKeepsOnlyTheSeededRecords) {
  MultiEmulatorController::Options options;
  // Index 4 is seeded twice and ahead of 1. One record is kept per index and the later one wins,
  // so instances() gives 1 and 4 in index order, with 4 named "Four again".
  options.instances = {ld_instance(4, "Four", false), ld_instance(1, "One", true),
                       ld_instance(4, "Four again", true)};
  const auto controller = make(true, nullptr, options);
  EXPECT_EQ(controller->ld(), nullptr);
  EXPECT_EQ(controller->adb(), nullptr);
  EXPECT_EQ(controller->manager(), nullptr);
  ASSERT_NE(controller->runner, nullptr);
  // The process id in the path keeps two processes running at once from sharing one commands
  // folder.
  EXPECT_EQ(controller->runner->options().evidence_dir,
            tmp.path() / "ZuvBot" / "multi-emulator" /
                ("process-" + std::to_string(platform::current_process_id())) / "commands");
  EXPECT_DOUBLE_EQ(controller->runner->timeout(), 20.0);
  const auto seeded = controller->instances();
  EXPECT_EQ(indices_of(seeded), (std::vector<int>{1, 4}));
  EXPECT_EQ(seeded[1]->name(), "Four again");
  // Construction alone neither builds a stream table nor writes the settings file; the first
  // refresh does that.
  EXPECT_FALSE(controller->settings->streams().has_value());
  EXPECT_FALSE(fs::exists(settings_file));
  EXPECT_TRUE(events.events().empty());
}

TEST_F(InventoryTest, WithoutToolsOutsideStreamModeConstructionFails) {
  try {
    // With stream mode off, the missing console that the test above tolerates is an error at
    // construction.
    make(false);
    FAIL() << "constructed";
  } catch (const ZuvError& e) {
    EXPECT_EQ(std::string(e.what()),
              "LDConsole does not exist: " + (tmp.path() / "nowhere" / "ldconsole.exe").string());
  }
}

TEST_F(InventoryTest, DiscoveredToolsShareTheControllersRunner) {
  find_console();
  const auto controller = make(false);
  ASSERT_NE(controller->ld(), nullptr);
  // Discovery gives resolved paths. Where the temp folder is reached through a symbolic link, the
  // unresolved path would not match.
  EXPECT_EQ(controller->ld()->executable(), fs::canonical(console.program()));
  EXPECT_EQ(controller->adb()->executable(), fs::canonical(console.adb()));
  // Addresses are compared, not settings: both clients must hold the very runner of the
  // controller, so that its timeout and evidence folder apply to their commands too.
  EXPECT_EQ(&controller->ld()->runner(), controller->runner.get());
  EXPECT_EQ(&controller->adb()->runner(), controller->runner.get());
  ASSERT_NE(controller->manager(), nullptr);
  EXPECT_EQ(controller->manager()->ld().executable(), controller->ld()->executable());
  EXPECT_EQ(console.calls(), 0u);  // construction lists nothing
}

TEST_F(InventoryTest, GivenClientsAreTakenOverWithoutDiscovery) {
  // Discovery would fail here, and outside stream mode that failure would surface.
  auto runner = std::make_shared<const Runner>();
  // Nothing exists at this path. A given client is taken without checking its file, and the test
  // runs no command through it.
  auto ld = std::make_shared<LDConsoleClient>(tmp.path() / "Elsewhere" / "dnconsole.exe", runner);
  {
    MultiEmulatorController::Options options;
    options.ld = ld;
    const auto controller = make(false, nullptr, options);
    EXPECT_EQ(controller->ld(), ld);
    // The ADB client is derived from the console client: adb.exe in the folder that holds
    // dnconsole.exe.
    EXPECT_EQ(controller->adb()->executable(), tmp.path() / "Elsewhere" / "adb.exe");
    EXPECT_NE(controller->manager(), nullptr);
    EXPECT_NE(controller->runner, runner);  // a console client alone does not bring its runner
  }
  {
    auto adb = std::make_shared<ADBClient>("/opt/adb", runner);
    ControllerTools tools{ld, adb,
                          std::make_shared<EmulatorManager>(console_access(*ld), adb_access(*adb))};
    MultiEmulatorController::Options options;
    options.manager = tools;
    const auto controller = make(false, nullptr, options);
    // A complete set is used as it stands, with the same manager and ADB client objects, and here
    // the controller takes over a runner instead of making its own.
    EXPECT_EQ(controller->manager(), tools.manager);
    EXPECT_EQ(controller->adb(), adb);
    EXPECT_EQ(controller->runner.get(), runner.get());  // the console client's
  }
}

TEST_F(InventoryTest, EvidenceFolderFollowsTheDataFolder) {
  const std::string process = "process-" + std::to_string(platform::current_process_id());
  // HOME is set in both cases, so the first also shows that LOCALAPPDATA wins over it; the second
  // unsets LOCALAPPDATA and falls back to HOME.
  ScopedEnv home("HOME", (tmp.path() / "home").string());
  struct Case {
    std::optional<std::string> local;
    fs::path base;
  };
  const Case cases[] = {{(tmp.path() / "apps").string(), tmp.path() / "apps"},
                        {std::nullopt, tmp.path() / "home"}};
  for (const auto& c : cases) {
    ScopedEnv local("LOCALAPPDATA", c.local);
    EXPECT_EQ(MultiEmulatorController::_evidence_dir(),
              c.base / "ZuvBot" / "multi-emulator" / process / "commands");
  }
}

TEST_F(InventoryTest, LegacyConfigAndAccountsPathComeFromTheSettingsFile) {
  EXPECT_FALSE(make()->legacy_config());
  // The content cannot be parsed, yet legacy_config() turns true: the file counts by being there,
  // whatever it holds.
  put_file(settings_file, "not even JSON");
  SettingsStore::Init init;
  init.path = settings_file;
  const auto controller = make(true, std::make_shared<SettingsStore>(init));
  EXPECT_TRUE(controller->legacy_config());
  // The accounts file keeps its fixed name and takes only the folder from the settings path, so
  // the custom file name leaves no trace in the result.
  init.path = tmp.path() / "other" / "custom-name.json";
  EXPECT_EQ(make(true, std::make_shared<SettingsStore>(init))->accounts_path(),
            tmp.path() / "other" / "gmail-castle-accounts.json");
}

TEST_F(InventoryTest, RefreshCreatesTheToolsOnceAndReplacesTheInventory) {
  const auto controller = make();
  // The console appears after construction, so the controller starts without tools and the first
  // refresh has to create the clients and the manager.
  find_console();
  console.list("0,Zero,0,0,0,-1,-1\r\n2,Two,10,20,1,300,400\r\n");
  EXPECT_EQ(indices_of(controller->refresh_instances()), (std::vector<int>{0, 2}));
  // Kept so that the pointer can be compared after the second refresh, which must reuse this
  // client.
  const auto ld = controller->ld();
  ASSERT_NE(ld, nullptr);
  ASSERT_NE(controller->manager(), nullptr);
  // Instance 2 was deleted in LDPlayer: it leaves the inventory.
  console.list("0,Zero,10,20,1,300,400\r\n");
  const auto after = controller->refresh_instances();
  EXPECT_EQ(indices_of(after), (std::vector<int>{0}));
  EXPECT_EQ(after[0]->is_running(), true);
  EXPECT_EQ(controller->ld(), ld);  // never replaced
  // Two refreshes make two calls, so creating the tools costs no listing of its own.
  EXPECT_EQ(console.calls(), 2u);
  EXPECT_TRUE(events.events().empty());  // the refresh reports nothing itself
}

TEST_F(InventoryTest, FailedRefreshKeepsTheInventoryAndStillCreatesTheStreamTable) {
  struct Case {
    const char* name;
    bool console_found;
  };
  // The case without a console has to come first, because nothing in the loop takes the console
  // away again once find_console() has put it there.
  for (const Case c : {Case{"no console", false}, Case{"console fails", true}}) {
    SCOPED_TRACE(c.name);
    // Each case gets its own data folder. With a shared one, the table stored by the first case
    // would already be there for the second.
    TempDir data;
    ScopedEnv local("LOCALAPPDATA", data.path().string());
    SettingsStore::Init init;
    init.path = data.path() / "ZuvBot" / "vezer31-settings.json";
    MultiEmulatorController::Options options;
    options.instances = {ld_instance(3, "Three", true)};
    const auto controller = make(true, std::make_shared<SettingsStore>(init), options);
    if (c.console_found) find_console();
    console.fail(true);
    // The refresh throws, but the table must be stored by then, and the seeded record must still
    // be in the inventory.
    EXPECT_THROW(controller->refresh_instances(), ZuvError);
    EXPECT_EQ(indices_of(controller->instances()), (std::vector<int>{3}));
    // A first start: the seeded instance does not become a stream.
    EXPECT_EQ(json_dumps(controller->settings->streams().value()),
              R"j({"next_index": 0, "bindings": {}, "names": {}})j");
    // Clients made before the listing failed stay.
    EXPECT_EQ(controller->ld() != nullptr, c.console_found);
    console.fail(false);
  }
}

// An empty data folder that cannot be written: the listing still gives the inventory,
// and the first stream table's failed write is kept to be told once, naming the
// settings file. A listing that fails the same way, or whose console fails, tells
// nothing more; a table written at last leaves nothing to tell.
TEST_F(InventoryTest, AFirstStreamTableThatCannotBeWrittenLeavesTheListingAndIsToldOnce) {
  const fs::path folder = settings_file.parent_path();
  fs::create_directories(folder);
  // Read and execute without write lets the folder be listed but refuses new files with EACCES,
  // the errno 13 of the expected text.
  fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec);
  // Gives the write permission back on every way out, a failed ASSERT included, so that the temp
  // folder can be cleaned up.
  const ScopeExit writable([&] { fs::permissions(folder, fs::perms::owner_all); });
  const WithoutAccessOverride no_override;
  // A privileged user such as root can write in spite of the permissions. Unless that ability is
  // really dropped, the write would succeed and the test would show nothing.
  ASSERT_TRUE(no_override.active());
  const auto controller = make();
  find_console();
  console.list("0,Zero,0,0,0,-1,-1\r\n2,Two,10,20,1,300,400\r\n");
  const std::string refusal = "[Errno 13] Permission denied: '" + settings_file.string() + "'";

  EXPECT_EQ(indices_of(controller->refresh_instances()), (std::vector<int>{0, 2}));
  EXPECT_FALSE(controller->settings->streams().has_value());
  // The second field says whether the table reached the file; here it did not. Taking the failure
  // also empties it, so the next call gives nullopt.
  EXPECT_EQ(controller->take_stream_table_failure(), (StreamTableFailure{refusal, false}));
  EXPECT_EQ(controller->take_stream_table_failure(), std::nullopt);
  // The write is tried again because there is still no table, and it fails with the same text.
  // That text has been told already, so nothing new is kept.
  EXPECT_EQ(indices_of(controller->refresh_instances()), (std::vector<int>{0, 2}));
  EXPECT_EQ(controller->take_stream_table_failure(), std::nullopt);
  console.fail(true);
  EXPECT_THROW(controller->refresh_instances(), ZuvError);
  EXPECT_EQ(controller->take_stream_table_failure(), std::nullopt);
  console.fail(false);
  // Equal to the end iterator means the folder is empty: the refused writes left no partial or
  // temporary file behind.
  EXPECT_EQ(fs::directory_iterator(folder), fs::directory_iterator());

  // With the permission back, the next refresh writes the table that the earlier ones could not.
  fs::permissions(folder, fs::perms::owner_all);
  EXPECT_EQ(indices_of(controller->refresh_instances()), (std::vector<int>{0, 2}));
  EXPECT_EQ(controller->take_stream_table_failure(), std::nullopt);
  EXPECT_TRUE(stored_table().has_value());
}

// The settings store of the data folder, writing through steps whose failure the
// test chooses: an errno before the file takes its name, or a folder sync that fails
// after it (EIO, as on a failing disk).
struct ChosenFailure {
  // An errno value, with 0 for no failure. It is raised ahead of the whole write, so the target
  // stays untouched, and it takes precedence over unsynced when both are set.
  int before_rename = 0;
  bool unsynced = false;
};
std::shared_ptr<SettingsStore> store_failing(const fs::path& settings_file,
                                             const ChosenFailure& failure) {
  SettingsStore::Init init;
  init.path = settings_file;
  // failure is captured by reference. The caller must keep it alive as long as the store writes,
  // and may change it between two refreshes to choose how the next write goes.
  init.io.file_ops.write = [&failure](const fs::path& target, std::string_view data) {
    if (failure.before_rename != 0) raise_os_error(failure.before_rename, target.string());
    // A new copy of the normal steps for each write. Only the folder sync is replaced, so the rest
    // of the write really happens and the file is in place when the error comes.
    AtomicWriteOps steps = durable_write_ops();
    if (failure.unsynced) {
      // This error names the folder, while the failure told later names the settings file, so the
      // tests also show that the path is exchanged on the way.
      steps.sync_folder = [](const fs::path& folder) { raise_os_error(EIO, folder.string()); };
    }
    atomic_write(target, data, steps);
  };
  return std::make_shared<SettingsStore>(std::move(init));
}

// A first stream table whose folder sync failed is in the file and the store: it is
// told once as saved, and no later listing writes it again or tells it again.
TEST_F(InventoryTest, AFirstStreamTableInPlaceWithoutItsSyncIsToldOnceAsSaved) {
  ChosenFailure failure{0, true};
  const auto controller = make(true, store_failing(settings_file, failure));
  find_console();
  console.list("0,Zero,0,0,0,-1,-1\r\n");

  EXPECT_EQ(indices_of(controller->refresh_instances()), (std::vector<int>{0}));
  // Asserted before the comparison below, because two absent tables would compare equal as well.
  ASSERT_TRUE(stored_table().has_value());
  EXPECT_EQ(controller->settings->streams(), stored_table());
  // The listing after it, before the box was read, keeps what is to be told.
  failure.unsynced = false;
  EXPECT_EQ(indices_of(controller->refresh_instances()), (std::vector<int>{0}));
  EXPECT_EQ(
      controller->take_stream_table_failure(),
      (StreamTableFailure{"[Errno 5] Input/output error: '" + settings_file.string() + "'", true}));
  EXPECT_EQ(controller->take_stream_table_failure(), std::nullopt);
  EXPECT_EQ(indices_of(controller->refresh_instances()), (std::vector<int>{0}));
  EXPECT_EQ(controller->take_stream_table_failure(), std::nullopt);
}

// A failure told once does not silence a different one that follows it.
TEST_F(InventoryTest, ADifferentStreamTableFailureIsToldAgain) {
  ChosenFailure failure{EACCES, false};
  const auto controller = make(true, store_failing(settings_file, failure));
  find_console();
  console.list("0,Zero,0,0,0,-1,-1\r\n");
  // Builds the failure with the saved flag off. The last check below borrows only the text and
  // sets the flag itself, since that table did reach the file.
  const auto told = [&](const std::string& error) {
    return StreamTableFailure{error + ": '" + settings_file.string() + "'", false};
  };

  (void)controller->refresh_instances();
  EXPECT_EQ(controller->take_stream_table_failure(), told("[Errno 13] Permission denied"));
  (void)controller->refresh_instances();
  EXPECT_EQ(controller->take_stream_table_failure(), std::nullopt);
  // No table is stored yet, so the next refresh tries again and meets the new error. Its text
  // differs from the one told last, and it is therefore told.
  failure.before_rename = ENOSPC;
  (void)controller->refresh_instances();
  EXPECT_EQ(controller->take_stream_table_failure(), told("[Errno 28] No space left on device"));
  failure.before_rename = 0;
  // The third failure comes after the file is in place, so it is reported as saved and the store
  // holds the table afterwards.
  failure.unsynced = true;
  (void)controller->refresh_instances();
  EXPECT_EQ(controller->take_stream_table_failure(),
            (StreamTableFailure{told("[Errno 5] Input/output error").error, true}));
  EXPECT_FALSE(controller->settings->streams() == std::nullopt);
}

TEST_F(InventoryTest, RefreshKeepsARecordAWorkerStoredMeanwhile) {
  find_console();
  const auto controller = make();
  console.list("3,Three,0,0,0,-1,-1\r\n");
  controller->refresh_instances();
  // Objects built here, not by a listing, so the pointer comparisons below can tell a kept record
  // from one that a listing made.
  const auto fresher = ld_instance(3, "Three", true);
  const auto appeared = ld_instance(7, "Seven", true);

  console.list("1,One,0,0,0,-1,-1\r\n");  // 3 is no longer listed
  // Holds the next listing open until release(), which gives the test a window to store records
  // while the refresh is under way.
  console.hold();
  std::vector<std::shared_ptr<const LDInstance>> result;
  // The refresh thread writes result, so it may be read only once let_go has joined that thread.
  std::thread refresh([&] { result = controller->refresh_instances(); });
  // The release has to come before the join, or the join would wait for a listing that is still
  // held. Running on a failed ASSERT too, it prevents the destruction of a joinable thread, which
  // would end the program.
  testing::ScopeExit let_go([&] {
    console.release();
    refresh.join();
  });
  // The first refresh was call 1, so call 2 shows that the held listing has begun. Records stored
  // before this point could still enter the snapshot and would then be replaced.
  ASSERT_TRUE(console.wait_for_calls(2));  // the snapshot is taken; the listing runs
  controller->_remember_instance(fresher);
  controller->_remember_instance(appeared);
  let_go.run();

  // 1 comes from the listing. 3 is no longer listed, but its record changed after the snapshot,
  // and 7 was not in the snapshot at all, so both are kept.
  ASSERT_EQ(indices_of(result), (std::vector<int>{1, 3, 7}));
  EXPECT_EQ(result[1], fresher);  // the very object the worker stored
  EXPECT_EQ(result[2], appeared);

  // A record stored before the snapshot is compared by identity, not by value:
  // the next listing replaces it.
  console.list("3,Three,0,0,0,-1,-1\r\n");
  // Both records are in this refresh's snapshot and nothing has replaced them since, so the
  // listing decides: 7 leaves and 3 is stopped again.
  const auto next = controller->refresh_instances();
  ASSERT_EQ(indices_of(next), (std::vector<int>{3}));
  EXPECT_EQ(next[0]->is_running(), false);
}

TEST_F(InventoryTest, RefreshLiftsCollisionBlocksOnlyWhileNoWorkerIsActive) {
  World world;
  world.add_pair(0);
  world.add_pair(1);
  EmulatorManagerOptions manager_options;
  manager_options.output_dir = tmp.path() / "shots";
  manager_options.lock_dir = tmp.path() / "locks";
  auto runner = std::make_shared<const Runner>();
  // The two clients run the scripted console program and so serve the listing, while the manager
  // resolves its targets against world. The blocks below therefore come from world alone.
  ControllerTools tools{
      std::make_shared<LDConsoleClient>(console.program(), runner),
      std::make_shared<ADBClient>(console.adb(), runner),
      std::make_shared<EmulatorManager>(std::make_shared<FakeConsole>(world),
                                        std::make_shared<FakeAdb>(world), manager_options)};
  MultiEmulatorController::Options options;
  options.manager = tools;
  const auto controller = make(true, nullptr, options);
  TargetResolver& resolver = tools.manager->resolver();
  // Both proven, then LDPlayer 1 reaches the device of LDPlayer 0: both are blocked.
  resolver.resolve(0);
  resolver.resolve(1);
  world.instance(1).reaches = {"emulator-5554"};
  world.device("emulator-5556").state = "offline";
  // Drops what was proven for LDPlayer 1, so that the next resolve has to prove it again in the
  // changed world.
  resolver.invalidate(1);
  EXPECT_ANY_THROW(resolver.resolve(1));
  ASSERT_TRUE(resolver.blocked(0) && resolver.blocked(1));

  HeldBody body;
  controller->_launch_worker(0, body.run());
  body.wait_started();
  controller->refresh_instances();
  EXPECT_TRUE(resolver.blocked(0));  // a worker runs: the blocks stay

  body.release();
  // Releasing the body does not end the worker at once. Without the join the next refresh could
  // still find it active and leave the blocks in place.
  join(*controller, 0);
  controller->refresh_instances();
  EXPECT_FALSE(resolver.blocked(0));
  EXPECT_FALSE(resolver.blocked(1));
}

TEST_F(InventoryTest, RememberedInstancesEmitOnlyNewIndicesAndChangedRunningFlags) {
  const auto controller = make();
  controller->_remember_instance(ld_instance(2, "Two", false));
  controller->_remember_instance(ld_instance(2, "Renamed", false));
  controller->_remember_instance(ld_instance(2, "Renamed", true));
  const auto seen = events.events();
  // Three records are stored but two events sent: the first for a new index, the second for the
  // change from stopped to running. The new name in between is stored silently.
  ASSERT_EQ(seen.size(), 2u);
  for (const auto& event : seen)
    EXPECT_EQ(event, (WorkerEvent{2, "instance-state", std::string()}));
  EXPECT_EQ(controller->instances().at(0)->name(), "Renamed");
}

// --- The first stream table ---------------------------------------------------

TEST_F(InventoryTest, FirstRefreshBuildsTheTableFromOverlaysQueuesAndAnExistingInstallation) {
  find_console();
  console.list("0,Zero,0,0,0,-1,-1\r\n2,Two,0,0,0,-1,-1\r\n");
  // The queue belongs to emulator 5, which the listing does not contain, so stream 5 can only come
  // from the accounts file.
  const std::string queue5 =
      R"({"version": 2, "emulators": {"5": [{"email": "a@example.com", "castles": ["One"]}]}})";
  struct Case {
    const char* name;
    bool file_before;
    bool overlay;
    std::string accounts;
    std::string table;
  };
  // A settings file or an overlay marks an existing installation, whose instances become streams
  // under their own numbers; a first start with neither ignores the listing. In the second case
  // the listing gives 0 and 2 and the queue adds 5, so next_index is 5 + 1 = 6 and stream 5 is
  // named "Queue 6". The overlay case adds 1 to 0 and 2 and goes on at 3. Unreadable accounts add
  // nothing and do not fail the refresh.
  const Case cases[] = {
      {"first start", false, false, "", R"j({"next_index": 0, "bindings": {}, "names": {}})j"},
      {"settings file without a table", true, false, queue5,
       R"j({"next_index": 6, "bindings": {"0": 0, "2": 2, "5": 5}, "names": {"0": "Queue 1", "2": "Queue 3", "5": "Queue 6"}})j"},
      {"first start with an overlay", false, true, "",
       R"j({"next_index": 3, "bindings": {"0": 0, "1": 1, "2": 2}, "names": {"0": "Queue 1", "1": "Queue 2", "2": "Queue 3"}})j"},
      {"unreadable accounts file", true, false, "{broken",
       R"j({"next_index": 3, "bindings": {"0": 0, "2": 2}, "names": {"0": "Queue 1", "2": "Queue 3"}})j"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir data;
    ScopedEnv local("LOCALAPPDATA", data.path().string());
    SettingsStore::Init init;
    init.path = data.path() / "ZuvBot" / "vezer31-settings.json";
    if (c.overlay) init.overrides = Json{{"1", {{"autonomous_interval_minutes", 45}}}};
    if (c.file_before) put_file(*init.path, "{}");
    if (!c.accounts.empty())
      put_file(data.path() / "ZuvBot" / "gmail-castle-accounts.json", c.accounts);
    const auto controller = make(true, std::make_shared<SettingsStore>(init));
    controller->refresh_instances();
    EXPECT_EQ(json_dumps(controller->settings->streams().value()), c.table);
    // The file is read back as well, so a table that stayed in memory would be noticed. Comparing
    // dumped text also fixes the order of the keys.
    EXPECT_EQ(json_dumps(json_loads(slurp(*init.path)).at("streams")), c.table);
  }
}

TEST_F(InventoryTest, AnExistingTableAndLegacyModeAreLeftAlone) {
  SettingsStore::Init init;
  init.path = settings_file;
  init.streams = Json{{"next_index", 0}, {"bindings", Json::object()}};
  // In the test above an overlay like this leads to a new table. Here the table is present,
  // although empty, and that alone prevents one from being built.
  init.overrides = Json{{"1", {{"autonomous_interval_minutes", 45}}}};
  const auto controller = make(true, std::make_shared<SettingsStore>(init));
  controller->_check_stream_access();
  EXPECT_EQ(controller->settings->streams()->at("next_index"), 0);
  EXPECT_FALSE(fs::exists(settings_file));

  // Without this reset the existing table would explain the result; now only the mode can be what
  // keeps a table from being created.
  init.streams.reset();
  // The lambda is called on the spot to build the options. It supplies a console client, because
  // construction outside stream mode fails when none can be found.
  const auto legacy = make(false, std::make_shared<SettingsStore>(init), [&] {
    MultiEmulatorController::Options options;
    options.ld =
        std::make_shared<LDConsoleClient>(console.program(), std::make_shared<const Runner>());
    return options;
  }());
  console.list("4,Four,0,0,0,-1,-1\r\n");
  legacy->refresh_instances();
  EXPECT_FALSE(legacy->settings->streams().has_value());
  EXPECT_FALSE(fs::exists(settings_file));
  // Outside stream mode every known instance is its own work unit.
  EXPECT_EQ(legacy->stream_bindings(), (StreamBindings{{4, 4}}));
}

// --- Bindings and labels ------------------------------------------------------

TEST_F(InventoryTest, BindingsAndLabelsFollowTheTable) {
  const auto controller = make();
  EXPECT_TRUE(controller->stream_bindings().empty());
  EXPECT_TRUE(controller->stream_labels().empty());

  // The keys are out of order on purpose: bindings and labels come back sorted by stream. A null
  // binding is a stream without an LDPlayer. Streams 0 and 1 have no name and get "Queue" with
  // their number plus one.
  controller->settings->set_streams(Json::parse(
      R"({"next_index": 4, "bindings": {"2": 1, "0": null, "1": 1}, "names": {"2": "Farm"}})"));
  EXPECT_EQ(controller->stream_bindings(), (StreamBindings{{0, std::nullopt}, {1, 1}, {2, 1}}));
  EXPECT_EQ(
      controller->stream_labels(),
      (StreamLabels{{0, "Stream 1 · Queue 1"}, {1, "Stream 2 · Queue 2"}, {2, "Stream 3 · Farm"}}));
  // Numbered in the order asked for.
  EXPECT_EQ(controller->stream_labels(std::vector<std::int64_t>{2, 0}),
            (StreamLabels{{2, "Stream 1 · Farm"}, {0, "Stream 2 · Queue 1"}}));
  // next_index is 4, but stream 3 has no binding, so asking for its label raises instead of
  // inventing one.
  EXPECT_THROW(controller->stream_labels(std::vector<std::int64_t>{3}), KeyError);

  // One read gives what the separate reads give.
  const StreamTable table = controller->stream_table();
  EXPECT_TRUE(table.present);
  EXPECT_EQ(table.bindings, controller->stream_bindings());
  EXPECT_EQ(table.labels, controller->stream_labels());
}

TEST_F(InventoryTest, LabelsAreRenumberedWhenAnEarlierStreamGoes) {
  const auto controller = make();
  controller->settings->set_streams(
      Json::parse(R"({"next_index": 3, "bindings": {"0": 0, "1": 1, "2": 2}})"));
  EXPECT_EQ(controller->stream_labels(),
            (StreamLabels{
                {0, "Stream 1 · Queue 1"}, {1, "Stream 2 · Queue 2"}, {2, "Stream 3 · Queue 3"}}));
  Json table = *controller->settings->streams();
  // Stream 1 leaves both maps. Stream 2 then moves up to second place, but keeps "Queue 3", which
  // follows its own number.
  table["bindings"].erase("1");
  table["names"].erase("1");
  controller->settings->set_streams(table);
  EXPECT_EQ(controller->stream_labels(),
            (StreamLabels{{0, "Stream 1 · Queue 1"}, {2, "Stream 2 · Queue 3"}}));
}

TEST_F(InventoryTest, TimerFilesLieBesideTheSettingsFile) {
  const auto controller = make();
  EXPECT_EQ(controller->_timer_path(12), tmp.path() / "ZuvBot" / "autonomous" / "stream-12.json");
}

TEST_F(InventoryTest, TargetsAreFoundByNameIdentityOfTheirLabel) {
  // The name is "Straße" in UTF-8. The literal is split before the last letter because a hex
  // escape takes in all hex digits that follow, and "e" is one of them.
  const std::vector<SharedCastleTarget> targets = {
      std::make_shared<CastleTarget>(CastleTarget{"a@example.com", "North"}),
      std::make_shared<CastleTarget>(CastleTarget{"B@Example.com",
                                                  "Stra\xc3\x9f"
                                                  "e"}),
  };
  // Outer spaces and letter case are ignored in both parts. "STRASSE" matches because full case
  // folding turns ß into ss, which plain lowercasing would not do.
  EXPECT_EQ(MultiEmulatorController::_target_for_label(targets, "  b@example.COM /  STRASSE "),
            targets[1]);
  // The same address with another castle gives nullptr, so both parts have to match.
  EXPECT_EQ(MultiEmulatorController::_target_for_label(targets, "a@example.com / South"), nullptr);
}

}  // namespace
}  // namespace zuv::testing
