// Eight producers feed the main window through the controller's sink while the Tk
// thread drains: every line arrives once, each producer's in its own order.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <thread>
#include <vector>

#include "main_window_fixture.hpp"

namespace zuv::testing {
namespace {

TEST_F(MainWindowTest, EightProducersReachTheRunLogCompleteAndInOrder) {
  open(recording_hooks());
  constexpr int kProducers = 8;
  constexpr int kLines = 250;
  std::vector<std::thread> producers;
  for (int p = 0; p < kProducers; ++p) {
    producers.emplace_back([this, p] {
      for (int i = 0; i < kLines; ++i) {
        controller->_emit(p, "log", std::to_string(i));
        if (i % 50 == 0) controller->_emit(p, "status", "line " + std::to_string(i));
      }
    });
  }
  const auto arrived = [&] { return window->run_log()->history().size(); };
  const bool all = pump_until([&] { return arrived() == kProducers * kLines; }, 60.0);
  for (std::thread& producer : producers)
    producer.join();
  ASSERT_TRUE(all) << arrived();

  std::map<std::int64_t, int> next;
  for (const auto& [line, stream] : window->run_log()->history()) {
    ASSERT_TRUE(stream.has_value());
    const std::string text = line.substr(line.find("] ") + 2);
    EXPECT_EQ(text, std::to_string(next[*stream]++)) << *stream;
  }
  EXPECT_EQ(next.size(), static_cast<std::size_t>(kProducers));
  EXPECT_TRUE(logged.empty());
  EXPECT_TRUE(background_errors.empty());
}

}  // namespace
}  // namespace zuv::testing
