/*
 * Turns the timer state into JSON text and back. The reader checks a parsed document field by
 * field and throws at the first broken rule, so a caller gets a whole TimerState or none. The
 * writer builds the text by hand, sorting events by sequence and reusing each event's row text
 * kept from an earlier call. What is read is not always what was written: work that was running
 * comes back as uncertain, and the running phase comes back as waiting.
 */
#include "workers/timer_state_file.hpp"

#include <algorithm>
#include <charconv>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "core/utf8.hpp"

namespace zuv {

namespace {

// Each text covers a group of checks, so an error tells which kind of rule broke but not which row
// or value broke it.
constexpr const char* kBadShape = "Autonomous state has an unsupported or malformed shape";
constexpr const char* kBadSequence = "Autonomous state has an invalid event sequence";
constexpr const char* kBadDeadline = "Autonomous state has an invalid full-pass deadline";
constexpr const char* kBadPhase = "Autonomous state has an invalid lifecycle phase";
constexpr const char* kBadClientFlag = "Autonomous state has an invalid client lifecycle flag";
constexpr const char* kBadEvent = "Autonomous state contains an invalid event";
constexpr const char* kBadTask = "Autonomous state contains an unsupported task";
constexpr const char* kBadTimer = "Autonomous state contains an invalid or duplicate timer";
constexpr const char* kBadStatus = "Autonomous state contains an invalid event status";

bool is_phase(const std::string& phase) {
  return phase == "IDLE" || phase == "PASS" || phase == "WAITING" || phase == "EVENT";
}

// A number equal to `expected` whatever its kind (1 and 1.0 alike); never a boolean.
bool equals_whole(const Json& value, std::int64_t expected) {
  return !value.is_boolean() && is_json_number(value) && json_equal(value, Json(expected));
}

// A JSON integer of 1 or more; none for a boolean, a float or one past 64 bits.
std::optional<std::int64_t> positive_int(const Json& value) {
  const std::optional<std::int64_t> number = json_int64(value);
  if (!number || *number < 1) return std::nullopt;
  return number;
}

// Null means the key is absent; a key holding JSON null gives a pointer to that null. The reader
// relies on the difference, since several fields may be missing but not null. The pointer is valid
// only while `object` is.
const Json* member(const Json& object, const char* key) {
  const auto found = object.find(key);
  return found == object.end() ? nullptr : &*found;
}

// A row without a status counts as pending, but a status of JSON null is refused like an unknown
// word. "processing" and "uncertain" give the same result, so reading a saved uncertain event
// again changes nothing.
EventStatus read_status(const Json* status) {
  if (status == nullptr) return EventStatus::kPending;
  if (status->is_string()) {
    const std::string& text = status->get_ref<const std::string&>();
    if (text == "pending") return EventStatus::kPending;
    // A run that was under way when the file was written may have reached the game.
    if (text == "processing" || text == "uncertain") return EventStatus::kUncertain;
  }
  throw ValueError(kBadStatus);
}

}  // namespace

namespace {

// The pointers lead into the table, so they are for use before it changes. Sequences 3, 1, 1 come
// out as 1, 1, 3 with the two equal ones in table order, which the stable sort guarantees.
std::vector<const StoredEvent*> stored_by_sequence(const EventTable& table) {
  std::vector<const StoredEvent*> ordered;
  ordered.reserve(table.size());
  table.for_each([&](const StoredEvent& stored) { ordered.push_back(&stored); });
  const auto by_sequence = [](const StoredEvent* a, const StoredEvent* b) {
    return a->event.sequence < b->event.sequence;
  };
  // Events are mostly kept in the order they were made: every save sorts them.
  if (!std::is_sorted(ordered.begin(), ordered.end(), by_sequence))
    std::stable_sort(ordered.begin(), ordered.end(), by_sequence);
  return ordered;
}

}  // namespace

std::vector<const ScheduledEvent*> events_by_sequence(const EventTable& table) {
  std::vector<const ScheduledEvent*> ordered;
  ordered.reserve(table.size());
  for (const StoredEvent* stored : stored_by_sequence(table))
    ordered.push_back(&stored->event);
  return ordered;
}

TimerState read_timer_state(const Json& document, std::int64_t index) {
  TimerState state;
  if (!document.is_object()) throw ValueError(kBadShape);
  const Json* version = member(document, "version");
  const Json* file_index = member(document, "ldplayer_index");
  const Json* events = member(document, "events");
  if (version == nullptr || !equals_whole(*version, STATE_VERSION) || file_index == nullptr ||
      !equals_whole(*file_index, index) || events == nullptr || !events->is_array())
    throw ValueError(kBadShape);

  const Json* sequence = member(document, "next_sequence");
  // Unlike the phase or the client flag, this key is required: a missing one gives no number and
  // is refused, so the default of 1 in TimerState never stands in for it.
  const std::optional<std::int64_t> next = sequence ? positive_int(*sequence) : std::nullopt;
  if (!next) throw ValueError(kBadSequence);
  state.next_sequence = *next;

  const Json* deadline = member(document, "next_full_pass_at");
  // A missing key and an explicit null both mean that no full pass is scheduled; the writer puts
  // null for that case.
  if (deadline != nullptr && !deadline->is_null()) {
    const std::optional<double> value = finite_number(*deadline);
    if (!value) throw ValueError(kBadDeadline);
    state.next_full_pass_at = value;
  }

  // A missing phase leaves the default "IDLE", while a present one must be one of the four words
  // in exact capitals: null or "idle" is refused.
  if (const Json* phase = member(document, "phase")) {
    if (!phase->is_string() || !is_phase(phase->get_ref<const std::string&>()))
      throw ValueError(kBadPhase);
    state.phase = phase->get<std::string>();
  }

  // Only an event key or null is ever written; anything else names no event.
  if (const Json* current = member(document, "current_event"); current && current->is_string())
    state.current_event = current->get<std::string>();

  if (const Json* closed = member(document, "client_closed")) {
    if (!closed->is_boolean()) throw ValueError(kBadClientFlag);
    state.client_closed = closed->get<bool>();
  }

  for (const Json& row : *events) {
    if (!row.is_object()) throw ValueError(kBadEvent);
    const Json* task = member(row, "task_id");
    const std::optional<int> priority = task ? task_priority_of_value(*task) : std::nullopt;
    if (!priority) throw ValueError(kBadTask);
    const Json* target = member(row, "target");
    StoredEvent stored;
    // This call has to refuse a missing or non-text target, because the lines below dereference
    // `target` and read it as text without a check of their own.
    stored.target_key = target_key_of_value(target ? *target : Json());
    const Json* source = member(row, "source_id");
    ScheduledEvent& event = stored.event;
    event.target = target->get<std::string>();
    event.task_id = task->get<std::string>();
    event.source_id = source_id_text(source ? *source : Json());
    // The key is rebuilt from castle, task and source rather than read from the row, so it cannot
    // disagree with them. It is also what the duplicate check below compares.
    event.key = event_key(stored.target_key, event.task_id, event.source_id);
    event.priority = *priority;

    const Json* due = member(row, "due_at");
    const std::optional<double> due_at = due ? finite_number(*due) : std::nullopt;
    const Json* row_sequence = member(row, "sequence");
    const std::optional<std::int64_t> number =
        row_sequence ? positive_int(*row_sequence) : std::nullopt;
    const Json* row_revision = member(row, "revision");
    const std::optional<std::int64_t> revision =
        row_revision ? positive_int(*row_revision) : std::nullopt;
    // Two rows with the same key are refused, but two different events sharing a sequence number
    // are accepted; the stable sort then settles their order.
    if (!due_at || !number || !revision || state.events.find(event.key) != nullptr)
      throw ValueError(kBadTimer);
    event.due_at = *due_at;
    event.sequence = *number;
    event.revision = *revision;
    event.status = read_status(member(row, "status"));
    // `event` refers into `stored`, so it must not be used after this move.
    state.events.assign(std::move(stored));
  }

  // The event that was running is uncertain now; its claim does not survive.
  if (state.phase == "EVENT") {
    state.phase = "WAITING";
    state.current_event.reset();
  }
  return state;
}

namespace {

// The file's text written directly rather than through a JSON tree: byte for byte
// what json_dumps(indent=2, ensure_ascii=false) gives for the same document.
class StateText {
 public:
  explicit StateText(std::string& out) : out_(out) {}

  StateText& raw(std::string_view text) {
    out_.append(text);
    return *this;
  }
  StateText& text(std::string_view value) {
    // The append stands first in the condition on purpose: with the flag first, short-circuiting
    // would skip writing each text that follows one with a surrogate. The flag is sticky, so one
    // bad text marks the whole writer.
    surrogate_ = append_json_string(out_, value, false) || surrogate_;
    return *this;
  }
  StateText& optional_text(const std::optional<std::string>& value) {
    return value ? text(*value) : raw("null");
  }
  StateText& number(std::int64_t value) {
    // The longest 64-bit value, -9223372036854775808, takes 20 characters, so the conversion
    // cannot run out of room and its error code needs no check.
    char buffer[24];
    out_.append(buffer, std::to_chars(buffer, buffer + sizeof buffer, value).ptr);
    return *this;
  }
  StateText& number(double value) {
    append_json_float(out_, value);
    return *this;
  }

  bool holds_surrogate() const { return surrogate_; }

 private:
  std::string& out_;
  bool surrogate_ = false;
};

// One event's row, from its opening brace to its closing one.
void write_row(StateText& row, const ScheduledEvent& event) {
  // The line breaks and indents are part of the format: six spaces for keys and four for the
  // closing brace, matching a row inside the "events" list. The text can therefore be kept and
  // pasted in as it is.
  row.raw("{\n      \"target\": ").text(event.target);
  row.raw(",\n      \"task_id\": ").text(event.task_id);
  row.raw(",\n      \"source_id\": ").text(event.source_id);
  row.raw(",\n      \"due_at\": ").number(event.due_at);
  row.raw(",\n      \"sequence\": ").number(event.sequence);
  row.raw(",\n      \"revision\": ").number(event.revision);
  row.raw(",\n      \"status\": \"").raw(status_text(event.status)).raw("\"\n    }");
}

}  // namespace

std::string write_timer_state(const TimerState& state, std::int64_t index) {
  const std::vector<const StoredEvent*> ordered = stored_by_sequence(state.events);
  std::string out;
  // An event takes about 190 bytes besides its texts.
  out.reserve(256 + ordered.size() * 256);
  StateText file(out);
  file.raw("{\n  \"version\": ").number(STATE_VERSION);
  file.raw(",\n  \"ldplayer_index\": ").number(index);
  file.raw(",\n  \"next_sequence\": ").number(state.next_sequence);
  file.raw(",\n  \"next_full_pass_at\": ");
  if (state.next_full_pass_at) {
    file.number(*state.next_full_pass_at);
  } else {
    file.raw("null");
  }
  file.raw(",\n  \"phase\": ").text(state.phase);
  file.raw(",\n  \"current_event\": ").optional_text(state.current_event);
  file.raw(",\n  \"client_closed\": ").raw(state.client_closed ? "true" : "false");
  file.raw(",\n  \"events\": [");
  // This covers the head of the document only. Rows are written by their own StateText and pasted
  // in raw, so `file` never sees their surrogates and each new row reports its own.
  bool unencodable = file.holds_surrogate();
  // The first row follows the bracket with a line break alone, later ones with a comma first; two
  // rows read "[\n    {...},\n    {...}\n  ]".
  std::string_view separator = "\n    ";
  for (const StoredEvent* stored : ordered) {
    file.raw(separator);
    separator = ",\n    ";
    // An empty text means the row has not been written yet. A filled one is used without looking
    // at the event again, so whoever changes an event must also clear its row, or the old values
    // are saved.
    if (stored->file_row.text.empty()) {
      std::string row;
      StateText row_text(row);
      write_row(row_text, stored->event);
      file.raw(row);
      // A row that cannot be saved is never kept: every save must refuse it.
      if (row_text.holds_surrogate()) {
        unencodable = true;
      } else {
        stored->file_row.text = std::move(row);
      }
    } else {
      file.raw(stored->file_row.text);
    }
  }
  // An empty list closes on the same line, as "events": [], which is how json_dumps writes it.
  file.raw(ordered.empty() ? "]\n}\n" : "\n  ]\n}\n");
  // A lone surrogate has no UTF-8 form: refuse the text before any file is touched.
  if (unencodable) (void)encode_utf8_strict(out);
  return out;
}

}  // namespace zuv
