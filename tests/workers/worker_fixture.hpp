// A stream-mode controller with two streams (0 bound to LDPlayer 1, 1 bound to
// LDPlayer 0), their castle queues, and in-process fakes of the login bootstrap,
// the bot and the steps the worker delegates. Every fake writes what it was asked
// into one shared journal, so a test reads the order of calls from one list.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "core/exceptions.hpp"
#include "core/json.hpp"
#include "core/run_control.hpp"
#include "core/scoped_temp_dir.hpp"
#include "core/text.hpp"
#include "login_cache/login_cache_services.hpp"
#include "modules/game_bot.hpp"
#include "modules/game_capture.hpp"
#include "modules/module_registry.hpp"
#include "settings/settings_record.hpp"
#include "settings/settings_store.hpp"
#include "support/test_env.hpp"
#include "workers/controller.hpp"
#include "workers/controller_sandbox.hpp"
#include "workers/timer_registry.hpp"

namespace zuv::testing {

namespace fs = std::filesystem;

// Lines from the worker threads and the test thread, in the order they took the lock. Readers get
// a copy, so they can walk it while workers keep adding.
class StreamJournal {
 public:
  void add(const std::string& line) {
    const std::lock_guard guard(mutex_);
    lines_.push_back(line);
  }
  std::vector<std::string> lines() const {
    const std::lock_guard guard(mutex_);
    return lines_;
  }
  void clear() {
    const std::lock_guard guard(mutex_);
    lines_.clear();
  }
  bool has(const std::string& line) const {
    // lines() takes the lock itself, and the mutex is not recursive: holding it here as well would
    // deadlock. The match is on a whole line, not a part of one.
    const auto all = lines();
    return std::find(all.begin(), all.end(), line) != all.end();
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
};

// How the fakes behave in one test.
struct StreamScript {
  // When false, the bootstrap still returns a source, but its worker() answers null.
  bool sessions = true;               // the bootstrap forms packet sessions
  std::function<void()> pass;         // runs inside the pass round
  std::function<void()> bootstrap;    // runs inside the bootstrap
  // Any JSON value, so a test can give a refusal text as well as true or false.
  Json switch_answer = true;          // the bot's switch_to_castle
  bool collect_fails = false;         // auto_collect_rss raises
  bool close_tasks_fails = false;     // the "packet connections" closer raises
  bool close_sessions_fails = false;  // the "game sessions" closer raises
  std::function<void()> close_tasks;  // runs inside the "packet connections" closer
};

// Journal and script are held by reference: a test can change the script after the sessions were
// built and the next call follows it. Both must outlive the sessions.
class StreamFakeSessions : public PacketSessions {
 public:
  StreamFakeSessions(StreamJournal& journal, const StreamScript& script)
      : journal_(journal), script_(script) {}
  std::shared_ptr<PacketSession> current() override { return nullptr; }
  void restore_expired() override {}
  void close() override {
    // The line is added before the failure, so a test can tell a close that failed from one that
    // was never tried.
    journal_.add("sessions.close");
    if (script_.close_sessions_fails) throw RuntimeError("socket gone");
  }
  void rename_castle(const CastleProfile&, const std::string&) override {}

 private:
  StreamJournal& journal_;
  const StreamScript& script_;
};

// Gives the same sessions object, or the same null, on every call; the run control is ignored.
class StreamFakeSource : public PacketSource {
 public:
  explicit StreamFakeSource(std::shared_ptr<PacketSessions> sessions)
      : sessions_(std::move(sessions)) {}
  std::shared_ptr<PacketSessions> worker(RunControl&) override { return sessions_; }

 private:
  std::shared_ptr<PacketSessions> sessions_;
};

class StreamFakeBot : public Vezer31Bot {
 public:
  // Keeps the arguments it was built with, so its sessions are exactly those the controller passed
  // in.
  StreamFakeBot(StreamJournal& journal, const StreamScript& script, BotArguments given)
      : journal_(journal), script_(script), arguments(std::move(given)) {}
  Json switch_to_castle(const std::string& email, const std::string& castle) override {
    journal_.add("switch " + email + " / " + castle);
    return script_.switch_answer;
  }
  void start_fresh_pass() override { journal_.add("start_fresh_pass"); }
  void run() override {}
  void auto_collect_rss() override {
    // Recorded first, so a collection that fails still shows that it was attempted.
    journal_.add("auto_collect_rss");
    if (script_.collect_fails) throw RuntimeError("farm moved");
  }
  bool has_close_packet_tasks() const override { return true; }
  void _close_packet_tasks() override {
    journal_.add("close_packet_tasks");
    // The hook runs after the line is recorded and before the scripted failure, so a test can act
    // in the middle of the closing and still have it fail. If the hook throws, its own error goes
    // out instead.
    if (script_.close_tasks) script_.close_tasks();
    if (script_.close_tasks_fails) throw RuntimeError("tasks stuck");
  }
  void log(const std::string&) override {}
  std::shared_ptr<PacketSessions> packet_sessions() const override {
    return arguments.packet_sessions;
  }

 private:
  StreamJournal& journal_;
  const StreamScript& script_;

 public:
  BotArguments arguments;
};

// Starting gives no capture and is not recorded; closing is, so its place among the other closing
// steps can be checked.
class StreamFakeCapture : public CaptureModule {
 public:
  explicit StreamFakeCapture(StreamJournal& journal) : journal_(journal) {}
  std::shared_ptr<Capture> start_capture(Vezer31Bot&, bool) override { return nullptr; }
  void close_capture(Vezer31Bot&) override { journal_.add("close_capture"); }

 private:
  StreamJournal& journal_;
};

// A delivered module that only has to be importable.
class StreamPresentModule : public DeliveredModule {};

// SetUp writes the settings and accounts files but builds no controller. A test first rewrites the
// files or fills in `script` as it needs, then calls make(); until then `controller` is null and
// the helpers that run a worker must not be used.
class WorkerTest : public ::testing::Test, public ControllerSandbox {
 protected:
  void SetUp() override {
    write_json(settings_file, settings_payload(Json::object()));
    write_json(accounts_file(), accounts());
  }

  static Json settings_payload(const Json& overrides, const Json& global_changes = Json::object()) {
    // Starts from the default settings and replaces just the keys given, so a test names nothing
    // but what it changes.
    Json global = Settings().to_dict();
    for (const auto& [key, value] : global_changes.items())
      global[key] = value;
    // The bindings are crossed on purpose of comparison: stream 0 has emulator 1 and stream 1 has
    // emulator 0. Code that takes a stream index for an LDPlayer index then shows a wrong number
    // in the journal, which equal indexes would hide.
    return {{"schema_version", 35},
            {"global", global},
            {"overrides", overrides},
            {"last_selected_index", 0},
            {"streams",
             {{"next_index", 2},
              {"bindings", {{"0", 1}, {"1", 0}}},
              {"names", {{"0", "Alpha"}, {"1", "Beta"}}}}}};
  }
  // The two queues differ in length, two castles against one, so the castle counts in the journal
  // tell them apart.
  static Json accounts() {
    return json_loads(R"j({"version": 2, "emulators": {
        "0": [{"email": "a@x.com", "castles": ["A1", "A2"]}],
        "1": [{"email": "b@x.com", "castles": ["B1"]}]}})j");
  }
  static void write_json(const fs::path& path, const Json& value) {
    fs::create_directories(path.parent_path());
    // The stream is a temporary, closed at the end of this statement, so the file is complete
    // before anything reads it.
    std::ofstream(path, std::ios::binary) << json_dumps(value, {2});
  }
  fs::path accounts_file() const {
    return settings_file.parent_path() / "gmail-castle-accounts.json";
  }

  // The controller over the files as they are now, with every fake installed;
  // `adjust` changes the options last.
  void make(const std::function<void(MultiEmulatorController::Options&)>& adjust = nullptr) {
    MultiEmulatorController::Options options;
    options.stream_mode = true;
    // Workers call this from their own threads. A message that is not a plain string is recorded
    // as "<pair>", so tests can count such events but not compare their content.
    options.event_sink = [this](std::int64_t index, const std::string& kind,
                                const WorkerMessage& message) {
      const std::string text = std::holds_alternative<std::string>(message)
                                   ? std::get<std::string>(message)
                                   : std::string("<pair>");
      if (fail_sink_on && *fail_sink_on == text) {
        // Cleared before the throw, so the sink fails once: the failing event is not recorded, and
        // a later one with the same text is.
        fail_sink_on.reset();
        throw RuntimeError("sink broke");
      }
      const std::lock_guard guard(events_mutex);
      events.push_back({index, kind, text});
    };
    // Plays the login in a fixed order: journal line, a report, the Android block, the script's
    // hook, the checkpoint and then the source. An error from any step ends it without a source.
    options.packet_bootstrap = [this](EmulatorManager*, std::optional<std::int64_t> emulator,
                                      RunControl& control, const std::vector<Json>& targets,
                                      ReportCallback report, AndroidSessionHook android_session,
                                      std::shared_ptr<PacketAuthStore> store) {
      journal.add("bootstrap emulator=" + (emulator ? std::to_string(*emulator) : "none") +
                  " targets=" + std::to_string(targets.size()) +
                  " store=" + (store ? "yes" : "no"));
      report("log", "bootstrap says hi");
      // The block is handed to the session hook instead of being called here, so its line shows
      // both that the session ran it and which LDPlayer index it got.
      android_session([this](EmulatorManager*, std::int64_t ld) {
        journal.add("android block ld=" + std::to_string(ld));
      });
      if (script.bootstrap) script.bootstrap();
      // Comes after the hook, so whatever the hook did to the run control is met before a source
      // is returned.
      control.checkpoint();
      return std::make_shared<StreamFakeSource>(
          script.sessions ? std::make_shared<StreamFakeSessions>(journal, script) : nullptr);
    };
    options.bot_factory = [this](BotArguments arguments) -> std::unique_ptr<Vezer31Bot> {
      // The line must be built before the arguments are moved into the bot below; the same goes
      // for copying the settings provider.
      journal.add("bot index=" + std::to_string(arguments.index) + " emulator=" +
                  (arguments.emulator ? std::to_string(*arguments.emulator) : "none") +
                  " sessions=" + (arguments.packet_sessions ? "yes" : "absent"));
      {
        // Several streams build their bots at once.
        const std::lock_guard guard(fake_mutex);
        last_provider = arguments.settings_provider;
      }
      auto bot = std::make_unique<StreamFakeBot>(journal, script, std::move(arguments));
      bots_built++;
      return bot;
    };
    // Services and modules are the fixture's own, so what a test registers there is what the
    // controller finds.
    options.services.login_cache_services = services;
    options.services.modules = &modules;
    WorkerSteps& steps = options.services.worker_steps;
    // The binding is looked up when the step runs, not when the options are made, because
    // `controller` does not exist yet at that point. Stream 0 passes 1 to the block with the
    // default files; a stream without a binding throws. The emulator manager is null, so a block
    // must not use it.
    steps.android_session = [this](std::int64_t index, const std::shared_ptr<RunControl>&,
                                   const AndroidBlock& block) {
      // The bound LDPlayer index, as the real session finds it.
      const auto bound = controller->stream_bindings().at(index);
      block(nullptr, bound.value());
    };
    // Stands in for the whole pass round. value() throws when no emulator was given, so a missing
    // binding fails the worker rather than being journaled as a number.
    steps.target_passes = [this](Vezer31Bot& bot, RunControl& control, std::int64_t index,
                                 std::optional<std::int64_t> emulator,
                                 const std::vector<SharedCastleTarget>& targets) {
      journal.add("passes stream=" + std::to_string(index) + " emulator=" +
                  std::to_string(emulator.value()) + " castles=" + std::to_string(targets.size()));
      // Noted before the hook runs, so the flag is already set when `script.pass` looks at it.
      rename_check_set = static_cast<bool>(bot.validate_castle_rename);
      if (script.pass) script.pass();
      // After the hook, so a change the hook made to the run control is met inside the round and
      // not later.
      control.checkpoint();
    };
    steps.observed_client = [this](Vezer31Bot&, RunControl&, std::int64_t index,
                                   std::optional<std::int64_t> emulator) {
      journal.add("observed client stream=" + std::to_string(index) +
                  " emulator=" + std::to_string(emulator.value()));
    };
    // The interval is asked for here, so the line shows the value in force when the work starts.
    // It is dumped as JSON: the number 30 gives interval=30, while a text would keep its quotes.
    steps.autonomous_work = [this](AutonomousWork& work) {
      journal.add(std::string("autonomous stream=") + std::to_string(work.index) +
                  " emulator=" + std::to_string(work.emulator.value()) +
                  " start_now=" + (work.start_now ? "true" : "false") +
                  " castles=" + std::to_string(work.targets.size()) +
                  " interval=" + work.interval_minutes().dump());
    };
    // Runs after every fake is in place, so a test can replace any of them, and before the options
    // are moved away.
    if (adjust) adjust(options);
    // The settings are read from disk now; later edits of the file are not picked up by this line.
    // On a second make() the new controller is built before the old one is destroyed.
    controller = std::make_unique<MultiEmulatorController>(
        std::shared_ptr<SettingsStore>(SettingsStore::load(settings_file)), std::move(options));
  }

  // Runs the stream's worker on this thread, with the settings and queue that a
  // start would prepare, after publishing a record as the launch does.
  WorkerRecordPtr run_inline(std::int64_t index) {
    // value() throws if the start is refused, so a test that expects a refusal has to use
    // start_and_join instead.
    auto plan = controller->_prepare_start(index, false).value();
    auto record = std::make_shared<WorkerRecord>(index, std::make_shared<RunControl>());
    // The record has to be in place before the worker runs, as the worker and the controller's
    // lookups share it.
    controller->_put_worker_record(record);
    // Blocks until the worker has finished, so the returned record shows the final state.
    controller->_run_worker(record, *plan.settings, plan.targets, true);
    return record;
  }
  // Starts the stream and waits for its thread to end.
  bool start_and_join(std::int64_t index) {
    const bool started = controller->start(index);
    // Joined even when the start was refused; join() then waits for an earlier thread of that
    // stream, or returns at once if there is none.
    join(index);
    return started;
  }
  void join(std::int64_t index) {
    // The handle is copied under the controller's lock and joined outside it: a worker that needs
    // the lock to finish would otherwise never end. The shared pointer keeps the thread object
    // alive even if the record is replaced meanwhile.
    const auto thread = controller->_locked([&]() -> std::shared_ptr<WorkerThread> {
      const WorkerRecordPtr record = controller->_worker_record(index);
      return record ? record->thread : nullptr;
    });
    if (thread) thread->join();
  }

 public:
  // One event as the sink received it, with the message already turned into text. Two are equal
  // when all the fields are.
  struct Seen {
    std::int64_t index;
    std::string kind;
    std::string text;
    bool operator==(const Seen&) const = default;
    // GoogleTest finds this through the argument's type and prints the fields in a failed
    // comparison instead of raw bytes.
    friend void PrintTo(const Seen& seen, std::ostream* out) {
      *out << "{" << seen.index << ", " << seen.kind << ", \"" << seen.text << "\"}";
    }
  };

 protected:
  // Copies the stream's events under the lock, in arrival order, so the caller can compare them
  // while other streams still report.
  std::vector<Seen> events_of(std::int64_t index) {
    const std::lock_guard guard(events_mutex);
    std::vector<Seen> result;
    for (const Seen& event : events)
      if (event.index == index) result.push_back(event);
    return result;
  }
  std::vector<std::string> texts_of(std::int64_t index, const std::string& kind) {
    std::vector<std::string> result;
    // events_of() does the locking; taking events_mutex here too would deadlock.
    for (const Seen& event : events_of(index))
      if (event.kind == kind) result.push_back(event.text);
    return result;
  }

  ModuleRegistry modules{nullptr};
  StreamJournal journal;
  StreamScript script;
  std::mutex events_mutex;
  std::vector<Seen> events;
  // The text of the event on which the sink throws; empty means that it never does.
  std::optional<std::string> fail_sink_on;
  // Written by the fakes on the worker threads.
  std::mutex fake_mutex;
  SettingsProvider last_provider;  // of the last bot built; under fake_mutex
  // Atomic because several workers may build bots while the test reads the count.
  std::atomic<int> bots_built = 0;
  std::atomic<bool> rename_check_set = false;
  // Declared last and so destroyed first: the fakes and callbacks it holds refer to the journal,
  // the script and the other members above, which must still exist while it shuts down.
  std::unique_ptr<MultiEmulatorController> controller;
};

}  // namespace zuv::testing
