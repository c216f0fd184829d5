/*
 * Checks how the game client opens the game on a device, waits for its login, restarts it once
 * after a time-out and closes it again. Fake devices and captures write into one shared trace, and
 * the tests compare it line by line, so order counts as much as content. A test scripts the
 * outcomes first, by filling the queue of waits or setting a hook, and then calls the client. The
 * gate test also pauses, resumes and stops runs across two threads.
 */
#include "workers/game_client.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/errors.hpp"
#include "core/run_control.hpp"
#include "modules/game_bot.hpp"
#include "modules/game_login.hpp"
#include "modules/game_tasks.hpp"
#include "modules/module_registry.hpp"
#include "support/error_text.hpp"
#include "workers/worker_fakes.hpp"

namespace zuv::testing::game_client_test {
namespace {

// One trace of everything the client touches, in order. Guarded: the gate tests call
// in from a second thread.
class Trace {
 public:
  void add(std::string line) {
    const std::lock_guard lock(mutex_);
    lines_.push_back(std::move(line));
  }
  std::vector<std::string> lines() const {
    const std::lock_guard lock(mutex_);
    return lines_;
  }
  std::size_t count(const std::string& prefix) const {
    std::size_t n = 0;
    // Goes through lines(), which locks and unlocks by itself; holding mutex_ here as well would
    // lock a std::mutex twice on one thread.
    for (const auto& line : lines())
      n += line.starts_with(prefix) ? 1 : 0;
    return n;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
};

class FakeDevices final : public GameClientDevices {
 public:
  explicit FakeDevices(Trace& trace) : trace_(trace) {}
  std::string console_answer;
  std::function<void()> prove_failure;
  std::atomic<bool> locked{false};

  // Passes the checkpoint before taking the lock, so a run already stopped leaves no lock line.
  // The unlock line is written on both ways out, and an exception from the block goes on to the
  // caller, which lets tests check that the lock was given back after a failure.
  void target_lock(std::int64_t ldplayer_index, RunControl& control,
                   const std::function<void()>& block) override {
    control.checkpoint();
    trace_.add("lock " + std::to_string(ldplayer_index));
    locked = true;
    try {
      block();
    } catch (...) {
      locked = false;
      trace_.add("unlock " + std::to_string(ldplayer_index));
      throw;
    }
    locked = false;
    trace_.add("unlock " + std::to_string(ldplayer_index));
  }
  void prove_fresh(std::int64_t ldplayer_index) override {
    trace_.add("prove " + std::to_string(ldplayer_index));
    if (prove_failure) prove_failure();
  }
  std::string console(const std::vector<std::string>& args, double timeout) override {
    std::string line = "console";
    for (const auto& a : args)
      line += " " + a;
    trace_.add(line + " (" + std::to_string(static_cast<int>(timeout)) + " s)");
    return console_answer;
  }
  void invalidate(std::int64_t ldplayer_index) override {
    trace_.add("invalidate " + std::to_string(ldplayer_index));
  }
  std::string adb(const DeviceAddress& address, const std::vector<std::string>& args) override {
    std::string line = std::string(locked ? "adb(locked) " : "adb(unlocked) ") + address.serial;
    for (const auto& a : args)
      line += " " + a;
    trace_.add(line);
    // Tells the two commands apart by their second word: cmd is the resolve, am the start. The
    // start's answer holds a byte that is not valid UTF-8, so that the tests see how the client
    // decodes it.
    if (args.size() > 1 && args[1] == "cmd") return resolve_output;
    return "Starting: Intent\r\n\xff\n";
  }
  std::string resolve_output = "  com.camelgames.superking/.MainActivity\r\n";

 private:
  Trace& trace_;
};

// One object stands for the capture, its session and its binding. The number sets the captures of
// a run apart in the trace.
class FakeCapture final : public Capture, CaptureSession, CaptureBinding {
 public:
  FakeCapture(Trace& trace, int number, std::deque<std::function<void()>>& waits)
      : trace_(trace), number_(number), waits_(waits) {}
  std::function<void()> on_validate;

  CaptureSession& session() override { return *this; }
  const CaptureBinding& binding() const override { return *this; }
  // The line is traced before the hook runs, so a validation that throws or pauses the run still
  // shows.
  void validate() override {
    trace_.add("validate " + std::to_string(number_));
    if (on_validate) on_validate();
  }
  void rebind_after_app_command() override { trace_.add("rebind " + std::to_string(number_)); }
  void context(double timeout, RunControl& control, bool active_timeout) override {
    (void)control;
    trace_.add("wait " + std::to_string(number_) + " " + std::to_string(static_cast<int>(timeout)) +
               (active_timeout ? " active" : ""));
    // Takes the next scripted outcome: an empty queue or an empty function means the login came, a
    // throwing one is the failure. The entry is removed before it runs, so a throw uses it up and
    // the next capture gets the following one.
    if (waits_.empty()) return;
    auto outcome = waits_.front();
    waits_.pop_front();
    if (outcome) outcome();
  }
  // Each capture gets a serial of its own: number 1 gives emulator-5556, number 2 emulator-5558. A
  // command sent through an outdated capture would show up by its serial.
  DeviceAddress address() const override {
    return {"emulator-555" + std::to_string(4 + 2 * number_), std::nullopt};
  }

 private:
  Trace& trace_;
  int number_;
  // Refers to the queue in FakeCaptures, so that successive captures draw from one script.
  std::deque<std::function<void()>>& waits_;
};

class FakeCaptures final : public CaptureModule {
 public:
  explicit FakeCaptures(Trace& trace) : trace_(trace) {}
  std::deque<std::function<void()>> waits;  // per wait: none returns, else throws
  std::shared_ptr<FakeCapture> last;
  std::shared_ptr<Capture> start_capture(Vezer31Bot& bot, bool fresh) override {
    (void)bot;
    last = std::make_shared<FakeCapture>(trace_, ++started_, waits);
    trace_.add(std::string("capture ") + std::to_string(started_) + (fresh ? " fresh" : ""));
    return last;
  }
  void close_capture(Vezer31Bot& bot) override { (void)bot; }

 private:
  Trace& trace_;
  int started_ = 0;
};

// The delivered launch as the stand-in does it: resolve through one command, start
// through another. Keeps what the command answered.
class FakeLogin final : public LoginModule {
 public:
  std::vector<std::string> answers;
  // Runs the resolve through the client's own command callback, which is where the validation, the
  // gate and the stripping of the answer take place.
  std::string resolve_game_activity(const CheckedCommand& command) override {
    answers.push_back(command(
        {"shell", "cmd", "package", "resolve-activity", "--brief", std::string(kGamePackage)}));
    return answers.back();
  }
  void launch_game(const CheckedCommand& command, const std::string& activity) override {
    answers.push_back(command({"shell", "am", "start", "-n", activity}));
  }
  std::shared_ptr<const CastleLogin> castle_login(const Json&, const Json&, const Json&,
                                                  const Json&, const Json&) override {
    return nullptr;
  }
};

class FakeBotModule final : public BotModule {
 public:
  std::unique_ptr<Vezer31Bot> make_bot(BotArguments) override { return nullptr; }
  // Seen again as the 300 of the wait lines and as the 5 minutes of the restart message.
  double game_start_timeout() const override { return 300.0; }
};

SessionWaitTimeout no_login() {
  return SessionWaitTimeout("no login");
}

class GameClientTest : public ::testing::Test {
 protected:
  GameClientTest() {
    modules_.register_module(CaptureModule::kName, captures_);
    modules_.register_module(TransportModule::kName, std::make_shared<DeliveredModule>());
    modules_.register_module(BotModule::kName, std::make_shared<FakeBotModule>());
    modules_.register_module(LoginModule::kName, login_);
  }

  // Stream 0 is bound to LDPlayer 1.
  void prepare() { client_.prepare_observed_client(bot_, control_, 0, 1); }

  // The trace of one launch: both commands run under a single lock, and each has its own
  // validation just before it.
  static std::vector<std::string> open_on(int capture, const std::string& serial) {
    return {"lock 1",
            "validate " + std::to_string(capture),
            "adb(locked) " + serial +
                " shell cmd package resolve-activity --brief com.camelgames.superking",
            "validate " + std::to_string(capture),
            "adb(locked) " + serial + " shell am start -n com.camelgames.superking/.MainActivity",
            "unlock 1"};
  }
  // The device is proven before the kill is sent, and the proof is dropped only after the console
  // has answered.
  static std::vector<std::string> close_lines() {
    return {"prove 1", "console killapp --index 1 --packagename com.camelgames.superking (45 s)",
            "invalidate 1"};
  }
  static std::vector<std::string> join(std::initializer_list<std::vector<std::string>> parts) {
    std::vector<std::string> all;
    for (const auto& p : parts)
      all.insert(all.end(), p.begin(), p.end());
    return all;
  }

  // Declared first because members below keep references to it; client_ comes after the modules,
  // devices and event log it is built from.
  Trace trace_;
  FakeDevices devices_{trace_};
  std::shared_ptr<FakeCaptures> captures_ = std::make_shared<FakeCaptures>(trace_);
  std::shared_ptr<FakeLogin> login_ = std::make_shared<FakeLogin>();
  ModuleRegistry modules_{nullptr};
  EventLog events_;
  GameClient client_{modules_, devices_, events_.emit()};
  ScriptedBot bot_;
  RunControl control_;
};

// With no scripted waits the first one succeeds. The capture is validated once more after the
// login, before the game is closed, and the rebind is the last step.
TEST_F(GameClientTest, ALoginInTheFirstAttemptOpensOnceAndClosesOnce) {
  prepare();
  EXPECT_EQ(trace_.lines(), join({{"capture 1 fresh"},
                                  open_on(1, "emulator-5556"),
                                  {"wait 1 300 active", "validate 1"},
                                  close_lines(),
                                  {"rebind 1"}}));
  // Events under the stream id, devices under the LDPlayer index.
  EXPECT_EQ(events_.events(),
            (std::vector<Event>{{0, "status", "CONNECTING - current Zuv castle"},
                                {0, "log", "Official Zuv client closed for packet work"}}));
  // The command's answers: decoded with replacement and stripped.
  EXPECT_EQ(login_->answers, (std::vector<std::string>{"com.camelgames.superking/.MainActivity",
                                                       "Starting: Intent\r\n\xEF\xBF\xBD"}));
}

TEST_F(GameClientTest, ATimeOutRestartsTheGameOnceOnAFreshCapture) {
  // The first wait times out and the second, an empty function, succeeds. The restart closes the
  // game before it opens a new capture, and the commands then go to the new serial.
  captures_->waits = {[] { throw no_login(); }, nullptr};
  prepare();
  EXPECT_EQ(trace_.lines(), join({{"capture 1 fresh"},
                                  open_on(1, "emulator-5556"),
                                  {"wait 1 300 active"},
                                  close_lines(),
                                  {"capture 2 fresh"},
                                  open_on(2, "emulator-5558"),
                                  {"wait 2 300 active", "validate 2"},
                                  close_lines(),
                                  {"rebind 2"}}));
  EXPECT_EQ(events_.of("log"),
            (std::vector<std::string>{
                "Zuv did not log in within 5 minutes; restarting the game on this LDPlayer",
                "Official Zuv client closed for packet work",
                "Official Zuv client closed for packet work"}));
}

TEST_F(GameClientTest, TwoTimeOutsReachTheCallerAfterOneRestart) {
  // One outcome for each of the two attempts; a third attempt would find the queue empty and
  // succeed, so the expected error also proves that there is none.
  captures_->waits = {[] { throw no_login(); }, [] { throw no_login(); }};
  EXPECT_EQ(error_text<SessionWaitTimeout>([&] { prepare(); }), "no login");
  EXPECT_EQ(trace_.count("capture "), 2U);
  EXPECT_EQ(trace_.count("console killapp"), 1U);  // not closed after the second time-out
  EXPECT_EQ(trace_.count("rebind"), 0U);
  EXPECT_EQ(events_.of("log"),
            (std::vector<std::string>{
                "Zuv did not log in within 5 minutes; restarting the game on this LDPlayer",
                "Official Zuv client closed for packet work"}));
}

TEST_F(GameClientTest, OtherFailuresOfTheWaitAreNotRetried) {
  // A CaptureError leaves at once, without closing the game or opening a second capture; unlike a
  // SessionWaitTimeout it leads to no restart.
  captures_->waits = {[] { throw CaptureError("capture lost"); }};
  EXPECT_EQ(error_text<CaptureError>([&] { prepare(); }), "capture lost");
  EXPECT_EQ(trace_.count("capture "), 1U);
  EXPECT_EQ(trace_.count("console"), 0U);
}

TEST_F(GameClientTest, MissingModulesFailBeforeAnythingIsTouched) {
  for (const char* name : {CaptureModule::kName, TransportModule::kName, BotModule::kName}) {
    SCOPED_TRACE(name);
    // Holds two of the three modules, leaving out the one named in this round. The empty trace and
    // event list after the loop show that the check comes before the first capture and the first
    // status.
    ModuleRegistry partial(nullptr);
    for (const char* other : {CaptureModule::kName, TransportModule::kName, BotModule::kName}) {
      if (std::string(other) == name) continue;
      partial.register_module(other, std::string(other) == CaptureModule::kName
                                         ? std::shared_ptr<DeliveredModule>(captures_)
                                     : std::string(other) == BotModule::kName
                                         ? std::make_shared<FakeBotModule>()
                                         : std::make_shared<DeliveredModule>());
    }
    GameClient client(partial, devices_, events_.emit());
    EXPECT_EQ(error_text<ModuleNotFoundError>(
                  [&] { client.prepare_observed_client(bot_, control_, 0, 1); }),
              std::string("No module named '") + name + "'");
  }
  EXPECT_TRUE(trace_.lines().empty());
  EXPECT_TRUE(events_.events().empty());
}

TEST_F(GameClientTest, OnlyAComponentNameIsLaunched) {
  struct Case {
    const char* activity;
    bool launched;
  };
  // A name passes with a package, exactly one slash and a class, both sides filled. A dollar sign
  // is fine within a class name, as in Main$Inner_2, but the cases with blanks, line breaks,
  // semicolons or brackets are refused, because the name becomes part of a shell command.
  const std::vector<Case> cases = {
      {"com.camelgames.superking/.MainActivity", true},
      {"com.example/com.example.Main$Inner_2", true},
      {"com.example/.Main; reboot", false},
      {"com.example/.Main\nreboot", false},
      {"com.example", false},
      {"/.Main", false},
      {"com.example/", false},
      {"com.example/.A/.B", false},
      {"com.example/$(reboot)", false},
      {"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.activity);
    EXPECT_EQ(is_component_name(c.activity), c.launched);
  }
  FakeCapture capture(trace_, 1, captures_->waits);
  // The same rule applied to a resolve answer: the launch stops between the two commands, after
  // the resolve and before the start.
  devices_.resolve_output = "com.example/.Main;reboot";
  EXPECT_EQ(error_text<ParseError>([&] { client_.open_game_app(1, control_, capture); }),
            "The game's launch activity is not a component name: 'com.example/.Main;reboot'");
  EXPECT_EQ(trace_.count("adb"), 1U);  // the resolve only
  EXPECT_EQ(trace_.lines().back(), "unlock 1");
}

// The real clock, telling when a wait has begun: a paused worker is then held at its gate.
class WaitSignallingClock : public Clock {
 public:
  double monotonic() const override { return real_clock().monotonic(); }
  double wall() const override { return real_clock().wall(); }
  bool wait_for(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, double seconds,
                const std::function<bool()>& ready) const override {
    // Counted before the real wait starts, so a thread that watches the count learns that the
    // caller has reached its wait.
    waits.fetch_add(1);
    return real_clock().wait_for(cv, lock, seconds, ready);
  }
  mutable std::atomic<int> waits{0};
};

TEST_F(GameClientTest, TheCommandGateHoldsCommandsWhilePausedAndStopSendsNothing) {
  FakeCapture capture(trace_, 1, captures_->waits);

  // Paused again between the checkpoint and the gate: the gate starts over. The resume
  // comes only once the worker waits, so it cannot slip in before the gate looks.
  WaitSignallingClock clock;
  RunControl paused_once(false, false, clock);
  int validations = 0;
  std::thread resumer;
  // Only the first validation pauses the run; the one made after the resume lets it through.
  capture.on_validate = [&] {
    if (++validations == 1) {
      // The count is read before the pause, so the next wait is sure to raise it above this value.
      // The thread gets its own copy, because this local is gone once the callback returns.
      const int waits = clock.waits.load();
      paused_once.set_paused(true);
      resumer = std::thread([&, waits] {
        while (clock.waits.load() == waits)
          std::this_thread::yield();
        paused_once.set_paused(false);
      });
    }
  };
  client_.open_game_app(1, paused_once, capture);
  resumer.join();
  const auto lines = trace_.lines();
  ASSERT_GE(lines.size(), 4U);
  EXPECT_EQ(lines[1], "validate 1");
  EXPECT_EQ(lines[2], "validate 1");  // checked again after the pause
  EXPECT_TRUE(lines[3].starts_with("adb(locked)"));

  // Stop while a command waits at the gate: nothing is sent and the lock is released.
  Trace stopped_trace;
  FakeDevices devices(stopped_trace);
  GameClient client(modules_, devices, events_.emit());
  FakeCapture held(stopped_trace, 1, captures_->waits);
  RunControl control;
  held.on_validate = [&] { control.set_paused(true); };
  // The exception is checked inside the thread, because one that leaves a std::thread's function
  // ends the program.
  std::thread worker([&] { EXPECT_THROW(client.open_game_app(1, control, held), StopRequested); });
  while (stopped_trace.count("validate") == 0)
    std::this_thread::yield();
  // Stop is set before the pause is lifted. The other way round the worker could wake, see no stop
  // and send its command.
  control.set_stopped();
  control.set_paused(false);
  control.notify();
  worker.join();
  EXPECT_EQ(stopped_trace.count("adb"), 0U);
  EXPECT_EQ(stopped_trace.lines().back(), "unlock 1");
}

TEST_F(GameClientTest, AFailedValidationEndsTheLaunchBeforeTheCommand) {
  FakeCapture capture(trace_, 1, captures_->waits);
  capture.on_validate = [] { throw CaptureError("capture closed"); };
  EXPECT_EQ(error_text<CaptureError>([&] { client_.open_game_app(1, control_, capture); }),
            "capture closed");
  EXPECT_EQ(trace_.lines(), (std::vector<std::string>{"lock 1", "validate 1", "unlock 1"}));
}

TEST_F(GameClientTest, AConsoleLineBeginningWithErrorFailsTheClose) {
  struct Case {
    const char* answer;
    bool closed;
  };
  // Error counts at the very start of a line and in this spelling only; after blanks, within a
  // line or in lower case it passes. The literal with the hex escape is cut in two because the E
  // would otherwise be read as a further digit of the escape.
  const std::vector<Case> cases = {
      {"", true},
      {"done", true},
      {"Error: LDPlayer 1 is not running", false},
      {"ok\r\nError: busy", false},
      {"ok\x1e"
       "Error",
       false},  // any line break of splitlines
      {"error: lower case", true},
      {"ok\n  Error after blanks", true},
      {"No Error here", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer);
    Trace trace;
    FakeDevices devices(trace);
    devices.console_answer = c.answer;
    EventLog events;
    GameClient client(modules_, devices, events.emit());
    if (c.closed) {
      client.close_game_app(0, 1);
      EXPECT_EQ(trace.lines(), close_lines());
      EXPECT_EQ(events.events(),
                (std::vector<Event>{{0, "log", "Official Zuv client closed for packet work"}}));
    } else {
      EXPECT_EQ(error_text<RuntimeError>([&] { client.close_game_app(0, 1); }),
                "LDPlayer could not close Zuv");
      EXPECT_EQ(trace.count("invalidate"), 0U);  // the proof stays
      EXPECT_TRUE(events.events().empty());
    }
  }

  devices_.prove_failure = [] { throw MappingError("LDPlayer 1 is not proven"); };
  EXPECT_EQ(error_text<MappingError>([&] { client_.close_game_app(0, 1); }),
            "LDPlayer 1 is not proven");
  EXPECT_EQ(trace_.lines(), (std::vector<std::string>{"prove 1"}));  // nothing sent
}

TEST_F(GameClientTest, StopBeforeTheFinalCloseLeavesTheGameAlone) {
  // The wait itself returns normally, as after a login, but leaves the run stopped; the client
  // must notice this before it sends the kill.
  captures_->waits = {[this] { control_.set_stopped(); }};
  EXPECT_THROW(prepare(), StopRequested);
  EXPECT_EQ(trace_.count("console"), 0U);
  EXPECT_EQ(trace_.count("rebind"), 0U);
}

}  // namespace
}  // namespace zuv::testing::game_client_test
