// The castle-creation job: request checks, refusals while the stream is busy, and
// the job's events, error and instance handling over a fake castle-creation module
// and fake LDPlayer services.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "core/build_flag.hpp"
#include "core/errors.hpp"
#include "core/exceptions.hpp"
#include "modules/game_tasks.hpp"
#include "modules/module_registry.hpp"
#include "settings/account_lists.hpp"
#include "support/scope_exit.hpp"
#include "workers/android_turns.hpp"
#include "workers/castle_creation_services.hpp"
#include "workers/controller_android.hpp"
#include "workers/controller_fixture.hpp"

namespace zuv::testing::castle_creation_job_test {
namespace {

// Stream 1 and LDPlayer 3 differ so that swapped arguments show up in the recorded calls: "session
// 3 for 1" would become "session 1 for 3".
constexpr std::int64_t kStream = 1;    // bound to LDPlayer 3
constexpr std::int64_t kUnbound = 2;   // bound to nothing
constexpr std::int64_t kLDPlayer = 3;  // differs from the stream id on purpose

// What the job handed the module.
struct CreationCall {
  // Only whether a manager was passed is kept, not the pointer, so the record stays valid after
  // the controller is gone.
  bool manager = false;
  std::int64_t ldplayer_index = -1;
  // Empty when the request carried no kingdom number, which is the case that needs a confirmed
  // reset target.
  std::optional<std::int64_t> realm;
  std::int64_t count = 0;
  std::optional<std::vector<std::string>> emails;
  fs::path folder;
  std::optional<std::int64_t> inviter_id;
  bool ready_c8 = false;
};

// Hands the test the module's arguments and runs the test's behaviour in its place.
struct ModuleContext {
  // Refers to the job's own control, so the context may be used only while the behaviour is
  // running.
  RunControl& control;
  ReportCallback report;
  std::function<void()> restart_emulator;
  std::function<void()> stop_emulator;
};

// Stands in for the real module on the job's thread. It records the arguments first and then runs
// the test's behaviour, so whatever that throws leaves through the job as a module failure would.
class FakeCastleCreation : public CastleCreationModule {
 public:
  // Read on the job's thread without the lock, so a test may assign it only while no job is
  // running. Left empty, the module returns at once and the job succeeds.
  std::function<void(ModuleContext&)> behaviour;

  void run_castle_creation(EmulatorManager* manager, std::int64_t ldplayer_index,
                           RunControl& control, ReportCallback report,
                           std::optional<std::int64_t> realm, std::int64_t count,
                           std::optional<std::vector<std::string>> emails,
                           const std::filesystem::path& folder,
                           std::optional<std::int64_t> inviter_id,
                           std::function<void()> restart_emulator,
                           std::function<void()> stop_emulator, bool ready_c8) override {
    {
      // The lock covers the record alone and is released before the behaviour runs. A behaviour
      // may block until the test acts, and holding the lock that long would also block call() on
      // the test's thread.
      const std::lock_guard guard(mutex_);
      call_ = CreationCall{manager != nullptr, ldplayer_index, realm, count, emails, folder,
                           inviter_id,         ready_c8};
    }
    ModuleContext context{control, std::move(report), std::move(restart_emulator),
                          std::move(stop_emulator)};
    if (behaviour) behaviour(context);
  }
  // Returns a copy of the latest arguments. The record is overwritten by the next run and not
  // cleared in between, so an empty result means that the module has never run.
  std::optional<CreationCall> call() const {
    const std::lock_guard guard(mutex_);
    return call_;
  }

 private:
  mutable std::mutex mutex_;
  std::optional<CreationCall> call_;
};

// The LDPlayer side: notes every call in order; the instance can be swapped.
class FakeServices : public CastleCreationServices {
 public:
  // Starts without a castle-creation module. SetUp and the cases that swap in new services
  // register one, while the missing-module case depends on the empty registry.
  ModuleRegistry registry{nullptr};

  ModuleRegistry& modules() override { return registry; }
  // Set: the session is the controller's own (its turn queues included).
  MultiEmulatorController* controller = nullptr;

  void android_session(std::int64_t ldplayer_index, RunControl& control, std::int64_t stream_index,
                       const std::function<void()>& block) override {
    note("session " + std::to_string(ldplayer_index) + " for " + std::to_string(stream_index));
    // With a controller set, the block goes through the real turn queue and may have to wait. This
    // path notes the entry but not "session left", so call lists are compared only in cases that
    // leave the controller null.
    if (controller != nullptr) {
      controller->_android_session(ldplayer_index, control, stream_index, block);
      return;
    }
    // The end of the session is noted on both ways out, and the exception is passed on so that the
    // job can still tell a stop from a failure. The catch takes everything because one case throws
    // a plain int.
    try {
      block();
    } catch (...) {
      note("session left");
      throw;
    }
    note("session left");
  }
  std::shared_ptr<const LDInstance> read_instance(std::int64_t ldplayer_index) override {
    // Noted before the lock below is taken: note() locks the same mutex, which is not recursive.
    note("read " + std::to_string(ldplayer_index));
    const std::lock_guard guard(mutex_);
    return instance_;
  }
  void prepare_instance(std::int64_t ldplayer_index, std::int64_t stream_index,
                        RunControl&) override {
    // Preparation is only noted and does not change the instance, so a later read still returns
    // what the test set.
    note("prepare " + std::to_string(ldplayer_index) + " for " + std::to_string(stream_index));
  }
  void stop_instance(std::int64_t ldplayer_index, std::int64_t report_index) override {
    note("stop " + std::to_string(ldplayer_index) + " for " + std::to_string(report_index));
  }

  // May be called from a behaviour on the job's thread. The next read_instance() then returns the
  // new instance, while a pointer read earlier keeps the old one alive.
  void set_instance(std::shared_ptr<const LDInstance> instance) {
    const std::lock_guard guard(mutex_);
    instance_ = std::move(instance);
  }
  // Copies under the lock, since the job may still be adding calls.
  std::vector<std::string> calls() const {
    const std::lock_guard guard(mutex_);
    return calls_;
  }

 private:
  void note(const std::string& call) {
    const std::lock_guard guard(mutex_);
    calls_.push_back(call);
  }

  mutable std::mutex mutex_;
  // Same index, name and running state as the instance SetUp gives the controller, so the job
  // finds what it expects unless a case swaps it.
  std::shared_ptr<const LDInstance> instance_ = ld_instance(3, "LD3", true);
  std::vector<std::string> calls_;
};

// One request; every field as the window would pass it.
struct Request {
  // The fields are Json rather than numbers so that a case can send a wrong type, such as true,
  // 2.5 or "3". The defaults form a request that is accepted on the bound stream.
  Json realm = 7;
  Json count = 2;
  Json emails = nullptr;
  Json inviter_id = nullptr;
  // Matters only when the realm is null; with a kingdom number any value passes.
  Json reset_target = nullptr;
  bool ready_c8 = false;
};

// Hands every call to the test's current fake, so that a case can start afresh.
class CurrentServices : public CastleCreationServices {
 public:
  explicit CurrentServices(const std::shared_ptr<FakeServices>& current) : current_(current) {}
  ModuleRegistry& modules() override { return current_->modules(); }
  void android_session(std::int64_t ldplayer_index, RunControl& control, std::int64_t stream_index,
                       const std::function<void()>& block) override {
    current_->android_session(ldplayer_index, control, stream_index, block);
  }
  std::shared_ptr<const LDInstance> read_instance(std::int64_t ldplayer_index) override {
    return current_->read_instance(ldplayer_index);
  }
  void prepare_instance(std::int64_t ldplayer_index, std::int64_t stream_index,
                        RunControl& control) override {
    current_->prepare_instance(ldplayer_index, stream_index, control);
  }
  void stop_instance(std::int64_t ldplayer_index, std::int64_t report_index) override {
    current_->stop_instance(ldplayer_index, report_index);
  }

 private:
  // A reference to the fixture's pointer, not a copy of it: assigning a new fake to `services`
  // redirects the next call without rebuilding the controller. The pointer must outlive this
  // object, and it may be swapped only between jobs because nothing guards it.
  const std::shared_ptr<FakeServices>& current_;
};

class CastleCreationTest : public ControllerTest {
 protected:
  void SetUp() override {
    find_console();
    MultiEmulatorController::Options options;
    options.instances = {ld_instance(3, "LD3", true)};
    controller = make_with_services(std::move(options));
    // Streams 0 and 1 share LDPlayer 3, which the turn test needs, and stream 2 has an entry but
    // no instance. Stream 9, used later, has no entry at all.
    controller->settings->set_streams(
        Json::parse(R"({"next_index": 3, "bindings": {"0": 3, "1": 3, "2": null}})"));
    // The job finds the module by this name in the registry of the current services, so a case
    // that replaces `services` has to register it again.
    services->registry.register_module(CastleCreationModule::kName, module);
  }

  // A controller whose job reaches `services` as it is at the time of each call.
  std::unique_ptr<MultiEmulatorController> make_with_services(
      MultiEmulatorController::Options options = {}) {
    // Replaces whatever services the given options held. The wrapper follows the fixture's
    // `services`, so controllers made here share the same fake.
    options.services.castle_creation_services = std::make_shared<CurrentServices>(services);
    return make(true, nullptr, std::move(options));
  }

  // A refused request leaves as an exception, not as false.
  bool start(const Request& request, std::int64_t index = kStream) {
    return controller->start_castle_creation(index, request.realm, request.count, request.emails,
                                             request.inviter_id, request.reset_target,
                                             request.ready_c8);
  }
  // Starts the job and waits for its end.
  void run(const Request& request = {}) {
    // A failed assertion here returns from this helper only; the calling test goes on, without the
    // join.
    ASSERT_TRUE(start(request));
    // After the join the job's events and its record are complete, so callers can compare them
    // without polling.
    join(*controller, kStream);
  }
  // The stream's "status", "log" and "finished" events as "kind: message".
  std::vector<std::string> stream_events(std::int64_t index = kStream) const {
    std::vector<std::string> out;
    for (const auto& event : events.events()) {
      // Instance-state events are skipped before std::get, which throws if the message holds
      // another type than text.
      if (event.index != index || event.kind == "instance-state") continue;
      out.push_back(event.kind + ": " + std::get<std::string>(event.message));
    }
    return out;
  }
  // The text of whatever a start raises, or "<started>".
  std::string refusal(const Request& request, std::int64_t index = kStream) {
    // This is a real start: a request that is accepted leaves a job running behind the "<started>"
    // result. The returned bool is not looked at, and only exceptions derived from std::exception
    // are turned into text.
    try {
      start(request, index);
    } catch (const std::exception& e) {
      return e.what();
    }
    return "<started>";
  }

  // Shared with the registry, so a test can change the behaviour and read the call after handing
  // the module over.
  std::shared_ptr<FakeCastleCreation> module = std::make_shared<FakeCastleCreation>();
  std::shared_ptr<FakeServices> services = std::make_shared<FakeServices>();
  // After the fakes, so that it ends (joining its jobs) before they do.
  std::unique_ptr<MultiEmulatorController> controller;
};

// --- Request checks ------------------------------------------------------------

TEST_F(CastleCreationTest, InvalidRequestValuesAreRefusedBeforeTheStreamIsLookedAt) {
  struct Case {
    const char* what;
    Request request;
    std::string refusal;
  };
  const std::string count = "Enter a positive castle count.";
  const std::string realm = "Enter a positive kingdom number.";
  const std::string inviter = "Enter a positive Inviter ID or leave it blank.";
  // Types count as much as values: true, 2.5 and "3" are no castle counts, and 1.0 is no kingdom
  // number although it is whole. "count before realm" has both wrong and expects the count's
  // message, which fixes the order of the checks.
  const std::vector<Case> cases = {
      {"count 0", {.count = 0}, count},
      {"count -1", {.count = -1}, count},
      {"count true", {.count = true}, count},
      {"count 2.5", {.count = 2.5}, count},
      {"count as text", {.count = "3"}, count},
      {"count none", {.count = nullptr}, count},
      {"count before realm", {.realm = 0, .count = 0}, count},
      {"realm 0", {.realm = 0}, realm},
      {"realm -4", {.realm = -4}, realm},
      {"realm false", {.realm = false}, realm},
      {"realm 1.0", {.realm = 1.0}, realm},
      {"empty Gmail list",
       {.emails = Json::array()},
       "Add at least one Gmail or turn off Gmail binding."},
      {"blank Gmail",
       {.emails = {"a@example.com", "  "}},
       "accounts[1].email must be a non-empty email address."},
      {"malformed Gmail",
       {.emails = {"not-an-address"}},
       "accounts[0].email is not a valid email address."},
      {"duplicate Gmail by letter case",
       {.emails = {"Farm@Example.com", " farm@example.com "}},
       "Duplicate Gmail account within this LDPlayer: farm@example.com."},
  };
  for (const auto& c : cases) {
    // The unbound stream would be refused with "Select a stream with an assigned LDPlayer." if it
    // were looked up first. Getting the value's own message on both streams shows that the values
    // are checked earlier.
    for (const std::int64_t index : {kStream, kUnbound}) {
      SCOPED_TRACE(std::string(c.what) + " on stream " + std::to_string(index));
      EXPECT_EQ(refusal(c.request, index), c.refusal);
    }
  }
  // A packaged build drops the inviter ID unchecked, so these values are refused only in other
  // builds.
  if (!IS_RELEASE) {
    for (const Json& id : {Json(0), Json(-3), Json(true), Json(1.5)}) {
      SCOPED_TRACE(id.dump());
      EXPECT_EQ(refusal({.inviter_id = id}, kUnbound), inviter);
    }
  }
  // A refused request leaves no trace: no event on either stream and no worker record.
  EXPECT_TRUE(stream_events().empty());
  EXPECT_TRUE(stream_events(kUnbound).empty());
  EXPECT_EQ(controller->_worker_record(kStream), nullptr);
}

TEST_F(CastleCreationTest, GmailRefusalsAreTheAccountsOwnError) {
  EXPECT_EQ(error_text<AccountDataError>([&] {
              start({.emails = {"a@b.c", "A@B.C"}});
            }),
            "Duplicate Gmail account within this LDPlayer: A@B.C.");
}

TEST_F(CastleCreationTest, ClearingAppDataNeedsTheBoundInstanceConfirmed) {
  const std::string confirm =
      "Confirm the currently assigned LDPlayer before clearing Zuv app data.";
  // With no kingdom number the target must be the bound instance's index as a number. A missing
  // target, another index (5) and the text "3" are all refused alike.
  EXPECT_EQ(refusal({.realm = nullptr}), confirm);
  EXPECT_EQ(refusal({.realm = nullptr, .reset_target = 5}), confirm);
  EXPECT_EQ(refusal({.realm = nullptr, .reset_target = "3"}), confirm);
  EXPECT_TRUE(stream_events().empty());

  // Target 3 equals the stream's binding, so the job starts and the module gets an empty realm.
  run({.realm = nullptr, .reset_target = kLDPlayer});
  ASSERT_TRUE(module->call());
  EXPECT_EQ(module->call()->realm, std::nullopt);
  EXPECT_EQ(module->call()->emails, std::nullopt);  // no Gmail binding asked for

  // With a kingdom number the confirmation is not looked at.
  run({.realm = 12, .reset_target = 5});
  EXPECT_EQ(module->call()->realm, 12);
}

TEST_F(CastleCreationTest, RefusedWhileBusyUnboundOrWithoutTools) {
  const std::string busy = "Stop the selected worker before starting castle creation.";
  const std::string unbound = "Select a stream with an assigned LDPlayer.";
  EXPECT_EQ(refusal({}, kUnbound), unbound);
  EXPECT_EQ(refusal({}, 9), unbound);  // not in the stream table

  {
    HeldBody worker;
    // The held worker occupies the stream until release(), so the refusal below meets a worker
    // that is certainly active.
    controller->_launch_worker(kStream, worker.run());
    worker.wait_started();
    // Drops the worker's own events, so the check below sees only what the refused start might
    // have sent.
    events.clear();
    EXPECT_EQ(refusal({}), busy);
    EXPECT_TRUE(stream_events().empty());
    // Must come before the join, which would otherwise wait for a worker that nobody lets go.
    worker.release();
    join(*controller, kStream);
  }
  // The ended worker's record does not block.
  run();
  EXPECT_EQ(stream_events().back(), "finished: ");

  // Shutdown refuses even an idle stream, and reopening lets it start again.
  controller->begin_shutdown();
  // The stream is idle here, yet shutdown answers with the same message as a busy stream.
  EXPECT_EQ(refusal({}), busy);
  ASSERT_TRUE(controller->cancel_shutdown());
  run();

  // Without the LDPlayer tools no stream has an instance to work on.
  console_env.emplace("ZUV_LDCONSOLE", (tmp.path() / "nowhere" / "ldconsole.exe").string());
  const auto toolless = make_with_services();
  // Stream 1 keeps its binding to LDPlayer 3, so the refusal below can come only from the missing
  // tools and not from a missing binding.
  toolless->settings->set_streams(Json::parse(R"({"next_index": 2, "bindings": {"1": 3}})"));
  ASSERT_EQ(toolless->manager(), nullptr);
  EXPECT_EQ(error_text<ValueError>([&] {
              toolless->start_castle_creation(kStream, 7, 1, nullptr, nullptr, nullptr, false);
            }),
            unbound);
}

TEST_F(CastleCreationTest, InviterIdInAPackagedBuildIsDroppedUnchecked) {
  // IS_RELEASE picks the half that applies to this build. ID 0 would be refused in a development
  // build; in a packaged one the job starts and the module gets no inviter.
  if (!IS_RELEASE) {
    run({.inviter_id = 42});
    EXPECT_EQ(module->call()->inviter_id, 42);
  } else {
    run({.inviter_id = 0});
    EXPECT_EQ(module->call()->inviter_id, std::nullopt);
  }
}

// --- The job -------------------------------------------------------------------

TEST_F(CastleCreationTest, SuccessfulJobPassesTheBoundInstanceAndEndsIdle) {
  // Both reports must come out unchanged between the job's own RUNNING and IDLE.
  module->behaviour = [](ModuleContext& job) {
    job.report("status", "CREATING · castle 1/1");
    job.report("log", "castle made");
  };
  // The addresses carry outer spaces and are not in alphabetical order, to show that they are
  // trimmed but not sorted. Target 5 is not the bound instance and is ignored because a kingdom
  // number is given.
  run({.realm = 88,
       .count = 1,
       .emails = {" b@example.com", "a@example.com  "},
       .reset_target = 5,
       .ready_c8 = true});

  const auto call = module->call();
  ASSERT_TRUE(call);
  EXPECT_TRUE(call->manager);
  EXPECT_EQ(call->ldplayer_index, kLDPlayer);
  EXPECT_EQ(call->realm, 88);
  EXPECT_EQ(call->count, 1);
  EXPECT_EQ(call->emails, (std::vector<std::string>{"b@example.com", "a@example.com"}));
  EXPECT_EQ(call->folder, settings_file.parent_path() / "castle-creation");
  EXPECT_EQ(call->inviter_id, std::nullopt);
  EXPECT_TRUE(call->ready_c8);
  EXPECT_FALSE(fs::exists(call->folder));  // handed over, never made here

  // A plain job reads the instance once inside the session. It neither prepares nor stops it; that
  // is left to the module's callbacks.
  EXPECT_EQ(services->calls(),
            (std::vector<std::string>{"session 3 for 1", "read 3", "session left"}));
  EXPECT_EQ(stream_events(),
            (std::vector<std::string>{"status: RUNNING", "status: CREATING · castle 1/1",
                                      "log: castle made", "status: IDLE", "finished: "}));
  const auto snapshot = controller->worker_snapshot(kStream);
  EXPECT_EQ(snapshot.status, "IDLE");
  EXPECT_FALSE(snapshot.active);
  // Only "log" reports reach the log list; status texts do not.
  EXPECT_EQ(snapshot.logs, (std::vector<std::string>{"castle made"}));
  EXPECT_EQ(snapshot.error, std::nullopt);
}

TEST_F(CastleCreationTest, EachOutcomeEndsWithItsStatusThenFinished) {
  struct Case {
    const char* what;
    // Runs inside the module call, so the exception takes the same way out as one from a real
    // castle creation.
    std::function<void()> raise;
    std::vector<std::string> ending;  // the events after "RUNNING"
    // Compared with the bare message in the worker's record, without the prefix that the log line
    // carries. It stays empty for a stop, which does not count as an error.
    std::optional<std::string> error;
  };
  // A stop and a needed Android action have their own final status. Everything else ends as ERROR,
  // and a thrown value that is no exception has no text of its own, so it becomes "unknown error".
  const std::vector<Case> cases = {
      {"stop", [] { throw StopRequested(); }, {"status: STOPPED · IDLE", "finished: "}, {}},
      {"Android action",
       [] { throw AndroidSystemActionRequired("Tap Allow on the Google screen"); },
       {"log: Android system action required: Tap Allow on the Google screen",
        "status: WAITING · Android system action required", "finished: "},
       "Tap Allow on the Google screen"},
      {"command failure",
       [] { throw CommandError("adb went away"); },
       {"log: Castle creation: adb went away", "status: ERROR · IDLE", "finished: "},
       "adb went away"},
      {"plain failure",
       [] { throw std::runtime_error("kingdom full"); },
       {"log: Castle creation: kingdom full", "status: ERROR · IDLE", "finished: "},
       "kingdom full"},
      {"not an exception",
       [] { throw 7; },
       {"log: Castle creation: unknown error", "status: ERROR · IDLE", "finished: "},
       "unknown error"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The recorder keeps adding events across runs, so each case starts from an empty list.
    events.clear();
    // Capturing the case by reference is fine because run() joins the job before the loop moves
    // on.
    module->behaviour = [&c](ModuleContext&) { c.raise(); };
    run();
    std::vector<std::string> expected = {"status: RUNNING"};
    expected.insert(expected.end(), c.ending.begin(), c.ending.end());
    EXPECT_EQ(stream_events(), expected);
    EXPECT_EQ(controller->worker_snapshot(kStream).error, c.error);
  }
}

TEST_F(CastleCreationTest, MissingModuleFailsTheJobWithoutTouchingTheInstance) {
  // Swapped before the start, so the job finds no module under the expected name.
  services = std::make_shared<FakeServices>();  // its registry has no module
  const auto without = services;
  run();
  EXPECT_EQ(stream_events(),
            (std::vector<std::string>{"status: RUNNING",
                                      "log: Castle creation: No module named 'zuv.castle_creation'",
                                      "status: ERROR · IDLE", "finished: "}));
  // No session was opened and nothing was read, so the module is looked up before the instance's
  // turn is taken.
  EXPECT_TRUE(without->calls().empty());
  EXPECT_EQ(controller->worker_snapshot(kStream).error, "No module named 'zuv.castle_creation'");
}

TEST_F(CastleCreationTest, ErrorOfAReplacedRecordIsNotWritten) {
  // The stream is started afresh while the old job is still failing: the old job's
  // error must not land in the new run's record.
  std::promise<void> failing;
  // The two promises fix the order: `failing` tells the test that the job is inside the module,
  // and `replaced` holds the job there until the new record is in place.
  std::promise<void> replaced;
  module->behaviour = [&](ModuleContext&) {
    failing.set_value();
    replaced.get_future().wait();
    throw RuntimeError("old failure");
  };
  ASSERT_TRUE(start({}));
  std::shared_ptr<WorkerThread> old_thread;
  // Without this wait the record could be replaced before the job had reached the module.
  failing.get_future().wait();
  WorkerRecordPtr fresh;
  // The old thread is fetched in the same locked step that replaces the record. Afterwards the
  // stream's record is the fresh one, which was given no thread, so the old job could no longer be
  // joined through it.
  controller->_locked([&] {
    old_thread = controller->_worker_record(kStream)->thread;
    fresh = std::make_shared<WorkerRecord>(kStream, std::make_shared<RunControl>());
    controller->_put_worker_record(fresh);
  });
  // Set after the swap, so the old job can fail only once its record has been replaced.
  replaced.set_value();
  old_thread->join();
  EXPECT_EQ(fresh->error, std::nullopt);
  // The old job still announces its end; only its error is withheld from the new record.
  EXPECT_EQ(stream_events().back(), "finished: ");
}

TEST_F(CastleCreationTest, StopDuringTheJobEndsStoppedWithoutError) {
  // Atomic because the job's thread sets it while the test's thread polls it.
  std::atomic<bool> waiting{false};
  module->behaviour = [&](ModuleContext& job) {
    job.report("status", "CREATING · castle 1/3");
    waiting = true;
    for (;;) {
      // The loop has no other exit: once a stop is requested the checkpoint throws, and the job
      // unwinds from there.
      job.control.checkpoint();
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  };
  ASSERT_TRUE(start({.count = 3}));
  // The stop must come after the module's status has been sent, or the exact event order expected
  // below would not be certain.
  while (!waiting)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  EXPECT_EQ(controller->active_worker_indices(), (std::vector<std::int64_t>{kStream}));
  // Returns the streams that still had an active worker, here just this one. The "STOPPING" status
  // comes from this request and "STOPPED" from the job itself once it has left the module.
  EXPECT_EQ(controller->begin_shutdown(), (std::vector<std::int64_t>{kStream}));
  join(*controller, kStream);
  EXPECT_EQ(stream_events(),
            (std::vector<std::string>{"status: RUNNING", "status: CREATING · castle 1/3",
                                      "status: STOPPING · safe boundary", "status: STOPPED · IDLE",
                                      "finished: "}));
  EXPECT_EQ(controller->worker_snapshot(kStream).error, std::nullopt);
  // The stop leaves through the session as an exception, and the session is still closed.
  EXPECT_EQ(services->calls().back(), "session left");
}

// --- Instance callbacks --------------------------------------------------------

TEST_F(CastleCreationTest, InstanceCallbacksStopOrPrepareTheBoundInstance) {
  struct Case {
    const char* what;
    bool running;
    bool stop;  // else restart
    std::vector<std::string> calls;
  };
  // Each callback reads the instance again before acting. Stop acts only on a running instance,
  // while restart prepares it whether it runs or not.
  const std::vector<Case> cases = {
      {"stop a running instance", true, true, {"read 3", "stop 3 for 1"}},
      {"stop a stopped instance", false, true, {"read 3"}},
      {"restart a running instance", true, false, {"read 3", "prepare 3 for 1"}},
      {"restart a stopped instance", false, false, {"read 3", "prepare 3 for 1"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A new fake gives every case an empty call list; its registry is empty too, so the module is
    // registered again.
    services = std::make_shared<FakeServices>();
    services->registry.register_module(CastleCreationModule::kName, module);
    module->behaviour = [&](ModuleContext& job) {
      // Set inside the module, after the job's own read, so only the callback's read sees the
      // case's state.
      services->set_instance(ld_instance(3, "LD3", c.running));
      (c.stop ? job.stop_emulator : job.restart_emulator)();
    };
    events.clear();
    run();
    // The first "read 3" is the job's own and the case's list adds the callback's. Stopping a
    // running instance gives: session 3 for 1, read 3, read 3, stop 3 for 1, session left.
    std::vector<std::string> expected = {"session 3 for 1", "read 3"};
    expected.insert(expected.end(), c.calls.begin(), c.calls.end());
    expected.push_back("session left");
    EXPECT_EQ(services->calls(), expected);
    // The last event is "finished", so the final status is the one before it.
    EXPECT_EQ(stream_events().at(stream_events().size() - 2), "status: IDLE");
  }
}

TEST_F(CastleCreationTest, InstanceCallbacksRefuseAnotherInstanceAndObserveStop) {
  struct Case {
    const char* what;
    bool stop;
    bool renamed;
    std::string final_status;
  };
  // Index 3 with another name counts as another instance and ends in an error. A stop requested
  // before the callback ends the job as stopped, whichever callback is used.
  const std::vector<Case> cases = {
      {"stop after rename", true, true, "status: ERROR · IDLE"},
      {"restart after rename", false, true, "status: ERROR · IDLE"},
      {"stop after Stop", true, false, "status: STOPPED · IDLE"},
      {"restart after Stop", false, false, "status: STOPPED · IDLE"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    services = std::make_shared<FakeServices>();
    services->registry.register_module(CastleCreationModule::kName, module);
    module->behaviour = [&](ModuleContext& job) {
      if (c.renamed) {
        // Keeps index 3 and the running state and changes just the name, so only the name can give
        // the swap away.
        services->set_instance(ld_instance(3, "Other", true));
      } else {
        // Set on the control directly, so no "STOPPING" status is sent and the callback itself
        // must notice the stop.
        job.control.set_stopped(true);
      }
      (c.stop ? job.stop_emulator : job.restart_emulator)();
    };
    events.clear();
    run();
    const auto seen = stream_events();
    EXPECT_EQ(seen.at(seen.size() - 2), c.final_status);
    const auto calls = services->calls();
    // No stop and no preparation between the callback's read and the session's end.
    EXPECT_EQ(calls.at(calls.size() - 2), "read 3");
    EXPECT_EQ(calls.back(), "session left");
    if (c.renamed) {
      // The ending is log, status, finished, which puts the reason third from the end.
      EXPECT_EQ(seen.at(seen.size() - 3),
                "log: Castle creation: LDPlayer 3 changed during "
                "castle creation");
      EXPECT_EQ(controller->worker_snapshot(kStream).error,
                "LDPlayer 3 changed during castle creation");
    }
  }
}

// --- Commands and the shared Android turn ---------------------------------------

// Waits (up to ten seconds) until `predicate` holds.
bool eventually(const std::function<bool()>& predicate) {
  // The steady clock is not moved by changes to the system time, so the limit holds.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!predicate()) {
    // Giving up with false lets the test fail with a message instead of hanging.
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

TEST_F(CastleCreationTest, PauseHoldsTheJobAndStopEndsIt) {
  // Counts the rounds of the loop, so a standstill can be measured from the test's thread.
  std::atomic<int> castles{0};
  module->behaviour = [&](ModuleContext& job) {
    for (;;) {
      job.control.checkpoint();
      ++castles;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  };
  ASSERT_TRUE(start({}));
  ASSERT_TRUE(eventually([&] { return castles > 0; }));
  ASSERT_TRUE(controller->toggle_pause(kStream));
  ASSERT_TRUE(controller->worker_snapshot(kStream).paused);
  // Read after the pause is in force; at most one round can still be on its way past its
  // checkpoint.
  const int held = castles;
  // Unpaused, a round takes little more than 2 ms, so 100 ms would leave time for dozens of rounds
  // and the count would pass held + 1 clearly.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_LE(castles, held + 1);  // at most the step already past its checkpoint
  EXPECT_TRUE(controller->worker_snapshot(kStream).active);

  // Sent while the job is still paused: the stop must get through without a resume, or the join
  // below would wait forever.
  ASSERT_TRUE(controller->stop(kStream));
  join(*controller, kStream);
  const auto seen = stream_events();
  // With fewer than two events, size() - 2 would wrap round to a huge index.
  ASSERT_GE(seen.size(), 2u);
  EXPECT_EQ(seen.at(seen.size() - 2), "status: STOPPED · IDLE");
  EXPECT_EQ(seen.back(), "finished: ");
  EXPECT_EQ(controller->worker_snapshot(kStream).error, std::nullopt);
}

TEST_F(CastleCreationTest, JobWaitsForTheTurnOfAnotherStreamOnTheSameInstance) {
  // Stream 0 is bound to the same LDPlayer and holds its turn.
  services->controller = controller.get();
  RunControl holder_control;
  std::promise<void> holding;
  std::promise<void> release;
  // Takes the turn straight from the controller's queue as stream 0, without a job of its own, and
  // keeps it until `release` is set.
  std::thread holder([&] {
    controller_android_sessions(*controller)
        .turns()
        .run(
            kLDPlayer, 0, holder_control,
            [&](std::int64_t index, const std::string& kind, const std::string& message) {
              // Passed on under the holder's own index, so its events do not show up in
              // stream_events() for stream 1.
              controller->_emit(index, kind, message);
            },
            [&] {
              // Set from inside the turn, so the test goes on only when the turn is really held.
              holding.set_value();
              release.get_future().wait();
            });
  });
  // Covers an assertion that returns early: the holder would otherwise wait forever, and
  // destroying a thread that has not been joined ends the process.
  testing::ScopeExit let_go([&] {
    release.set_value();
    holder.join();
  });
  holding.get_future().wait();

  ASSERT_TRUE(start({}));
  // Confirms that the job is queued before it is stopped; a stop sent earlier might end it before
  // it had to wait.
  EXPECT_TRUE(eventually([&] {
    const auto seen = stream_events();
    return std::find(seen.begin(), seen.end(), "status: WAITING · LDPlayer 3 authorization") !=
           seen.end();
  }));
  // The holder still has the turn here, so the job must leave the queue because of the stop and
  // not because its turn came.
  ASSERT_TRUE(controller->stop(kStream));
  join(*controller, kStream);
  // Run before the final checks, so the holder has left the queue when has_queue() is asked.
  let_go.run();

  EXPECT_EQ(stream_events(),
            (std::vector<std::string>{
                "status: RUNNING", "status: WAITING · LDPlayer 3 authorization",
                "status: STOPPING · safe boundary", "status: STOPPED · IDLE", "finished: "}));
  EXPECT_FALSE(module->call());  // the module never ran
  // With the waiting job stopped and the holder gone, nothing may remain queued for this LDPlayer.
  EXPECT_FALSE(controller_android_sessions(*controller).turns().has_queue(kLDPlayer));
}

}  // namespace
}  // namespace zuv::testing::castle_creation_job_test
