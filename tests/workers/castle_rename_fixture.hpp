// A configuration folder with every copy of one castle's nickname ("a@x.com /
// Old", user id 42, realm 7): accounts, settings labels, a login cache, a
// construction snapshot and timer files; worker records the test fills, and the
// events and wake-ups the rename produced.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "catalogs/construction_store.hpp"
#include "core/json.hpp"
#include "core/scoped_temp_dir.hpp"
#include "core/text.hpp"
#include "settings/account_store.hpp"
#include "settings/settings_record.hpp"
#include "settings/settings_store.hpp"
#include "workers/castle_rename.hpp"
#include "workers/timer_registry.hpp"

namespace zuv::testing {

// The three labels differ in one part each: kNew keeps the email and changes the nickname, while
// kOther keeps the nickname "Old" under another email. A rename that compared nicknames alone
// would therefore also change kOther, and the tests would see it.
inline const std::string kOld = "a@x.com / Old";
inline const std::string kNew = "a@x.com / New";
inline const std::string kOther = "b@x.com / Old";

// Packet sessions that count their relabellings.
class CountingSessions : public PacketSessions {
 public:
  std::shared_ptr<PacketSession> current() override { return nullptr; }
  void restore_expired() override {}
  void close() override {}
  void rename_castle(const CastleProfile& /*profile*/, const std::string& nickname) override {
    // Throws before the nickname is recorded, so renamed holds just the relabellings that went
    // through.
    if (fail) throw OSError(EIO, "session relabel");
    renamed.push_back(nickname);
  }
  std::shared_ptr<PacketAuthStore> auth_store() const override { return store; }

  std::vector<std::string> renamed;
  // Null unless a test sets it. Sessions with a store point the rename at that store's cache
  // folder instead of root / "packet-auth".
  std::shared_ptr<PacketAuthStore> store;
  bool fail = false;
};

struct FakeWorker {
  FakeWorker(bool active_, std::shared_ptr<EventRegistry> timers_,
             const std::vector<CastleTarget>& castles, CountingSessions* sessions_)
      : active(active_), timers(std::move(timers_)), sessions(sessions_) {
    // Each castle is copied into its own target, so a rename changes the record and never the list
    // the test passed in.
    for (const CastleTarget& castle : castles) {
      targets.push_back(std::make_shared<CastleTarget>(castle));
    }
  }

  // The targets as they stand.
  std::vector<CastleTarget> castles() const {
    std::vector<CastleTarget> values;
    for (const auto& target : targets)
      values.push_back(*target);
    return values;
  }

  bool active = false;
  std::shared_ptr<EventRegistry> timers;
  std::vector<std::shared_ptr<CastleTarget>> targets;
  // Not owned. Two workers, or a worker and the caller of the rename, may point to the same
  // sessions.
  CountingSessions* sessions = nullptr;
};

// A type of its own, so that EXPECT_THROW can tell the deliberate stop from an OSError or
// ValueError raised by the rename itself.
struct FailAfter : std::runtime_error {
  using std::runtime_error::runtime_error;
};

class CastleRenameTest : public ::testing::Test {
 public:
  // The order matters: the folder must exist before the files are written, and the settings file
  // must be written before load_store() reads it.
  CastleRenameTest() {
    std::filesystem::create_directories(root);
    write_settings(settings_payload());
    write_json(accounts_file, accounts());
    load_store();
  }

  // --- The configuration ---------------------------------------------------

  static Json global_profile() {
    Json plan = Settings().get("construction_plan");
    plan["castles"] = {{kOld, "global"}, {"c@x.com / Z", "global"}};
    Json map = Settings().to_dict();
    map["change_lord_name_enabled"] = true;
    map["change_lord_name_use_gems"] = false;
    // The first key differs from kOld in case and spacing, so comparing the plain text would not
    // find it.
    map["change_lord_name_entries"] = {{"A@x.com  /  old", "New"}, {kOther, "Other"}};
    map["city_shield_castle"] = Json::array({kOld, kOther});
    map["auto_rss_castle"] = kOld;
    map["construction_plan"] = plan;
    // The trip through Settings gives the payload the shape the settings class itself produces
    // from these values.
    return Settings::from_dict(map, false).to_dict();
  }

  // Stream 1 overrides name the castle in two ways, as a list entry in other case and as a key of
  // the construction castles. Stream 3 names just the castle of the other email, which a rename
  // has to leave alone.
  static Json settings_payload() {
    return {{"schema_version", 35},
            {"global", global_profile()},
            {"overrides",
             {{"1",
               {{"city_shield_castle", Json::array({"a@x.com / OLD"})},
                {"construction_castles", {{kOld, "global"}}}}},
              {"3", {{"auto_rss_castle", kOther}}}}},
            {"last_selected_index", 1},
            {"streams", {{"next_index", 4}, {"bindings", {{"1", nullptr}, {"3", 2}}}}}};
  }

  static Json accounts() {
    return {{"version", 2},
            {"emulators",
             {{"1",
               {{{"email", "A@x.com"}, {"castles", {"Old", "Keep"}}, {"disabled_castles", {"old"}}},
                {{"email", "b@x.com"}, {"castles", {"Old"}}}}},
              {"3", {{{"email", "a@x.com"}, {"castles", {"Keep", "OLD"}}}}}}},
            {"unassigned_legacy", {{{"email", "a@X.com"}, {"castles", {"Old"}}}}}};
  }

  void write_settings(const Json& payload) const {
    spit(settings_file, json_dumps(payload, {2, std::nullopt, false}));
  }
  static void write_json(const std::filesystem::path& file, const Json& value) {
    std::filesystem::create_directories(file.parent_path());
    spit(file, json_dumps(value, {2, std::nullopt, false}));
  }
  static Json read_json(const std::filesystem::path& file) { return json_loads(slurp(file)); }
  // Replaces the store object. A context holds a raw pointer to the store it was built with, so
  // call context() again after loading.
  void load_store() { store = SettingsStore::load(settings_file); }

  // --- The other copies ----------------------------------------------------

  // The login cache of stream 1 with the castle and a castle of another Gmail.
  void write_login_cache(const std::filesystem::path& folder) const {
    // Both rows carry user id 42, realm 7 and the same nickname, which leaves the email as the
    // only thing telling them apart. A match on the two numbers alone would rename the wrong row
    // as well.
    const auto row = [](const char* email, const char* nickname) {
      return Json{{"email", email},
                  {"user_id", 42},
                  {"realm", 7},
                  {"nickname", nickname},
                  {"au_k", {{"protected", "AAAA"}}}};
    };
    write_json(folder / "stream-1.json", {{"version", 1},
                                          {"stream_index", 1},
                                          {"template", nullptr},
                                          {"profiles",
                                           {{"a@x.com", Json::array({row("a@x.com", "Old")})},
                                            {"b@x.com", Json::array({row("b@x.com", "Old")})}}},
                                          {"sessions", Json::object()}});
  }

  void write_snapshot() const {
    ConstructionStore(construction_root)
        .save(42, {{"baselines", Json::object()},
                   {"pending", nullptr},
                   {"snapshot", {{"castle", 42}, {"realm", 7}, {"name", "Old"}}}});
  }

  // Every call opens a new registry over the named file, which is how the tests read what is on
  // disk rather than what another registry holds in memory. The clock stands still, so an event 5
  // or 60 seconds away cannot come due however slowly a test runs.
  std::shared_ptr<EventRegistry> timer_registry(const std::string& name, std::int64_t index) {
    EventRegistryOptions options;
    options.clock = [] { return 1'700'000'000.0; };
    return std::make_shared<EventRegistry>(index, autonomous / name, std::move(options));
  }

  // A timer file holding one event of the castle and one of another castle.
  void write_timers(const std::string& name, std::int64_t index) {
    const auto registry = timer_registry(name, index);
    registry->replace_task_events(kOld, "research",
                                  Json::array({{{"source_id", "r1"}, {"remaining_seconds", 60}}}));
    registry->replace_task_events(kOther, "recruit",
                                  Json::array({{{"source_id", "q1"}, {"remaining_seconds", 90}}}));
  }

  static std::vector<std::string> targets_of(const EventRegistry& registry) {
    std::vector<std::string> labels;
    for (const ScheduledEvent& event : registry.events())
      labels.push_back(event.target);
    return labels;
  }

  // Every copy the rename owns, as it stands on disk and in the worker records.
  Json state() const {
    // Needs the cache, the snapshot and both timer files to exist. The base fixture writes none of
    // them; CastleRenamePropagation does.
    Json result;
    result["settings"] = read_json(settings_file);
    result["accounts"] = read_json(accounts_file);
    result["cache"] = read_json(root / "packet-auth" / "stream-1.json");
    result["snapshot"] = read_json(construction_root / "42.json");
    for (const char* name : {"stream-3.json", "ldplayer-0.json"}) {
      Json labels = Json::array();
      const Json file = read_json(autonomous / name);
      for (const Json& event : file["events"]) {
        // Just the label is kept, so due times and other event fields play no part when two states
        // are compared.
        labels.push_back(event["target"]);
      }
      result["timers"][name] = labels;
    }
    for (const FakeWorker& worker : workers) {
      Json castles = Json::array();
      for (const CastleTarget& target : worker.castles())
        castles.push_back(target.castle);
      result["workers"].push_back(castles);
    }
    // With the journals included, equality with a finished run also shows that no journal was left
    // behind.
    result["journals"] = journals();
    return result;
  }

  // Looks for ".rename-" anywhere in the name, which is wider than what recovery replays, so files
  // that merely resemble a journal are listed too. The directory order is unspecified: sort the
  // result before comparing more than one name.
  std::vector<std::string> journals() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(root)) {
      const std::string name = entry.path().filename().string();
      if (name.find(".rename-") != std::string::npos) names.push_back(name);
    }
    return names;
  }

  // --- The context ---------------------------------------------------------

  CastleRenameContext context() {
    // The callbacks capture this and read the fixture's members when they are called, so a flag
    // changed after the context was built still takes effect.
    CastleRenameContext context;
    context.controller_lock = &controller_lock;
    context.settings = store.get();
    context.accounts_path = accounts_file;
    context.commit = [this](const CastleRenameConfig& config) { commit(config); };
    context.construction_root = construction_root;
    context.timer_path = [this](std::int64_t index) {
      return autonomous / ("stream-" + std::to_string(index) + ".json");
    };
    context.for_each_worker = [this](const std::function<void(RenameWorkerView&)>& visit) {
      for (FakeWorker& worker : workers) {
        // The view lives for one visit, but it points at the worker's own target list, so changes
        // made through it stay in the record.
        RenameWorkerView view{worker.active, worker.timers, &worker.targets, worker.sessions};
        visit(view);
      }
    };
    context.castle_renamed = [this](std::int64_t index, const std::string& old_label,
                                    const std::string& new_label) {
      events.emplace_back(index, old_label, new_label);
    };
    context.settings_changed = [this] { ++settings_changes; };
    context.log = [this](std::int64_t index, const std::string& line) {
      logs.emplace_back(index, line);
    };
    context.after_step = [this](RenameStep step) {
      // An empty fail_after equals no step, so nothing is thrown unless a test names one.
      if (fail_after == step) throw FailAfter("stopped after a step");
    };
    return context;
  }

  // The count and the hook come first, so on_commit still sees the old files. The unsynced failure
  // is thrown last, when the new settings and accounts are already written.
  void commit(const CastleRenameConfig& config) {
    ++commits;
    if (on_commit) on_commit();
    commit_castle_rename(*store, config);
    // Both files in place, their folder's sync failed (EIO, as on a failing disk).
    if (commit_unsynced) throw NotSyncedError(EIO, settings_file.string());
  }

  // Must stay the first member: the paths below are built from it, and members are initialised in
  // the order of declaration.
  ScopedTempDir dir;
  const std::filesystem::path root = dir / "ZuvBot";
  const std::filesystem::path settings_file = root / "vezer31-settings.json";
  const std::filesystem::path accounts_file = root / "gmail-castle-accounts.json";
  const std::filesystem::path autonomous = root / "autonomous";
  const std::filesystem::path construction_root = dir / "construction";
  ReentrantLock controller_lock;
  std::unique_ptr<SettingsStore> store;
  std::vector<FakeWorker> workers;
  std::vector<std::tuple<std::int64_t, std::string, std::string>> events;
  int settings_changes = 0;
  // Counts attempts, including those that end in an exception.
  int commits = 0;
  std::function<void()> on_commit;
  bool commit_unsynced = false;
  std::optional<RenameStep> fail_after;
  std::vector<std::pair<std::int64_t, std::string>> logs;
};

// The array is the castle's identity: normalised email, user id, realm. The email is copied, not
// moved, because the identity reads it too and the order in which arguments are evaluated is not
// fixed.
inline RenameProfile old_castle(std::string nickname = "Old", std::string email = "a@x.com") {
  return RenameProfile(email, std::move(nickname), Json::array({name_identity(email), 42, 7}));
}

}  // namespace zuv::testing
