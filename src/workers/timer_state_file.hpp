// The timer registry file: the state it holds, its strict reader and its writer.
// Pure functions over values; the registry calls them under its lock.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json_fwd.hpp"
#include "workers/event_table.hpp"

namespace zuv {

// Everything a timer registry keeps in its file.
struct TimerState {
  EventTable events;
  std::int64_t next_sequence = 1;
  std::optional<double> next_full_pass_at;
  std::string phase = "IDLE";  // "IDLE", "PASS", "WAITING" or "EVENT"
  std::optional<std::string> current_event;
  bool client_closed = false;
};

// The events ascending by sequence, equal numbers in insertion order.
std::vector<const ScheduledEvent*> events_by_sequence(const EventTable& events);

// Reads a parsed registry file of registry `index`, whole or not at all. Raises
// ValueError with the text of the first rule broken: "Autonomous state has an
// unsupported or malformed shape" (not an object; "version" not 1, "ldplayer_index"
// not `index`, "events" not a list), "... has an invalid event sequence", "... has
// an invalid full-pass deadline", "... has an invalid lifecycle phase", "... has an
// invalid client lifecycle flag", "Autonomous state contains an invalid event",
// "... contains an unsupported task", "Scheduled events need a castle target
// label", "Autonomous state contains an invalid or duplicate timer", "... contains
// an invalid event status". A "processing" event comes back "uncertain"; phase
// "EVENT" comes back "WAITING" with no current event. A "current_event" that is
// neither text nor null names no event. Keys it does not know are ignored.
TimerState read_timer_state(const Json& document, std::int64_t index);

// The file's text: the eight keys in their order, events ascending by sequence
// (equal numbers in insertion order), indented by two, non-ASCII as is, floats as
// their shortest round-trip text, one final line feed: json_dumps(indent=2,
// ensure_ascii=false) of that document. Raises UnicodeEncodeError for a text
// holding a lone surrogate, which no UTF-8 file can hold. Keeps each event's row
// in its StoredEvent for the next call (see StoredEvent::file_row), so calls on
// one state are serialised by the caller (the registry's lock).
std::string write_timer_state(const TimerState& state, std::int64_t index);

}  // namespace zuv
