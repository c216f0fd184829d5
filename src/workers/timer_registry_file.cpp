// The timer registry's construction, the set-aside of an invalid file, and saving.
#include <iostream>
#include <string>
#include <utility>

#include "core/atomic_write.hpp"
#include "core/clock.hpp"
#include "core/digest.hpp"
#include "core/json.hpp"
#include "core/utf8.hpp"
#include "platform/files.hpp"
#include "workers/timer_registry.hpp"

namespace zuv {
namespace fs = std::filesystem;

namespace {

void write_default_warning(const std::string& line) {
  std::cerr << line << '\n';
}

}  // namespace

EventRegistry::EventRegistry(std::int64_t index, std::optional<fs::path> path,
                             EventRegistryOptions options)
    : index_(index >= 0 ? index
                        : throw ValueError("LDPlayer index must be a non-negative integer")),
      path_(path ? std::move(*path) : state_path(index)),
      clock_(options.clock ? std::move(options.clock) : [] { return real_clock().wall(); }),
      warn_(options.warn ? std::move(options.warn) : write_default_warning),
      unsynced_(std::move(options.unsynced)),
      write_(options.write
                 ? std::move(options.write)
                 : [](const fs::path& path, std::string_view data) { atomic_write(path, data); }) {
  load();
}

void EventRegistry::load() {
  std::string bytes;
  try {
    bytes = platform::read_file(path_);
  } catch (const FileNotFoundError&) {
    return;
  }
  try {
    Json document;
    try {
      document = json_loads(decode_utf8_strict(bytes));
    } catch (const RuntimeError&) {
      // Nested too deeply to read: as unreadable as text that is not JSON.
      set_aside("RecursionError");
      return;
    }
    state_ = read_timer_state(document, index_);
  } catch (const UnicodeDecodeError&) {
    set_aside("UnicodeDecodeError");
  } catch (const JsonDecodeError&) {
    set_aside("JSONDecodeError");
  } catch (const ValueError&) {
    set_aside("ValueError");
  }
}

void EventRegistry::set_aside(const char* kind) {
  const fs::path aside =
      path_.parent_path() / (path_.stem().string() + "." + uuid4_hex() + ".invalid");
  platform::rename_replace(path_, aside);
  // The registry keeps its initial state: the reader changes nothing it refuses.
  warn_("Invalid autonomous state preserved at " + aside.string() + " (" + kind + ")");
}

std::vector<ScheduledEvent> EventRegistry::events() const {
  const std::lock_guard<std::recursive_mutex> guard(lock_);
  std::vector<ScheduledEvent> result;
  result.reserve(state_.events.size());
  for (const ScheduledEvent* event : events_by_sequence(state_.events))
    result.push_back(*event);
  return result;
}

void EventRegistry::save() {
  try {
    write_(path_, write_timer_state(state_, index_));
  } catch (const NotSyncedError& error) {
    if (!unsynced_) throw;
    // In place: the save is made. Told once the operation lets the lock go.
    if (!unsynced_told_) untold_ = error.what();
    unsynced_told_ = true;
    return;
  }
  unsynced_told_ = false;
}

EventRegistry::SavingHold::SavingHold(EventRegistry& registry) : registry_(registry) {
  registry_.lock_.lock();
  ++registry_.saving_holds_;
}

EventRegistry::SavingHold::~SavingHold() {
  std::optional<std::string> told;
  if (--registry_.saving_holds_ == 0) told = std::exchange(registry_.untold_, std::nullopt);
  registry_.lock_.unlock();
  if (!told) return;
  try {
    registry_.unsynced_(*told);
  } catch (...) {
    // The save is made; a line that cannot be told is only lost.
  }
}

}  // namespace zuv
