// Stream-mode controllers over the stand-in game modules: the files a run starts
// from, the events it hands over and its thread; and a fixture with such a
// controller on the simulated LDPlayer.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "core/json.hpp"
#include "core/runner.hpp"
#include "ldplayer/ldconsole_client.hpp"
#include "modules/game_bot.hpp"
#include "modules/game_login.hpp"
#include "modules/module_registry.hpp"
#include "modules/standin_script.hpp"
#include "settings/settings_store.hpp"
#include "sim/ldplayer/sim_fixture.hpp"
#include "support/test_env.hpp"
#include "workers/controller.hpp"
#include "workers/controller_fixture.hpp"

namespace zuv::testing {

// A message's text; a pair (a castle's rename) as "<pair>".
inline std::string text_of(const WorkerMessage& message) {
  return std::holds_alternative<std::string>(message) ? std::get<std::string>(message)
                                                      : std::string("<pair>");
}

// `value` as a settings or accounts file, its folder made first.
inline void write_json(const std::filesystem::path& path, const Json& value) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << json_dumps(value, {2});
}

// The texts of `stream`'s events of `kind`, in order.
inline std::vector<std::string> texts_of(const std::vector<WorkerEvent>& events,
                                         std::int64_t stream, const std::string& kind) {
  std::vector<std::string> found;
  for (const WorkerEvent& event : events)
    if (event.index == stream && event.kind == kind) found.push_back(text_of(event.message));
  return found;
}

// `stream`'s whole event trail, for a failure message.
inline std::string trail_of(const std::vector<WorkerEvent>& events, std::int64_t stream) {
  std::string text = "stream " + std::to_string(stream) + ":";
  for (const WorkerEvent& event : events)
    if (event.index == stream) text += "\n  [" + event.kind + "] " + text_of(event.message);
  return text;
}

// Waits for the end of `stream`'s run.
inline void join_run(MultiEmulatorController& controller, std::int64_t stream) {
  const auto thread = controller._locked([&] { return controller._worker_record(stream)->thread; });
  thread->join();
}

// A stream-mode controller's options whose login bootstrap and bots are the delivered
// modules' (the stand-ins here), its events handed to `sink`.
inline MultiEmulatorController::Options standin_stream_options(EventSink sink) {
  MultiEmulatorController::Options options;
  options.stream_mode = true;
  options.event_sink = std::move(sink);
  options.packet_bootstrap = delivered_login_bootstrap(process_modules());
  options.bot_factory = [](BotArguments arguments) {
    return default_bot_factory(process_modules(), std::move(arguments));
  };
  return options;
}

}  // namespace zuv::testing

namespace zuv::sim::testing {

// A stream-mode controller over the stand-in modules on the simulated LDPlayer, whose
// private adb server stands for the machine's. A test writes the settings file at
// settings_path() before make_controller().
class StandInStreamsTest : public SimLdPlayerTest {
 protected:
  void SetUp() override {
    SimLdPlayerTest::SetUp();
    system_root_.emplace("SystemRoot", install_.system_root.string());
    start_machine_adb_server();
  }

  void TearDown() override {
    controller_.reset();
    SimLdPlayerTest::TearDown();
  }

  std::filesystem::path settings_path() const { return root_ / "data" / "vezer31-settings.json"; }

  // The controller over this LDPlayer folder and its settings file; `bot_factory`, when
  // given, in place of the stand-in bot's own.
  void make_controller(BotFactory bot_factory = nullptr) {
    MultiEmulatorController::Options options = zuv::testing::standin_stream_options(events_.sink());
    options.runner = std::make_shared<Runner>();
    options.ld = std::make_shared<LDConsoleClient>(install_.console(), options.runner);
    if (bot_factory) options.bot_factory = std::move(bot_factory);
    controller_ = std::make_unique<MultiEmulatorController>(
        std::shared_ptr<SettingsStore>(SettingsStore::load(settings_path())), std::move(options));
  }

  std::vector<std::string> of(std::int64_t stream, const std::string& kind) const {
    return zuv::testing::texts_of(events_.events(), stream, kind);
  }
  std::string trail(std::int64_t stream) const {
    return zuv::testing::trail_of(events_.events(), stream);
  }
  void join(std::int64_t stream) { zuv::testing::join_run(*controller_, stream); }

  // The stand-in modules' script lives outside the temporary folder under watch.
  zuv::testing::StandInScript script_;
  zuv::testing::ScopedEnv local_{"LOCALAPPDATA", made(root_ / "local").string()};
  zuv::testing::ScopedEnv tmpdir_{"TMPDIR", made(root_ / "tmp").string()};
  std::optional<zuv::testing::ScopedEnv> system_root_;
  zuv::testing::RecordingSink events_;
  std::unique_ptr<MultiEmulatorController> controller_;
};

}  // namespace zuv::sim::testing
