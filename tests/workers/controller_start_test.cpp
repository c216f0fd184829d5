// Start commands: gates, resume of a paused worker, the start-time checks and
// the launch of the worker thread.
#include <fstream>
#include <future>

#include "workers/worker_fixture.hpp"

namespace zuv::testing {
namespace {

using Events = std::vector<WorkerTest::Seen>;

// A live worker of `index` that waits until released.
class HeldStream {
 public:
  HeldStream(MultiEmulatorController& controller, std::int64_t index) {
    controller._launch_worker(index, [this](const WorkerRecordPtr&) { gate_.wait(); });
    record_ = controller._worker_record(index);
  }
  ~HeldStream() {
    release_.set_value();
    record_->thread->join();
  }
  WorkerRecord& record() { return *record_; }

 private:
  std::promise<void> release_;
  std::shared_future<void> gate_ = release_.get_future().share();
  WorkerRecordPtr record_;
};

// Holds a stream's worker in its "packet connections" closer, after its final
// status, until released; released on every way out of the test.
class HeldCleanUp {
 public:
  explicit HeldCleanUp(StreamScript& script) {
    script.close_tasks = [reached = reached_, released = released_] {
      reached->set_value();
      released.wait();
    };
  }
  ~HeldCleanUp() { release(); }
  HeldCleanUp(const HeldCleanUp&) = delete;
  HeldCleanUp& operator=(const HeldCleanUp&) = delete;
  // Whether the worker got there; the bound only keeps a broken run from hanging.
  bool reached() { return arrival_.wait_for(std::chrono::minutes(2)) == std::future_status::ready; }
  void release() {
    if (!open_) go_.set_value();
    open_ = true;
  }

 private:
  std::shared_ptr<std::promise<void>> reached_ = std::make_shared<std::promise<void>>();
  std::future<void> arrival_ = reached_->get_future();
  std::promise<void> go_;
  std::shared_future<void> released_ = go_.get_future().share();
  bool open_ = false;
};

TEST_F(WorkerTest, StartLaunchesTheNamedThreadAndTheWorkerRunsToTheEnd) {
  make();
  EXPECT_TRUE(start_and_join(0));
  const WorkerRecordPtr record = controller->_worker_record(0);
  controller->_locked([&] {
    EXPECT_EQ(record->thread->name(), "zuv-stream-0");
    EXPECT_FALSE(record->active());
    EXPECT_EQ(record->status, "IDLE");
  });
  const Events seen = events_of(0);
  EXPECT_EQ(seen.front(), (Seen{0, "status", "RUNNING"}));  // the launch's own
  EXPECT_EQ(seen.back(), (Seen{0, "finished", ""}));
}

TEST_F(WorkerTest, StartIsRefusedDuringShutdownWithoutReadingAnything) {
  make();
  controller->begin_shutdown();
  fs::remove(accounts_file());
  write_json(settings_file.parent_path() / "gmail-castle-accounts.json.broken", Json());
  EXPECT_FALSE(controller->start(0));
  EXPECT_TRUE(events.empty());
  EXPECT_EQ(bots_built.load(), 0);
}

TEST_F(WorkerTest, StartOfALiveWorkerResumesItOnlyWhenPaused) {
  make();
  HeldStream held(*controller, 0);
  events.clear();
  EXPECT_FALSE(controller->start(0));  // running: nothing at all
  EXPECT_TRUE(events.empty());

  held.record().control->set_paused(true);
  EXPECT_FALSE(controller->start(0));
  EXPECT_FALSE(held.record().control->paused());
  EXPECT_EQ(events_of(0), (Events{{0, "status", "RUNNING"}}));
  controller->_locked([&] {
    EXPECT_EQ(held.record().status, "RUNNING");
    EXPECT_TRUE(held.record().logs.empty());
  });
}

// Its final status is out while it still closes its connections: the worker has
// ended for every command, Pause then Start among them.
TEST_F(WorkerTest, AWorkerClosingAfterItsFinalStatusTakesNoCommand) {
  HeldCleanUp held(script);
  make();
  ASSERT_TRUE(controller->start(0));
  ASSERT_TRUE(held.reached());
  const Events before = events_of(0);
  ASSERT_EQ(before.back(), (Seen{0, "status", "IDLE"}));

  EXPECT_FALSE(controller->toggle_pause(0));
  EXPECT_FALSE(controller->start(0));
  EXPECT_FALSE(controller->resume(0));
  EXPECT_FALSE(controller->stop(0));
  const WorkerSnapshot snapshot = controller->worker_snapshot(0);
  EXPECT_TRUE(snapshot.active);
  EXPECT_EQ(snapshot.status, "IDLE");
  EXPECT_FALSE(snapshot.paused);
  EXPECT_EQ(events_of(0), before);

  held.release();
  join(0);
  Events ended = before;
  ended.push_back({0, "finished", ""});
  EXPECT_EQ(events_of(0), ended);
  EXPECT_EQ(controller->worker_snapshot(0).status, "IDLE");
}

TEST_F(WorkerTest, AFailedStartTimeCheckIsReportedAndStartsNothing) {
  const Json farms = json_loads(R"([{"x": 1, "y": 2, "attacks": 1}])");
  struct Case {
    Json overlay;
    std::string error;
  };
  const std::vector<Case> cases = {
      {{{"auto_rss_enabled", true}, {"auto_rss_farms", Json::array()}},
       "Auto RSS is enabled but has no farm rows"},
      {{{"auto_rss_enabled", true}, {"auto_rss_farms", farms}, {"auto_rss_castle", "a@x.com / Z"}},
       "Select an Auto RSS castle configured for this stream"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    write_json(settings_file, settings_payload({{"0", c.overlay}}));
    events.clear();
    make();
    EXPECT_FALSE(controller->start(0));
    EXPECT_EQ(events_of(0),
              (Events{{0, "log", "ERROR: " + c.error}, {0, "status", "WAITING · IDLE"}}));
    EXPECT_EQ(controller->_worker_record(0), nullptr);
  }
}

// A rename journal that cannot be read blocks every start: the refusal is logged
// and names the file, whatever the damage.
TEST_F(WorkerTest, AnUnreadableRenameJournalIsALoggedRefusalNamingIt) {
  make();
  const fs::path journal = settings_file.parent_path() / "vezer31-settings.json.rename-3-7.json";
  for (const std::string& text :
       {std::string("garbage{"), std::string(), std::string(1500, '[') + std::string(1500, ']')}) {
    SCOPED_TRACE(text.substr(0, 10));
    std::ofstream(journal, std::ios::binary) << text;
    events.clear();
    EXPECT_FALSE(controller->start(0));
    const Events seen = events_of(0);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].kind, "log");
    EXPECT_EQ(seen[0].text.rfind(
                  "ERROR: Cannot read castle rename journal " + journal.string() + ": ", 0),
              0u)
        << seen[0].text;
    EXPECT_EQ(seen[1], (Seen{0, "status", "WAITING · IDLE"}));
    EXPECT_EQ(controller->_worker_record(0), nullptr);
    EXPECT_TRUE(fs::exists(journal));
  }
}

TEST_F(WorkerTest, AutoRssStartsOnlyWhenTheStreamOwnsTheSwitch) {
  const Json farms = json_loads(R"([{"x": 1, "y": 2, "attacks": 1}])");
  const Json rss = {
      {"auto_rss_enabled", true}, {"auto_rss_farms", farms}, {"auto_rss_castle", "A@X.com / a2"}};
  // Inherited from the global profile: off, the whole queue.
  write_json(settings_file, settings_payload(Json::object(), rss));
  make();
  auto plan = controller->_prepare_start(0, false).value();
  EXPECT_EQ(plan.settings->get("auto_rss_enabled"), Json(false));
  EXPECT_EQ(plan.targets.size(), 2U);
  // Owned by the stream: on, a queue of the one castle its label names.
  write_json(settings_file, settings_payload({{"0", rss}}));
  make();
  plan = controller->_prepare_start(0, false).value();
  EXPECT_EQ(plan.settings->get("auto_rss_enabled"), Json(true));
  ASSERT_EQ(plan.targets.size(), 1U);
  EXPECT_EQ(*plan.targets[0], (CastleTarget{"a@x.com", "A2"}));
}

TEST_F(WorkerTest, StartRefusesWithoutEventsWhatItMustNotLaunch) {
  write_json(accounts_file(), json_loads(R"({"version": 2, "emulators": {}})"));
  make();
  EXPECT_FALSE(controller->start(0, /*queued_only=*/true));  // empty queue
  EXPECT_FALSE(controller->start(7));                        // no such stream
  EXPECT_TRUE(events.empty());
  EXPECT_EQ(controller->_worker_record(0), nullptr);  // no record of either
  EXPECT_EQ(controller->_worker_record(7), nullptr);
  EXPECT_THROW(
      {
        try {
          controller->start(-1);
        } catch (const ValueError& error) {
          EXPECT_STREQ(error.what(), "Stream number must be a non-negative integer");
          throw;
        }
      },
      ValueError);
}

TEST_F(WorkerTest, StartManyAndStartAllStartEachStreamOnceInAscendingOrder) {
  make();
  const auto many = controller->start_many({1, 1, 1});
  join(1);
  EXPECT_EQ(many, (std::map<std::int64_t, bool>{{1, true}}));
  EXPECT_TRUE(controller->start_many({}).empty());
  events.clear();
  const auto all = controller->start_all();
  join(0);
  join(1);
  EXPECT_EQ(all, (std::map<std::int64_t, bool>{{0, true}, {1, true}}));
  EXPECT_EQ(events.front().index, 0);
  EXPECT_EQ(texts_of(0, "finished").size(), 1U);
  EXPECT_EQ(texts_of(1, "finished").size(), 1U);
  // A new launch replaced the ended record: its log starts afresh.
  EXPECT_EQ(controller->worker_snapshot(1).logs.front().rfind("Checking ", 0), 0U);
}

}  // namespace
}  // namespace zuv::testing
