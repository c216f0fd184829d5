// The event sink's cost: one push onto the queue the Tk thread drains, beside a bare
// std::deque::push_back of the same record without any lock (the limit), in one run.
//
// Google Benchmark reports each contender's time per push, with one and with eight
// producers while a consumer drains every 120 ms as the Tk thread does. The run ends
// with individually timed pushes (8 producers, each push timed with the steady clock)
// and prints their median and 99th percentile beside the bare push's.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <deque>
#include <string>
#include <thread>
#include <vector>

#include "gui/event_queue.hpp"

namespace {

struct Event {
  long long index;
  std::string kind;
  std::string message;
};

Event sample_event() {
  return Event{3, "log", "RUNNING \xC2\xB7 castle 4/12 \xC2\xB7 gathering Food, level 5 march 2"};
}

// The Tk thread's part: take what waits, every 120 ms, until told to stop.
class Drainer {
 public:
  explicit Drainer(zuv::EventQueue<Event>& queue)
      : thread_([this, &queue] {
          while (!stop_.load()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(120));
            queue.take_all();
          }
        }) {}
  ~Drainer() {
    stop_.store(true);
    thread_.join();
  }

 private:
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

zuv::EventQueue<Event>* shared_queue = nullptr;
Drainer* shared_drainer = nullptr;

void BM_EventQueuePush(benchmark::State& state) {
  if (state.thread_index() == 0) {
    shared_queue = new zuv::EventQueue<Event>();
    shared_drainer = new Drainer(*shared_queue);
  }
  const Event event = sample_event();
  for (auto _ : state)
    shared_queue->push(event);
  if (state.thread_index() == 0) {
    delete shared_drainer;
    delete shared_queue;
  }
}
BENCHMARK(BM_EventQueuePush)->Threads(1)->Threads(8)->UseRealTime();

void BM_BareDequePush(benchmark::State& state) {
  std::deque<Event> records;
  const Event event = sample_event();
  for (auto _ : state) {
    records.push_back(event);
    if (records.size() == 4096) {
      state.PauseTiming();
      records.clear();
      state.ResumeTiming();
    }
  }
}
BENCHMARK(BM_BareDequePush);

struct Percentiles {
  double median_ns;
  double p99_ns;
};

Percentiles summarize(std::vector<double>& samples) {
  std::sort(samples.begin(), samples.end());
  return {samples[samples.size() / 2], samples[samples.size() * 99 / 100]};
}

// Each push timed on its own, 8 producers at once with a 120 ms drainer.
Percentiles timed_queue_pushes() {
  constexpr int kProducers = 8;
  constexpr int kPushes = 200000;
  zuv::EventQueue<Event> queue;
  std::vector<std::vector<double>> per_thread(kProducers);
  {
    Drainer drainer(queue);
    std::vector<std::thread> producers;
    for (int p = 0; p < kProducers; ++p) {
      producers.emplace_back([&queue, &samples = per_thread[static_cast<std::size_t>(p)]] {
        const Event event = sample_event();
        samples.reserve(kPushes);
        for (int i = 0; i < kPushes; ++i) {
          const auto start = std::chrono::steady_clock::now();
          queue.push(event);
          const auto end = std::chrono::steady_clock::now();
          samples.push_back(std::chrono::duration<double, std::nano>(end - start).count());
        }
      });
    }
    for (std::thread& producer : producers)
      producer.join();
  }
  std::vector<double> all;
  for (const auto& samples : per_thread)
    all.insert(all.end(), samples.begin(), samples.end());
  return summarize(all);
}

Percentiles timed_bare_pushes() {
  constexpr int kPushes = 200000;
  std::deque<Event> records;
  const Event event = sample_event();
  std::vector<double> samples;
  samples.reserve(kPushes);
  for (int i = 0; i < kPushes; ++i) {
    const auto start = std::chrono::steady_clock::now();
    records.push_back(event);
    const auto end = std::chrono::steady_clock::now();
    samples.push_back(std::chrono::duration<double, std::nano>(end - start).count());
    if (records.size() == 4096) records.clear();
  }
  return summarize(samples);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  const Percentiles queue = timed_queue_pushes();
  const Percentiles bare = timed_bare_pushes();
  std::printf(
      "timed pushes, 8 producers: median %.0f ns, p99 %.0f ns (target: median under 1000 ns)\n",
      queue.median_ns, queue.p99_ns);
  std::printf("bare deque push, 1 thread: median %.0f ns, p99 %.0f ns\n", bare.median_ns,
              bare.p99_ns);
  std::printf("ratio of medians (queue / bare): %.2f\n", queue.median_ns / bare.median_ns);
  return 0;
}
