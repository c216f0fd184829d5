// The queue between worker threads and the Tk thread, without Tk: eight producers
// against a draining consumer (also run under ThreadSanitizer).
#include "gui/event_queue.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace zuv {
namespace {

struct Record {
  int producer;
  int sequence;
};

TEST(EventQueueTest, EightProducersLoseNothingAndKeepEachProducersOrder) {
  constexpr int kProducers = 8;
  constexpr int kPerProducer = 20000;
  EventQueue<Record> queue;
  std::atomic<int> finished{0};
  std::vector<std::thread> producers;
  for (int p = 0; p < kProducers; ++p) {
    producers.emplace_back([&queue, &finished, p] {
      for (int i = 0; i < kPerProducer; ++i)
        queue.push(Record{p, i});
      finished.fetch_add(1);
    });
  }
  // The consumer drains as the Tk thread does: whatever is waiting, again and again.
  std::vector<int> next(kProducers, 0);
  std::size_t drains = 0;
  bool in_order = true;
  const auto drain = [&] {
    for (const Record& record : queue.take_all()) {
      in_order = in_order && record.sequence == next[static_cast<std::size_t>(record.producer)];
      next[static_cast<std::size_t>(record.producer)] = record.sequence + 1;
    }
    ++drains;
  };
  while (finished.load() < kProducers)
    drain();
  for (std::thread& producer : producers)
    producer.join();
  drain();
  EXPECT_TRUE(in_order);
  EXPECT_EQ(next, std::vector<int>(kProducers, kPerProducer));
  EXPECT_EQ(queue.size(), 0U);
}

TEST(EventQueueTest, TakeAllTakesOnlyWhatWasWaiting) {
  EventQueue<int> queue;
  queue.push(1);
  queue.push(2);
  std::deque<int> first = queue.take_all();
  queue.push(3);
  EXPECT_EQ(first, std::deque<int>({1, 2}));
  EXPECT_EQ(queue.take_all(), std::deque<int>({3}));
  EXPECT_TRUE(queue.take_all().empty());
}

}  // namespace
}  // namespace zuv
