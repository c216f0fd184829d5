/*
 * Turns the differences between two configurations into a list of per-stream jobs, stores that
 * list as JSON, and carries it out on the timer files. plan_timer_work builds the list,
 * record_timer_work writes it, and finish_timer_work reads it back, hands each item to a step and
 * then deletes the record. An error other than NotSyncedError leaves the record in place, so the
 * whole list runs again on the next call. That is why do_timer_work must accept a timer file that
 * is already gone or already pruned.
 */
#include "workers/bundle_timer_work.hpp"

#include <string>
#include <system_error>

#include "core/atomic_write.hpp"
#include "core/digest.hpp"
#include "core/json.hpp"
#include "core/text.hpp"
#include "core/utf8.hpp"
#include "platform/files.hpp"
#include "workers/timer_registry.hpp"

namespace zuv {
namespace fs = std::filesystem;

namespace {

// Written into each record and compared by parse_work; a record with another version is renamed
// aside and its work is not done.
constexpr std::int64_t kWorkVersion = 1;

// The error_code overload makes a missing path or a failed lookup count as false instead of
// throwing.
bool is_file(const fs::path& path) {
  std::error_code ignored;
  return fs::is_regular_file(path, ignored);
}

// "<stem>.<32 hex digits><suffix>" beside `file`.
fs::path aside_path(const fs::path& file, const std::string& suffix) {
  // The random part gives each call a new name, so earlier files set aside are kept.
  // "stream-3.json" with ".inactive" becomes "stream-3.<hex>.inactive": stem() drops the ".json".
  return file.parent_path() / (file.stem().string() + "." + uuid4_hex() + suffix);
}

// A missing table, entry or text gives "", so plan_timer_work can compare a removed stream like a
// renamed one.
std::string name_of(const Json& table, const std::string& key) {
  if (!table.is_object()) return "";
  const auto names = table.find("names");
  if (names == table.end() || !names->is_object()) return "";
  const auto name = names->find(key);
  return name != names->end() && name->is_string() ? name->get<std::string>() : "";
}

// Labels are compared by name identity, not by exact spelling. An empty queue holds nothing, so
// pruning to it drops the events of every target.
bool queue_holds(const std::vector<CastleTarget>& queue, const std::string& label) {
  const std::string wanted = name_identity(label);
  for (const CastleTarget& target : queue)
    if (name_identity(castle_target_label(target.email, target.castle)) == wanted) return true;
  return false;
}

// A prune item writes its queue even when it is empty, because parse_work rejects a prune entry
// without one.
Json work_json(const std::vector<TimerFileWork>& work) {
  Json streams = Json::array();
  for (const TimerFileWork& item : work) {
    Json entry{{"index", item.index}, {"action", item.set_aside ? "set-aside" : "prune"}};
    if (!item.set_aside) {
      Json queue = Json::array();
      for (const CastleTarget& target : item.queue)
        queue.push_back(Json{{"email", target.email}, {"castle", target.castle}});
      entry["queue"] = std::move(queue);
    }
    streams.push_back(std::move(entry));
  }
  return Json{{"version", kWorkVersion}, {"streams", std::move(streams)}};
}

bool is_text(const Json& value, const char* key) {
  const auto found = value.find(key);
  return found != value.end() && found->is_string();
}

// The work of a parsed record; ValueError for anything this writer never writes.
std::vector<TimerFileWork> parse_work(const Json& document) {
  const auto invalid = [] { return ValueError("Invalid pending timer work"); };
  // A missing version reads as null, which differs from 1. The object test comes first because
  // value() throws on other JSON types.
  if (!document.is_object() || document.value("version", Json()) != Json(kWorkVersion))
    throw invalid();
  const auto streams = document.find("streams");
  if (streams == document.end() || !streams->is_array()) throw invalid();
  std::vector<TimerFileWork> work;
  for (const Json& entry : *streams) {
    if (!entry.is_object() || !is_text(entry, "action")) throw invalid();
    const auto index = entry.find("index");
    // The index becomes part of a file name in stream_timer_path. One bad entry rejects the whole
    // record, so no part of it is acted on.
    if (index == entry.end() || !index->is_number_integer() || index->get<std::int64_t>() < 0)
      throw invalid();
    TimerFileWork item;
    item.index = index->get<std::int64_t>();
    const std::string action = entry["action"].get<std::string>();
    if (action == "set-aside") {
      item.set_aside = true;
    } else if (action == "prune") {
      const auto queue = entry.find("queue");
      if (queue == entry.end() || !queue->is_array()) throw invalid();
      for (const Json& target : *queue) {
        if (!target.is_object() || !is_text(target, "email") || !is_text(target, "castle"))
          throw invalid();
        item.queue.push_back(
            {target["email"].get<std::string>(), target["castle"].get<std::string>()});
      }
    } else {
      throw invalid();
    }
    work.push_back(std::move(item));
  }
  return work;
}

}  // namespace

void do_timer_work(const fs::path& settings_path, const TimerFileWork& item) {
  const fs::path path = stream_timer_path(settings_path, item.index);
  if (!is_file(path)) return;  // done before, or never had one
  if (item.set_aside) {
    platform::rename_replace(path, aside_path(path, ".inactive"));
    return;
  }
  EventRegistry registry(item.index, path);
  // A save whose folder sync failed is in place: the rest of the work still goes on.
  NotSyncedWrites unsynced;
  // With events for castles A and B and a queue of only B, the events of A are replaced by an
  // empty list, task by task, and those of B stay.
  for (const ScheduledEvent& event : registry.events()) {
    if (!queue_holds(item.queue, event.target)) {
      unsynced.run(
          [&] { registry.replace_task_events(event.target, event.task_id, Json::array()); });
    }
  }
  // The deadline is cleared even when no event was dropped, so a changed queue leads to a new full
  // pass.
  unsynced.run([&] { registry.set_next_full_pass(std::nullopt); });
  unsynced.rethrow();
}

fs::path stream_timer_path(const fs::path& settings_path, std::int64_t index) {
  return settings_path.parent_path() / "autonomous" / ("stream-" + std::to_string(index) + ".json");
}

std::vector<TimerFileWork> plan_timer_work(const fs::path& settings_path, const Json& current,
                                           const Json& committed, const Json& previous_emulators,
                                           const Json& next_emulators) {
  std::vector<TimerFileWork> work;
  if (!current.is_object() || !current.contains("names")) return work;
  for (const auto& [key, old_name] : current["names"].items()) {
    // The keys of "names" must be decimal stream ids; stoll throws on a key that does not start
    // with a number.
    const std::int64_t index = std::stoll(key);
    if (!is_file(stream_timer_path(settings_path, index))) continue;
    const std::string old_text = old_name.is_string() ? old_name.get<std::string>() : "";
    // A changed name wins over a changed queue. If stream 2 was "Farm" and `committed` has no
    // entry 2, "" is compared with "Farm" and the file is set aside.
    if (name_identity(name_of(committed, key)) != name_identity(old_text)) {
      work.push_back({index, true, {}});
      continue;
    }
    std::vector<CastleTarget> before = castle_targets(previous_emulators, index);
    std::vector<CastleTarget> after = castle_targets(next_emulators, index);
    // The order counts too: a queue of A, B that becomes B, A is planned as a prune, which keeps
    // both castles' events but clears the deadline.
    if (before != after) work.push_back({index, false, std::move(after)});
  }
  return work;
}

fs::path pending_timer_work_path(const fs::path& settings_path) {
  fs::path path = settings_path;
  // += appends to the file name, where / would add a folder level: "settings.json" gives
  // "settings.json.timer-import.json".
  path += ".timer-import.json";
  return path;
}

void record_timer_work(const fs::path& settings_path, const std::vector<TimerFileWork>& work) {
  // An earlier record stays as it is when there is no new work.
  if (work.empty()) return;
  const std::string text = json_dumps(work_json(work), {2, std::nullopt, false}) + "\n";
  atomic_write(pending_timer_work_path(settings_path), encode_utf8_strict(text));
}

void forget_timer_work(const fs::path& settings_path) {
  platform::remove_file(pending_timer_work_path(settings_path));
}

std::optional<std::vector<TimerFileWork>> read_timer_work(const fs::path& settings_path) {
  const fs::path path = pending_timer_work_path(settings_path);
  std::string bytes;
  try {
    // Only a missing file means no work; other read errors pass up, so a record that is merely
    // unreadable for now is not set aside.
    bytes = platform::read_file(path);
  } catch (const FileNotFoundError&) {
    return std::nullopt;
  }
  try {
    return parse_work(json_loads(bytes));
  } catch (const ValueError&) {
  } catch (const RuntimeError&) {  // nested past the reader's limit
  }
  // Nothing this program wrote: keep it for inspection, never act on it.
  platform::rename_replace(path, aside_path(path, ".invalid"));
  return std::nullopt;
}

void finish_timer_work(const fs::path& settings_path, const TimerWorkStep& step) {
  const std::optional<std::vector<TimerFileWork>> work = read_timer_work(settings_path);
  if (!work) return;
  NotSyncedWrites unsynced;
  for (const TimerFileWork& item : *work)
    unsynced.run([&] { step(settings_path, item); });
  // Reached only when no step failed with more than a NotSyncedError; the rethrow comes after it,
  // so work already in the files is not repeated.
  forget_timer_work(settings_path);
  unsynced.rethrow();
}

}  // namespace zuv
