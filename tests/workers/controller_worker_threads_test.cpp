// Several stream workers at once on one controller.
#include <string>

#include "workers/worker_fixture.hpp"

namespace zuv::testing {
namespace {

// Streams 0 and 3 share device index 1, stream 1 has index 0 and stream 2 has none. Both steps
// that would touch a device are replaced, so the four workers can run at once without one.
TEST_F(WorkerTest, SeveralStreamsRunAtOnceEachEndingWithItsOwnFinished) {
  const Json streams = {{"next_index", 4},
                        {"bindings", {{"0", 1}, {"1", 0}, {"2", nullptr}, {"3", 1}}},
                        {"names", {{"0", "A"}, {"1", "B"}, {"2", "C"}, {"3", "D"}}}};
  Json payload = settings_payload(Json::object());
  payload["streams"] = streams;
  write_json(settings_file, payload);
  // One pair for each stream, since an empty queue would end its worker before the passes.
  write_json(accounts_file(), json_loads(R"j({"version": 2, "emulators": {
      "0": [{"email": "a@x.com", "castles": ["A"]}], "1": [{"email": "b@x.com", "castles": ["B"]}],
      "2": [{"email": "c@x.com", "castles": ["C"]}], "3": [{"email": "d@x.com", "castles": ["D"]}]}})j"));
  make([this](MultiEmulatorController::Options& options) {
    WorkerSteps& steps = options.services.worker_steps;
    // Stream 2 is unassigned: the fakes would fail on its missing LDPlayer index.
    steps.android_session = [](std::int64_t, const std::shared_ptr<RunControl>&,
                               const AndroidBlock&) {};
    steps.target_passes = [this](Vezer31Bot&, RunControl& control, std::int64_t index,
                                 std::optional<std::int64_t>,
                                 const std::vector<SharedCastleTarget>&) {
      for (int i = 0; i < 20; ++i) {
        // Each worker writes to its own stream and reads the next one's record, with stream 3
        // reading stream 0, so that writes and snapshots of one record can overlap.
        controller->_report(index, "log", "step " + std::to_string(i));
        (void)controller->worker_snapshot((index + 1) % 4);
        control.checkpoint();
      }
    };
  });
  const auto started = controller->start_all();
  EXPECT_EQ(started.size(), 4U);
  {
    // Stop as the commands give it: may land before or after the work.
    const auto& control = controller->_worker_record(3)->control;
    // The flag is set before notify(), so that a waiting worker which wakes finds the stop already
    // there.
    control->set_stopped(true);
    control->notify();
  }
  for (std::int64_t index = 0; index < 4; ++index)
    join(index);
  for (std::int64_t index = 0; index < 4; ++index) {
    const auto seen = events_of(index);
    // Put in the trace so that a failure shows the stream's whole event sequence, which can differ
    // between runs.
    std::string trail = "stream " + std::to_string(index) + ":";
    for (const Seen& event : seen)
      trail += " [" + event.kind + " " + event.text + "]";
    SCOPED_TRACE(trail);
    ASSERT_FALSE(seen.empty());
    // The final status is not checked, because the stop may come too late for stream 3; finished
    // must be last either way.
    EXPECT_EQ(seen.back(), (Seen{index, "finished", ""}));
    EXPECT_FALSE(controller->worker_snapshot(index).active);
  }
}

}  // namespace
}  // namespace zuv::testing
