// The main window over a controller of its own (private data folder, no LDPlayer
// tools), with scripted dialogs, a private module registry, recording hooks and
// stand-ins for the windows other components build.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/json.hpp"
#include "gui/main_window.hpp"
#include "gui/scripted_dialogs.hpp"
#include "gui/tk_fixture.hpp"
#include "modules/game_capture.hpp"
#include "modules/module_registry.hpp"
#include "settings/settings_store.hpp"
#include "workers/controller.hpp"
#include "workers/controller_sandbox.hpp"

namespace zuv::testing {

// A test derived from the fixture calls open(), which builds a stream-mode controller unless one
// is already set, then a window over that controller and the fixture's dialogs and module
// registry. The recording hooks append to the fixture's calls list, while the account and
// construction fakes append to whatever list they are given, so passing them that same list shows
// the order of calls across hooks and fakes. Anything that shapes the window, such as the close
// clock or a preset controller, has to be in place before open(). The window goes before the
// controller at teardown.
inline std::vector<std::string> text_list(const Json& value) {
  std::vector<std::string> texts;
  for (const Json& item : value)
    texts.push_back(item.get<std::string>());
  return texts;
}

// start_capture hands back a null pointer, so no capture ever exists here; only close_all_captures
// leaves a trace.
class FakeCaptures final : public CaptureModule {
 public:
  std::shared_ptr<Capture> start_capture(Vezer31Bot&, bool) override { return nullptr; }
  void close_capture(Vezer31Bot&) override {}
  void close_all_captures() override {
    // The plain thread id is written before the atomic counter rises, so a test that sees
    // closed_all at 1 can read it from another thread. A further call would write the id again.
    thread = std::this_thread::get_id();
    ++closed_all;
  }
  std::atomic<int> closed_all{0};
  std::thread::id thread;
};

class FakeAccountWindow final : public AccountWindowView {
 public:
  // Only a reference is kept, so the list must outlive this fake.
  explicit FakeAccountWindow(std::vector<std::string>& calls) : calls_(calls) {}
  bool exists() const override { return open; }
  bool close() override {
    calls_.push_back("account.close");
    // With close_answer false the close is refused: the call is still recorded, but exists() goes
    // on returning true.
    if (close_answer) open = false;
    return close_answer;
  }
  void show() override { calls_.push_back("account.show"); }
  void _refresh_target_list() override { calls_.push_back("_refresh_target_list"); }
  void reload_castle_names() override { calls_.push_back("reload_castle_names"); }

  bool open = true;
  bool close_answer = true;

 private:
  std::vector<std::string>& calls_;
};

class FakeAutoRssEditor final : public AutoRSSEditorView {
 public:
  explicit FakeAutoRssEditor(bool answer_) : answer(answer_) {}
  // Counts each question and gives the preset answer; false stands for an editor that refuses to
  // close.
  bool confirm_close() override {
    ++asked;
    return answer;
  }
  void save_for_termination() override { ++saved_for_termination; }
  void refresh() override {}
  void refresh_profile_choices() override {}
  void refresh_castles() override {}
  bool answer;
  int asked = 0;
  int saved_for_termination = 0;
};

class FakeConstructionEditor final : public ConstructionEditorView {
 public:
  explicit FakeConstructionEditor(std::vector<std::string>& calls) : calls_(calls) {}
  void close() override { calls_.push_back("construction.close"); }

 private:
  std::vector<std::string>& calls_;
};

// A worker that does not stop at Stop: it runs until the test releases it.
class StubbornWorker {
 public:
  // The worker's body captures this object and waits on its members, which is why copying is
  // deleted and the destructor joins the thread.
  StubbornWorker(MultiEmulatorController& controller, std::int64_t index)
      : controller_(controller), index_(index) {
    controller_._launch_worker(index_, [this](const WorkerRecordPtr&) {
      std::unique_lock lock(mutex_);
      // The predicate is checked before sleeping, so a release() that comes before the worker gets
      // here is not lost.
      released_condition_.wait(lock, [this] { return released_; });
    });
  }
  ~StubbornWorker() {
    // Releasing must come first, or the join below would wait forever. The thread handle is read
    // under the controller's lock but joined outside it, so a worker needing that lock to finish
    // is not blocked. The controller must still be alive here.
    release();
    const auto thread =
        controller_._locked([this] { return controller_._worker_record(index_)->thread; });
    thread->join();
  }
  StubbornWorker(const StubbornWorker&) = delete;
  StubbornWorker& operator=(const StubbornWorker&) = delete;

  void release() {
    const std::lock_guard lock(mutex_);
    released_ = true;
    released_condition_.notify_all();
  }

 private:
  MultiEmulatorController& controller_;
  std::int64_t index_;
  std::mutex mutex_;
  std::condition_variable released_condition_;
  bool released_ = false;
};

class MainWindowTest : public TkTest {
 protected:
  void TearDown() override {
    // The window was built over the controller and the Tk application, so it is destroyed before
    // either.
    window.reset();
    controller.reset();
    TkTest::TearDown();
  }

  // Hooks that record their calls (and their profile argument).
  MainWindowHooks recording_hooks() {
    MainWindowHooks hooks;
    const auto record = [this](const char* name) {
      // The name is captured as a bare pointer, which holds because the callers pass string
      // literals.
      return [this, name](Vezer31Window&) { calls.push_back(name); };
    };
    hooks._bind_profile_dirty_tracking = record("_bind_profile_dirty_tracking");
    hooks._bind_heal_dependencies = record("_bind_heal_dependencies");
    hooks._load_profile = [this](Vezer31Window&, std::optional<std::int64_t> index) {
      // The test is whether an index is present, not its value: index 0 gives "_load_profile(0)",
      // and an empty optional gives "_load_profile(none)".
      calls.push_back("_load_profile(" + (index ? std::to_string(*index) : "none") + ")");
    };
    hooks._refresh_emulators = record("_refresh_emulators");
    hooks._render_emulators = record("_render_emulators");
    hooks._close_emulator_manager = record("_close_emulator_manager");
    hooks.log_gui = [this](const std::string& message) { logged.push_back(message); };
    return hooks;
  }

  // `asking`: the dialog seam, when not the scripted one (Tk's own, for a test of
  // what a real box does meanwhile).
  void open(MainWindowHooks hooks, Dialogs* asking = nullptr) {
    if (!hooks.log_gui) {
      hooks.log_gui = [this](const std::string& message) { logged.push_back(message); };
    }
    // A controller set by the test, or left from an earlier open(), is kept and reused.
    if (!controller) {
      MultiEmulatorController::Options options;
      options.stream_mode = true;
      controller = std::make_shared<MultiEmulatorController>(
          std::shared_ptr<SettingsStore>(SettingsStore::load()), std::move(options));
    }
    MainWindowServices services{controller, asking != nullptr ? asking : &dialogs, &modules,
                                std::move(hooks)};
    if (close_clock) services.close_clock = close_clock;
    window = std::make_unique<Vezer31Window>(app(), std::move(services));
  }

  ControllerSandbox sandbox;
  ScriptedDialogs dialogs;
  ModuleRegistry modules{nullptr};
  std::vector<std::string> calls;
  std::vector<std::string> logged;
  // Set before open(): the clock of the window's close.
  std::function<std::chrono::steady_clock::time_point()> close_clock;
  std::shared_ptr<MultiEmulatorController> controller;
  // Declared last, so it is also destroyed first, while the dialogs, modules and lists its
  // services and hooks refer to still exist.
  std::unique_ptr<Vezer31Window> window;
};

}  // namespace zuv::testing
