// Fakes for the stream workers' building blocks: a bot that plays a script of
// answers per castle, and a recorder of worker events.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "core/json.hpp"
#include "modules/game_bot.hpp"
#include "modules/module_errors.hpp"
#include "workers/worker_events.hpp"

namespace zuv::testing {

// One worker event as `_emit` receives it.
struct Event {
  std::int64_t index = 0;
  std::string kind;
  std::string message;
  bool operator==(const Event&) const = default;
};

// Records every event; thread-safe.
class EventLog {
 public:
  WorkerEmit emit() {
    return [this](std::int64_t index, const std::string& kind, const std::string& message) {
      const std::lock_guard lock(mutex_);
      events_.push_back({index, kind, message});
    };
  }
  std::vector<Event> events() const {
    const std::lock_guard lock(mutex_);
    return events_;
  }
  // The messages of one kind, in order.
  std::vector<std::string> of(const std::string& kind) const {
    std::vector<std::string> found;
    for (const auto& e : events())
      if (e.kind == kind) found.push_back(e.message);
    return found;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<Event> events_;
};

// One scripted outcome of a bot call: an answer, or an error thrown.
using Outcome = std::function<Json()>;
inline Outcome answer(Json value) {
  return [value] { return value; };
}
template <typename E>
Outcome raise(std::string message) {
  return [message]() -> Json { throw E(message); };
}

// A bot whose switch and run follow a per-castle script (the last outcome repeats;
// none: the switch answers true, the run returns) and that records its calls as
// "switch:<castle>", "fresh", "collect", "run:<castle>".
class ScriptedBot : public Vezer31Bot {
 public:
  std::map<std::string, std::deque<Outcome>> switches;
  std::map<std::string, std::deque<Outcome>> runs;
  bool offers_collection = false;
  std::vector<std::string> calls;
  P0Dispatcher collected_dispatcher;
  P0Deadline collected_deadline;

  Json switch_to_castle(const std::string& email, const std::string& castle) override {
    (void)email;
    calls.push_back("switch:" + castle);
    current_ = castle;
    return next(switches, castle, Json(true));
  }
  void start_fresh_pass() override { calls.push_back("fresh"); }
  void run() override {
    calls.push_back("run:" + current_);
    (void)next(runs, current_, Json());
  }
  void auto_collect_rss() override {}
  bool has_set_autonomous_collection() const override { return offers_collection; }
  void set_autonomous_collection(bool enabled, P0Dispatcher p0_dispatcher,
                                 P0Deadline p0_deadline) override {
    calls.push_back(enabled ? "collect" : "collect-off");
    collected_dispatcher = std::move(p0_dispatcher);
    collected_deadline = std::move(p0_deadline);
  }
  void log(const std::string& text) override { calls.push_back("log:" + text); }
  std::shared_ptr<PacketSessions> packet_sessions() const override { return nullptr; }

 private:
  static Json next(std::map<std::string, std::deque<Outcome>>& script, const std::string& castle,
                   const Json& fallback) {
    auto found = script.find(castle);
    if (found == script.end() || found->second.empty()) return fallback;
    Outcome outcome = found->second.front();
    if (found->second.size() > 1) found->second.pop_front();
    return outcome();
  }

  std::string current_;
};

}  // namespace zuv::testing
