// Several threads driving one controller at once: worker launches with their
// events, snapshots and views, inventory refreshes with worker instance updates,
// stream-table writes, the shutdown gate and settings wake-ups. Run under
// ThreadSanitizer too; a deadlock hangs the test.
#include <atomic>
#include <thread>

#include "workers/controller_fixture.hpp"

namespace zuv::testing {
namespace {

using ControllerThreadsTest = ControllerTest;

TEST_F(ControllerThreadsTest, ManyThreadsDriveOneController) {
  find_console();
  console.list("0,Zero,0,0,0,-1,-1\r\n1,One,10,20,1,300,400\r\n");
  const auto controller = make();
  controller->settings->set_streams(
      Json::parse(R"({"next_index": 4, "bindings": {"0": 0, "1": 1, "2": null, "3": 0}})"));

  constexpr int kStreams = 4;
  constexpr int kRuns = 6;
  constexpr int kLines = 120;
  std::atomic<int> launchers_left{kStreams};
  std::vector<std::thread> threads;

  // One launcher per stream: each run logs, changes its status and ends.
  for (int stream = 0; stream < kStreams; ++stream) {
    threads.emplace_back([&, stream] {
      for (int run = 0; run < kRuns; ++run) {
        controller->_launch_worker(stream, [&, stream, run](const WorkerRecordPtr&) {
          for (int line = 0; line < kLines; ++line)
            controller->_report(stream, "log", std::to_string(run * kLines + line));
          controller->_emit(stream, "status", std::string("IDLE"));
          controller->_emit(stream, "finished", std::string());
        });
        join(*controller, stream);
      }
      --launchers_left;
    });
  }
  // Readers of every view.
  threads.emplace_back([&] {
    while (launchers_left > 0) {
      for (const auto& [index, snapshot] : controller->all_worker_snapshots())
        EXPECT_LE(snapshot.logs.size(), WorkerRecord::kMaxLogLines);
      (void)controller->active_worker_indices();
      (void)controller->stream_labels();
      (void)controller->instances();
    }
  });
  // The inventory: console refreshes against workers' own instance updates.
  threads.emplace_back([&] {
    bool running = false;
    while (launchers_left > 0) {
      controller->refresh_instances();
      controller->_remember_instance(ld_instance(5, "Five", running = !running));
    }
  });
  // Stream-table writes beside the controller's reads of the table.
  threads.emplace_back([&] {
    int n = 0;
    while (launchers_left > 0) {
      Json table = *controller->settings->streams();
      table["names"]["2"] = "Spare " + std::to_string(++n);
      controller->settings->set_streams(table);
    }
  });
  // The gate and the wake-ups, and the sink installed again and again.
  threads.emplace_back([&] {
    while (launchers_left > 0) {
      controller->settings_changed();
      (void)controller->begin_shutdown();
      (void)controller->cancel_shutdown();
      controller->set_event_sink(events.sink());
    }
  });
  for (auto& thread : threads)
    thread.join();

  // Every stream's log lines reached the sink in the order they were emitted.
  std::map<std::int64_t, int> last_line;
  for (const auto& event : events.events()) {
    if (event.kind != "log") continue;
    const int line = std::stoi(std::get<std::string>(event.message));
    const auto previous = last_line.find(event.index);
    if (previous != last_line.end()) {
      EXPECT_GT(line, previous->second) << event.index;
    }
    last_line[event.index] = line;
  }
  for (int stream = 0; stream < kStreams; ++stream) {
    EXPECT_EQ(last_line[stream], kRuns * kLines - 1);
    const auto snapshot = controller->worker_snapshot(stream);
    EXPECT_FALSE(snapshot.active);
    EXPECT_EQ(snapshot.logs.size(), static_cast<std::size_t>(kLines));
  }
  EXPECT_TRUE(controller->active_worker_indices().empty());
  EXPECT_EQ(controller->instances().size(), 3u);  // 0 and 1 listed, 5 kept from the worker
}

}  // namespace
}  // namespace zuv::testing
