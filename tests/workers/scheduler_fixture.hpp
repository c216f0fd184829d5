// A worker's timer work over fakes: a hand-driven clock for the run control, the
// registry and the runner, stand-in modules, a bot on castle Alpha and settings the
// test edits.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/json.hpp"
#include "core/manual_clock.hpp"
#include "core/run_control.hpp"
#include "settings/account_queues.hpp"
#include "settings/settings_record.hpp"
#include "workers/timer_fixture.hpp"
#include "workers/timer_work_fakes.hpp"
#include "workers/worker_scheduler.hpp"

namespace zuv::testing {

inline const CastleTarget kAlphaCastle{"a@x.com", "Alpha"};

class SchedulerTest : public TimerRegistryTest {
 protected:
  explicit SchedulerTest(bool auto_advance = true) : clock(auto_advance) {
    clock.set_wall_offset(1'000'000);
    t0 = clock.wall();
    set_now(t0);
    tasks = register_timer_modules(modules);
    bot.put_on(kAlphaCastle.email, kAlphaCastle.castle);
    settings.set("research_enabled", true);

    services.pass.modules = &modules;
    services.pass.emit = log.emit();
    services.pass.recover_castle_renames = [] {};
    services.effective_settings = [this] {
      const std::lock_guard<std::mutex> guard(mutex);
      return settings;
    };
    services.global_autonomous_enabled = [this] { return global_enabled(); };
    services.interval_minutes = [] { return Json(2); };
    services.on_wait = [this](double due) {
      const std::lock_guard<std::mutex> guard(mutex);
      waits.push_back(due - t0);
      waited.notify_all();
    };
    services.store_timers = [this](const std::shared_ptr<EventRegistry>& registry) {
      stored = registry;
    };
    services.wall_clock = [this] { return clock.wall(); };
    services.monotonic_clock = [this] { return clock.monotonic(); };

    run.index = 3;
    run.control = &control;
    run.bot = &bot;
    run.sessions = bot.sessions;
    run.targets = {std::make_shared<CastleTarget>(kAlphaCastle)};
    run.autonomous = true;
    run.start_now = true;
    run.timer_path = file();
  }

  // Puts a timer of `task` on Alpha into the stream's file, due `remaining` s from now.
  void seed(const std::string& task, double remaining) {
    set_now(clock.wall());
    auto registry = open();
    registry->replace_task_events(label(), task, Json::array({timer_row("seed", remaining)}));
  }
  static std::string label() {
    return castle_target_label(kAlphaCastle.email, kAlphaCastle.castle);
  }

  ManualClock clock;
  RunControl control{false, false, clock};
  double t0 = 0;
  ModuleRegistry modules{nullptr};
  std::shared_ptr<FakeTasks> tasks;
  TimerBot bot;
  EventLog log;
  std::mutex mutex;
  std::condition_variable waited;
  Settings settings;
  std::function<bool()> global_enabled = [] { return true; };
  std::vector<double> waits;  // due times told to the waiting status, from t0
  std::shared_ptr<EventRegistry> stored;
  TimerWorkServices services;
  TimerWorkRun run;
};

}  // namespace zuv::testing
