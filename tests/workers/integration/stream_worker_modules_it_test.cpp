// A stream's worker over the stand-in game modules, through the controller's own
// start, login bootstrap, bot and pass round (no LDPlayer: the bootstrap forms packet
// sessions without an Android session): the bot reads the live settings during the
// run, renames a castle through the hooks the worker hands it, and a start first
// completes an import whose commit was interrupted.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/exceptions.hpp"
#include "core/json.hpp"
#include "modules/standin_script.hpp"
#include "settings/config_import.hpp"
#include "settings/config_journal.hpp"
#include "settings/settings_record.hpp"
#include "settings/settings_store.hpp"
#include "support/test_env.hpp"
#include "workers/controller.hpp"
#include "workers/controller_fixture.hpp"
#include "workers/integration/standin_streams.hpp"

namespace zuv::testing {
namespace {

namespace fs = std::filesystem;

class StreamWorkerOnStandInModules : public ::testing::Test {
 protected:
  void SetUp() override {
    write_settings(Json::object());
    write_json(accounts_path(), json_loads(R"j({"version": 2, "emulators": {
        "0": [{"email": "a@x.com", "castles": ["A1", "A2"]}]}})j"));
  }
  void TearDown() override { controller_.reset(); }

  fs::path settings_path() const { return tmp_.path() / "ZuvBot" / "vezer31-settings.json"; }
  fs::path accounts_path() const {
    return settings_path().parent_path() / "gmail-castle-accounts.json";
  }
  // `folder`, made with its parents.
  static fs::path made(const fs::path& folder) {
    fs::create_directories(folder);
    return folder;
  }
  static Json read_json(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return json_loads(std::string(std::istreambuf_iterator<char>(in), {}));
  }
  // Stream 0, "Alpha", without an LDPlayer; `global_changes` over the defaults.
  void write_settings(const Json& global_changes) const {
    Json global = Settings().to_dict();
    for (const auto& [key, value] : global_changes.items())
      global[key] = value;
    write_json(
        settings_path(),
        {{"schema_version", 35},
         {"global", global},
         {"overrides", Json::object()},
         {"last_selected_index", 0},
         {"streams",
          {{"next_index", 1}, {"bindings", {{"0", nullptr}}}, {"names", {{"0", "Alpha"}}}}}});
  }
  // The stand-ins' script: packet sessions without an Android session, and `bot`.
  void script(const Json& bot) {
    script_.write({{"bootstrap", {{"android_session", false}}}, {"bot", bot}});
  }

  void make_controller() {
    MultiEmulatorController::Options options = standin_stream_options(
        [this, record = events_.sink()](std::int64_t index, const std::string& kind,
                                        const WorkerMessage& message) {
          if (on_event) on_event(index, kind, message);
          record(index, kind, message);
        });
    options.services.config_file_ops.write = [this](const fs::path& path, std::string_view data) {
      if (fail_write && ++writes_ == *fail_write) throw OSError(EIO, path.string());
      durable_config_file_ops().write(path, data);
    };
    controller_ = std::make_unique<MultiEmulatorController>(
        std::shared_ptr<SettingsStore>(SettingsStore::load(settings_path())), std::move(options));
  }

  // Starts stream 0 and waits for its run to end.
  void run_stream() {
    ASSERT_TRUE(controller_->start(0));
    join_run(*controller_, 0);
  }

  std::vector<std::string> of(const std::string& kind) const {
    return texts_of(events_.events(), 0, kind);
  }
  std::string trail() const { return trail_of(events_.events(), 0); }
  bool logged(const std::string& line) const {
    const auto logs = of("log");
    return std::find(logs.begin(), logs.end(), line) != logs.end();
  }
  // The run ended by itself, and nothing went wrong on the way.
  void expect_clean_end() const {
    const auto statuses = of("status");
    ASSERT_FALSE(statuses.empty());
    EXPECT_EQ(statuses.back(), "IDLE");
    for (const std::string& line : of("log")) {
      EXPECT_FALSE(line.starts_with("ERROR")) << line;
      EXPECT_FALSE(line.starts_with("Change Lord Name")) << line;
    }
  }

  TempDir tmp_;
  ScopedEnv local_{"LOCALAPPDATA", tmp_.path().string()};
  ScopedEnv tmpdir_{"TMPDIR", made(tmp_.path() / "tmp").string()};
  // Tool discovery finds no LDPlayer.
  ScopedEnv console_{"ZUV_LDCONSOLE", (tmp_.path() / "nowhere" / "ldconsole.exe").string()};
  ScopedEnv adb_{"ZUV_ADB", std::nullopt};
  StandInScript script_;
  // Called on the worker's thread for every event, before it is recorded.
  std::function<void(std::int64_t, const std::string&, const WorkerMessage&)> on_event;
  std::optional<int> fail_write;  // the configuration write that fails, counted from 1
  int writes_ = 0;
  RecordingSink events_;
  std::unique_ptr<MultiEmulatorController> controller_;
};

TEST_F(StreamWorkerOnStandInModules, TheBotTakesASettingsChangeSavedDuringTheRun) {
  script({{"settings", {"research_enabled"}}});
  make_controller();
  // The run holds after its first castle until the change is saved, as the desktop
  // saves it while the worker goes on.
  std::promise<void> first_castle;
  std::promise<void> saved;
  const std::shared_future<void> saved_once = saved.get_future().share();
  on_event = [&](std::int64_t, const std::string& kind, const WorkerMessage& message) {
    if (kind == "log" && text_of(message) == "Stand-in settings on A1: research_enabled=false") {
      first_castle.set_value();
      (void)saved_once.wait_for(std::chrono::seconds(60));
    }
  };
  ASSERT_TRUE(controller_->start(0));
  const bool reached =
      first_castle.get_future().wait_for(std::chrono::seconds(60)) == std::future_status::ready;
  std::optional<std::string> save_failure;
  if (reached) {
    try {
      Settings global = controller_->settings->global_settings();
      global.set("research_enabled", true);
      controller_->settings->set_global(std::move(global));
      controller_->settings_changed();
    } catch (const std::exception& error) {
      save_failure = error.what();
    }
  }
  // Released and joined on every way, so that nothing of the run outlives the test.
  saved.set_value();
  join_run(*controller_, 0);
  on_event = nullptr;
  ASSERT_TRUE(reached) << trail();
  ASSERT_EQ(save_failure, std::nullopt);

  SCOPED_TRACE(trail());
  expect_clean_end();
  const auto logs = of("log");
  std::vector<std::string> read;
  std::copy_if(logs.begin(), logs.end(), std::back_inserter(read),
               [](const std::string& line) { return line.starts_with("Stand-in settings on "); });
  EXPECT_EQ(read, (std::vector<std::string>{"Stand-in settings on A1: research_enabled=false",
                                            "Stand-in settings on A2: research_enabled=true"}));
  EXPECT_EQ(read_json(settings_path())["global"]["research_enabled"], Json(true));
}

TEST_F(StreamWorkerOnStandInModules, ARenameInTheGameReachesTheSettingsAndTheAccounts) {
  write_settings({{"change_lord_name_enabled", true},
                  {"change_lord_name_entries", {{"a@x.com / A1", "Lord A1"}}}});
  script({{"renames", {{"A1", {{"nickname", "Lord A1"}, {"use_gems", false}}}}}});
  make_controller();
  run_stream();

  SCOPED_TRACE(trail());
  expect_clean_end();
  EXPECT_TRUE(logged("Stand-in pass on A1"));
  // The desktop relabels the castle from this event.
  bool announced = false;
  for (const WorkerEvent& event : events_.events()) {
    announced = announced || (event.index == 0 && event.kind == "castle-renamed" &&
                              event.message == WorkerMessage(std::pair<std::string, std::string>(
                                                   "a@x.com / A1", "a@x.com / Lord A1")));
  }
  EXPECT_TRUE(announced);
  // Both files and the live store carry the new name; the game sessions were told.
  EXPECT_EQ(read_json(accounts_path())["emulators"]["0"][0]["castles"], Json({"Lord A1", "A2"}));
  EXPECT_EQ(read_json(settings_path())["global"]["change_lord_name_entries"],
            Json({{"a@x.com / Lord A1", "Lord A1"}}));
  EXPECT_EQ(controller_->settings->global_settings().change_lord_name_entries(),
            Json({{"a@x.com / Lord A1", "Lord A1"}}));
  const auto told = script_.calls_at("sessions.rename_castle");
  ASSERT_EQ(told.size(), 1U);
  EXPECT_EQ(told[0]["args"], Json({"A1", "Lord A1"}));
}

TEST_F(StreamWorkerOnStandInModules, AStartCompletesAnImportWhoseCommitWasInterrupted) {
  script(Json::object());
  make_controller();
  ParsedConfigImport bundle;
  bundle.kind = ConfigImportKind::CompleteBundle;
  bundle.accounts = json_loads(R"j({"version": 2, "emulators": {
      "0": [{"email": "z@x.com", "castles": ["Z1"]}]}})j");
  bundle.settings = BundleSettings{
      35, Settings(), Json::object(), 0,
      json_loads(R"({"next_index": 1, "bindings": {"0": null}, "names": {"0": "Imported"}})")};
  // The commit fails at its first file after the journal: the journal carries it.
  fail_write = 2;
  EXPECT_THROW((void)controller_->import_complete_bundle(bundle), OSError);
  fail_write.reset();
  ASSERT_TRUE(fs::exists(transaction_path(settings_path())));

  run_stream();

  SCOPED_TRACE(trail());
  expect_clean_end();
  EXPECT_TRUE(
      logged("Checking 1 enabled Gmail/castle pairs against the Zuv authorization cache for "
             "\"Imported\""));
  EXPECT_TRUE(logged("Stand-in pass on Z1"));
  EXPECT_FALSE(logged("Stand-in pass on A1"));
  EXPECT_FALSE(fs::exists(transaction_path(settings_path())));
  EXPECT_EQ(controller_->settings->streams()->at("names"), Json({{"0", "Imported"}}));
  EXPECT_EQ(read_json(settings_path())["streams"]["names"], Json({{"0", "Imported"}}));
}

}  // namespace
}  // namespace zuv::testing
