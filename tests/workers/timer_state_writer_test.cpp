// The registry file's writer against the JSON writer: the same document built as
// a tree and dumped must give the same bytes.
#include <cmath>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/json.hpp"
#include "workers/bundle_timer_work.hpp"
#include "workers/timer_fixture.hpp"
#include "workers/timer_state_file.hpp"

namespace zuv {
namespace {

using testing::timer_row;
using testing::TimerRegistryTest;

// What the file held when it was written through a tree.
std::string tree_text(const TimerState& state, std::int64_t index) {
  // Keys go in here in the order the file holds them, because the comparison is byte for byte: a
  // swapped pair of keys fails it as surely as a wrong value.
  Json document = Json::object();
  document["version"] = STATE_VERSION;
  document["ldplayer_index"] = index;
  document["next_sequence"] = state.next_sequence;
  // An empty optional becomes a JSON null, so the key is written even when there is no value.
  document["next_full_pass_at"] = state.next_full_pass_at ? Json(*state.next_full_pass_at) : Json();
  document["phase"] = state.phase;
  document["current_event"] = state.current_event ? Json(*state.current_event) : Json();
  document["client_closed"] = state.client_closed;
  document["events"] = Json::array();
  // Rows come out by sequence number, not in storage order. The event's key is left out of the
  // row.
  for (const ScheduledEvent* event : events_by_sequence(state.events))
    document["events"].push_back(Json{{"target", event->target},
                                      {"task_id", event->task_id},
                                      {"source_id", event->source_id},
                                      {"due_at", event->due_at},
                                      {"sequence", event->sequence},
                                      {"revision", event->revision},
                                      {"status", status_text(event->status)}});
  DumpOptions options;
  options.indent = 2;
  options.ensure_ascii = false;
  return json_dumps(document, options) + "\n";
}

// The task is fixed, so the key is built from target and source alone; two events of one case must
// differ in one of them or they share a key. The revision is one above the sequence (sequence 1
// gives revision 2), so a writer that mixed up the two fields would be caught.
ScheduledEvent event(std::string target, std::string source, double due_at, std::int64_t sequence,
                     EventStatus status = EventStatus::kPending) {
  ScheduledEvent made;
  made.target = std::move(target);
  made.task_id = "research";
  made.source_id = std::move(source);
  made.key = made.target + "\n" + made.source_id;
  made.due_at = due_at;
  made.sequence = sequence;
  made.revision = sequence + 1;
  made.status = status;
  return made;
}

// One registry state to save. The current event also decides the phase and the client_closed flag
// when the state is built.
struct StateCase {
  const char* name;
  std::vector<ScheduledEvent> events;
  std::optional<double> next_full_pass_at;
  std::optional<std::string> current_event;
};

TEST(TimerStateWriter, WritesTheBytesOfTheTreeDump) {
  // The floats sit where number printing is delicate: a negative zero, the smallest and largest
  // finite doubles, and neighbours such as 0.0001 and 1e-05. The texts need quotes, backslashes
  // and control characters escaped, and one source is empty. In the order case, insertion C (30),
  // A (10), B (10) must be listed as A, B, C.
  const std::vector<StateCase> cases = {
      {"nothing", {}, std::nullopt, std::nullopt},
      {"floats",
       {event("A", "big", 1e16, 1), event("A", "small", 1e-05, 2), event("A", "tenth", 0.1, 3),
        event("A", "negative zero", -0.0, 4), event("A", "whole", 1700000000.0, 5),
        event("A", "fixed limit", 1234567890123456.7, 6), event("A", "tiny", 5e-324, 7),
        event("A", "huge", 1.7976931348623157e308, 8), event("A", "just under", 0.0001, 9)},
       -0.0,
       std::nullopt},
      {"texts",
       {event("Ch\u00e2teau\tNord", "\"quoted\" \\ back", 1.5, 1),
        event("\u4e1c\u4eac \U0001F3F0", "ctl \x01\x1f\x7f\b\f\n\r", 2.5, 2),
        event("\u00ad\u2028\ufeff", "", 3.5, 3, EventStatus::kUncertain)},
       1e-7,
       "[\"a\",\"research\",\"\u00e9\"]"},
      // Equal numbers stay in insertion order; the file lists by number.
      {"order",
       {event("C", "3", 3.0, 30), event("A", "1", 1.0, 10, EventStatus::kProcessing),
        event("B", "2", 2.0, 10)},
       std::numeric_limits<double>::infinity(),
       std::nullopt},
  };
  for (const StateCase& test : cases) {
    SCOPED_TRACE(test.name);
    // A fresh state for each case, so that no row kept by an earlier case's save can help or spoil
    // this one.
    TimerState state;
    for (const ScheduledEvent& made : test.events)
      state.events.assign({made, made.target});
    state.next_sequence = 41;
    state.next_full_pass_at = test.next_full_pass_at;
    state.current_event = test.current_event;
    state.phase = test.current_event ? "EVENT" : "WAITING";
    state.client_closed = test.current_event.has_value();
    EXPECT_EQ(write_timer_state(state, 12), tree_text(state, 12));
    // Again from the rows kept by the first save, and after an event was replaced.
    EXPECT_EQ(write_timer_state(state, 12), tree_text(state, 12));
    // The change below takes the first event, which the empty case does not have.
    if (test.events.empty()) continue;
    // A change is a copy of the stored event, stored again.
    StoredEvent changed = *state.events.find(test.events.front().key);
    // The sequence is untouched, so the row keeps its place while its content changes. In the
    // order case 3.0 becomes 3.25; in the floats case 1e16 absorbs the 0.25 and stays the same, so
    // there status and revision carry the change.
    changed.event.status = EventStatus::kProcessing;
    changed.event.due_at += 0.25;
    changed.event.revision += 1;
    state.events.assign(std::move(changed));
    // A row kept from the earlier saves and wrongly reused would still show the old status and
    // revision here.
    EXPECT_EQ(write_timer_state(state, 12), tree_text(state, 12));
  }
}

// A castle name read from an "\ud800" escape has no UTF-8 form: each timer file
// refuses it before the file is touched, so the next start can still read it.
TEST_F(TimerRegistryTest, ALoneSurrogateFailsTheSaveAndLeavesTheFileAsItWas) {
  // The bytes ED A0 BD stand for U+D83D, the first half of a surrogate pair without its second
  // half.
  const std::string lone = "Old\xED\xA0\xBD";
  TimerState state;
  state.events.assign({event("A", "s", 1.0, 1), "a"});
  // First the bad text is in the current event while the stored event is fine. It is then cleared,
  // so the next failures can come from the event's target alone.
  state.current_event = lone;
  EXPECT_THROW((void)write_timer_state(state, 3), UnicodeEncodeError);
  state.current_event.reset();
  state.events.assign({event(lone, "s", 2.0, 2), "b"});
  // Saved twice because rows are kept between saves: a failed first attempt must not leave a row
  // behind that lets the second one through.
  for (int save = 0; save < 2; ++save)
    EXPECT_THROW((void)write_timer_state(state, 3), UnicodeEncodeError) << save;

  // A good save comes first, so there are real file contents to compare with after the refused
  // one.
  auto registry = open();
  registry->replace_task_events("Castle", "research", Json::array({timer_row("wall", 5)}));
  const std::string before = file_text();
  EXPECT_THROW(registry->replace_task_events(lone, "research", Json::array({timer_row("lab", 5)})),
               UnicodeEncodeError);
  EXPECT_EQ(file_text(), before);
  EXPECT_TRUE(set_aside_names().empty());

  const std::filesystem::path settings = dir_.path() / "vezer31-settings.json";
  // The pending work file gets a recognisable text beforehand; finding it unchanged shows that the
  // refusal came before any write.
  testing::spit(pending_timer_work_path(settings), "kept");
  EXPECT_THROW(record_timer_work(settings, {{3, false, {{"a@b.co", lone}}}}), UnicodeEncodeError);
  EXPECT_EQ(testing::slurp(pending_timer_work_path(settings)), "kept");
}

}  // namespace
}  // namespace zuv
