// The timer registry's construction, the set-aside of an invalid file, and saving.
#include <iostream>
#include <string>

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
      warn_(options.warn ? std::move(options.warn) : write_default_warning) {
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
  atomic_write(path_, write_timer_state(state_, index_));
}

}  // namespace zuv
