// The drain of the event queue on the Tk timer: batches, failures, nested event
// loops and producers on other threads.
#include "gui/event_pump.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "gui/tk_fixture.hpp"

namespace zuv {
namespace {

// Runs an EventPump over a queue of small records, either by calling drain() directly or by
// starting it and letting the Tk event loop turn. Each test gives the pump a handler that writes
// to locals captured by reference, then checks those locals. The queue is declared before the
// pump, so it is destroyed after it.
struct Event {
  int index;
  std::string kind;
  std::string message;
};

using EventPumpTest = testing::TkTest;

TEST_F(EventPumpTest, ADrainHandlesOnlyTheRecordsWaitingWhenItBegan) {
  // Every handled record queues another: a flood that must not keep the drain going.
  EventQueue<Event> queue;
  int handled = 0;
  EventPump<Event> pump(
      app(), queue,
      [&](Event& event) {
        ++handled;
        queue.push(Event{event.index + 1, "log", ""});
      },
      nullptr);
  for (int i = 0; i < 3; ++i)
    queue.push(Event{0, "log", ""});
  EXPECT_EQ(pump.drain(), 3U);
  EXPECT_EQ(handled, 3);
  // Three records went in and each queued one more, so three wait again; the second drain takes
  // those and brings the total to six.
  EXPECT_EQ(queue.size(), 3U);
  EXPECT_EQ(pump.drain(), 3U);
  EXPECT_EQ(handled, 6);
}

TEST_F(EventPumpTest, AFailingRecordIsReportedAndTheNextIsHandled) {
  EventQueue<Event> queue;
  std::vector<std::string> handled;
  std::vector<std::string> failures;
  EventPump<Event> pump(
      app(), queue,
      [&](Event& event) {
        // Throws before the push_back, so "x" never reaches `handled`, yet the record still counts
        // towards the three that drain() returns.
        if (event.kind == "bad") throw std::runtime_error("no such stream");
        handled.push_back(event.message);
      },
      [&](const Event& event, std::exception_ptr error) {
        try {
          // An exception_ptr gives no access to its message, so it is rethrown here to read
          // what().
          std::rethrow_exception(error);
        } catch (const std::exception& e) {
          failures.push_back(event.kind + ": " + e.what());
        }
      });
  queue.push(Event{1, "status", "first"});
  queue.push(Event{1, "bad", "x"});
  queue.push(Event{1, "status", "after"});
  EXPECT_EQ(pump.drain(), 3U);
  EXPECT_EQ(handled, std::vector<std::string>({"first", "after"}));
  EXPECT_EQ(failures, std::vector<std::string>({"bad: no such stream"}));
}

TEST_F(EventPumpTest, WithoutAHookAFailureBecomesABackgroundError) {
  EventQueue<Event> queue;
  EventPump<Event> pump(
      app(), queue, [](Event&) { throw std::runtime_error("handler failed"); }, nullptr);
  queue.push(Event{0, "status", ""});
  pump.drain();
  // Tk reports background errors from its event loop, so the loop must turn before the list is
  // checked.
  app().update();
  EXPECT_EQ(background_errors, std::vector<std::string>({"handler failed"}));
}

TEST_F(EventPumpTest, NoDrainStartsInsideAHandlersNestedEventLoop) {
  // The first record's handler runs a modal loop for several ticks (as a dialog
  // does); records queued meanwhile wait for a drain after it.
  EventQueue<Event> queue;
  std::vector<std::string> order;
  int depth = 0;
  int deepest = 0;
  EventPump<Event> pump(
      app(), queue,
      [&](Event& event) {
        ++depth;
        // Would reach 2 if a drain called this handler again while run_until below is still
        // turning the loop.
        deepest = std::max(deepest, depth);
        order.push_back(event.message);
        if (event.kind == "modal") {
          bool closed = false;
          // Queued at about 20 ms while the loop runs to 400 ms, so the record waits some 380 ms
          // with the modal handler still open.
          app().after(20, [&] { queue.push(Event{0, "log", "queued during the dialog"}); });
          app().after(400, [&] { closed = true; });
          app().run_until([&] { return closed; });
          order.push_back("dialog closed");
        }
        --depth;
      },
      nullptr, 50);
  queue.push(Event{0, "modal", "opens a dialog"});
  pump.start(0);
  // Two entries come from the modal record and the third from the one queued meanwhile.
  ASSERT_TRUE(pump_until([&] { return order.size() == 3; }));
  EXPECT_EQ(deepest, 1);
  EXPECT_EQ(order, std::vector<std::string>(
                       {"opens a dialog", "dialog closed", "queued during the dialog"}));
}

TEST_F(EventPumpTest, EightProducerThreadsAreDrainedOnTheTkTimerInOrder) {
  constexpr int kProducers = 8;
  constexpr int kPerProducer = 500;
  EventQueue<Event> queue;
  // The sequence number expected next from each producer; order between producers is left open.
  // Only the handler touches it, so it needs no lock.
  std::vector<int> next(kProducers, 0);
  bool in_order = true;
  int handled = 0;
  EventPump<Event> pump(
      app(), queue,
      [&](Event& event) {
        const int sequence = std::stoi(event.message);
        in_order = in_order && sequence == next[static_cast<std::size_t>(event.index)];
        next[static_cast<std::size_t>(event.index)] = sequence + 1;
        ++handled;
      },
      nullptr);
  pump.start(EventPump<Event>::kIntervalMs);
  std::vector<std::thread> producers;
  for (int p = 0; p < kProducers; ++p) {
    producers.emplace_back([&queue, p] {
      for (int i = 0; i < kPerProducer; ++i) {
        queue.push(Event{p, "log", std::to_string(i)});
        // Pauses at 0, 100, 200, 300 and 400, which spreads the pushes over time instead of one
        // burst.
        if (i % 100 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    });
  }
  // Kept in a variable rather than asserted here: leaving before the joins would destroy joinable
  // threads, which ends the process.
  const bool all = pump_until([&] { return handled == kProducers * kPerProducer; }, 20.0);
  for (std::thread& producer : producers)
    producer.join();
  EXPECT_TRUE(all);
  EXPECT_TRUE(in_order);
}

}  // namespace
}  // namespace zuv
