// The layer over Tcl/Tk, driven against a real Tk: text at the boundary, variable
// traces, bindings, the wheel, timers and callbacks that fail.
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <memory>
#include <ostream>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "gui/tk_app.hpp"
#include "gui/tk_fixture.hpp"
#include "gui/tk_variable.hpp"
#include "gui/tk_widget.hpp"
#include "support/test_env.hpp"

namespace zuv {
namespace {

using testing::TkTest;
using std::string_literals::operator""s;

using TkLayerTest = TkTest;

// Text that a script would read as commands, variables, words or escapes, and text
// that Tcl holds in forms other than UTF-8 (NUL, characters above U+FFFF).
const std::vector<std::string> kAwkwardTexts = {
    "[set ::injected 1]",
    "$::tcl_platform(os) $env(HOME)",
    "{unbalanced brace",
    "closing } brace",
    "back\\slash \\n \\u0041",
    "emoji \xF0\x9F\x98\x80 and clef \xF0\x9D\x84\x9E",
    "nul\0inside"s,
    "\0"s,
    "caf\xC3\xA9 \xC2\xB7 \xE2\x80\xA8 line separator",
    "all [$x] {y} \\z \xF0\x9F\x8E\xB2\0end"s,
};

// Each text takes three ways in: through a variable to its linked entry, through an insert
// command, and through a widget option. It then goes back from the linked entry to the variable. A
// single byte changed on any of these ways fails the comparison.
TEST_F(TkLayerTest, AwkwardTextSurvivesAnEntryAndAVariableUnchanged) {
  TkVariable text(app());
  const Widget bound = Widget::create(root(), "ttk::entry", {{"-textvariable", text}});
  const Widget plain = Widget::create(root(), "ttk::entry");
  const Widget label = Widget::create(root(), "ttk::label");
  bound.pack();
  plain.pack();
  label.pack();
  for (const std::string& value : kAwkwardTexts) {
    SCOPED_TRACE(value);
    text.set(value);
    EXPECT_EQ(bound.call("get").str(), value);
    plain.call("delete", {0, "end"});
    plain.call("insert", {0, value});
    EXPECT_EQ(plain.call("get").str(), value);
    label.configure({{"-text", value}});
    EXPECT_EQ(label.cget("-text").str(), value);
    // Typed into the entry: the variable reads back what the widget holds.
    bound.call("delete", {0, "end"});
    bound.call("insert", {0, value});
    EXPECT_EQ(text.text(), value);
  }
  // The first text would have set this variable if any step had run it as a script. A variable
  // once set stays, so one check after the loop covers all the steps.
  EXPECT_FALSE(app().call({"info", "exists", "::injected"}).to_bool());
  screenshot(root(), "entries");
}

TEST_F(TkLayerTest, NulAndEmojiAreCharactersInsideTcl) {
  // One NUL is one character, not the end of the text; the emoji is one character
  // to the user (two UTF-16 units inside Tcl 8.6).
  EXPECT_EQ(app().call({"string", "length", "a\0b"s}).to_int(), 3);
  EXPECT_EQ(app().call({"string", "index", "a\0b"s, 1}).str(), "\0"s);
  // With the emoji held as two units, x is at index 0, the emoji at 1 and 2, and y at 3, so the
  // range must take both units to give it back whole.
  EXPECT_EQ(app().call({"string", "range", "x\xF0\x9F\x98\x80y", 1, 2}).str(), "\xF0\x9F\x98\x80");
}

TEST_F(TkLayerTest, TextAtTheEdgesOfTclsOwnFormKeepsItsCharacters) {
  // Text Tcl holds as it is, and text it must not (NUL, above U+FFFF, malformed
  // bytes never reach it as they are), placed around the eight-byte steps of the
  // boundary's check; the length counts what Tcl sees as characters.
  struct Case {
    std::string text;
    // Counted in Tcl's units, where a character above U+FFFF takes two: eight letters and an emoji
    // make 10.
    long long length;
  };
  // The first text holds the lowest and highest characters of several encoded lengths and the
  // neighbours of the surrogate range. In the second, a two-byte character starts at byte 7 and so
  // straddles the first eight-byte step; in the third it starts right on the next one. The NULs
  // stand at byte 8 and at byte 15, the first and last place of a step.
  const std::vector<Case> cases = {
      {"\xC2\x80 \xDF\xBF \xE0\xA0\x80 \xED\x9F\xBF \xEE\x80\x80 \xEF\xBF\xBD", 11},
      {"1234567\xC2\xB7", 8},
      {"12345678\xC2\xB7", 9},
      {"123456789\xE2\x80\xA8", 10},
      {"abcdefgh\0ijklmno"s, 16},
      {"abcdefghijklmno\0"s, 16},
      {"abcdefgh\xF0\x9F\x98\x80", 10},  // a surrogate pair inside Tcl 8.6
      {"abcdefghijklmnopqrstuvw\xEF\xBF\xBF", 24},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // A round trip through the value alone, so a failure here points at the conversion and not at
    // a Tcl command.
    EXPECT_EQ(TclObj(c.text).str(), c.text);
    EXPECT_EQ(app().call({"string", "length", c.text}).to_int(), c.length);
    // Through a Tcl command that builds a new string of its own.
    EXPECT_EQ(app().call({"string", "range", "<" + c.text + ">", 1, "end-1"}).str(), c.text);
  }
}

TEST_F(TkLayerTest, WriteTracesRunSynchronouslyOnEveryWriteIncludingTheSameValue) {
  TkVariable value(app(), "a");
  std::vector<std::string> seen;
  // The callback reads the variable while the write is still under way, which shows that a trace
  // already sees the new value.
  value.trace_write([&] { seen.push_back(value.text()); });
  const Widget entry = Widget::create(root(), "ttk::entry", {{"-textvariable", value}});

  value.set("a");  // same value
  // No event loop has run since the write, so the trace must have been called from within set.
  EXPECT_EQ(seen, std::vector<std::string>({"a"}));
  value.set("a");
  value.set("b");
  EXPECT_EQ(seen, std::vector<std::string>({"a", "a", "b"}));
  entry.call("insert", {"end", "c"});  // a write from Tk, seen before insert returns
  EXPECT_EQ(seen.back(), "bc");
  app().call({"set", value.name(), "bc"});  // from Tcl, same value again
  // Five writes, five calls: three from C++, one from the entry and one from Tcl, two of them
  // repeating the value already held.
  EXPECT_EQ(seen.size(), 5U);
}

// Two traces sit on one variable. The one that throws must neither undo the write nor keep the
// other from running, and removing one by its id must leave the other in place.
TEST_F(TkLayerTest, ARemovedTraceNoLongerRunsAndAFailingTraceLeavesTheWriteStanding) {
  TkVariable value(app());
  int runs = 0;
  const TkVariable::TraceId id = value.trace_write([&] { ++runs; });
  value.trace_write([] { throw std::runtime_error("trace failed"); });
  value.set("x");
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(value.text(), "x");
  value.remove_trace(id);
  value.set("y");
  EXPECT_EQ(runs, 1);
  // Tcl hands background errors over from the event loop, so they are collected only once it runs.
  app().update();
  // The failing trace was never removed, so it reports once for each of the two writes.
  EXPECT_EQ(background_errors, std::vector<std::string>({"trace failed", "trace failed"}));
}

// One chain of bindings on the same key and what should come of it. The handlers and add lists are
// read by the same index, so they must have the same length.
struct BindCase {
  const char* name;
  std::vector<Flow> handlers;  // bound in order
  std::vector<bool> add;       // "+" for each binding
  // Indexes into handlers, in the order in which they ran.
  std::vector<int> expected_calls;
  const char* expected_text;  // what the entry's class binding left
};

// GoogleTest finds this function by argument type and uses it to print the parameter; without it,
// a failure would show the struct's raw bytes.
void PrintTo(const BindCase& c, std::ostream* out) {
  *out << c.name;
}

class BindingTest : public TkTest, public ::testing::WithParamInterface<BindCase> {};

// Tk runs the widget's own scripts before those of its class, and the class script is what types
// the letter. The entry's text therefore tells whether the chain was broken before it got that
// far.
TEST_P(BindingTest, BreakAndPlusDecideWhichScriptsRun) {
  const BindCase& c = GetParam();
  const Widget entry = Widget::create(root(), "ttk::entry");
  entry.pack();
  std::vector<int> calls;
  for (std::size_t i = 0; i < c.handlers.size(); ++i) {
    // The index and the flow are captured by value because the handler runs after the loop has
    // moved on; calls outlives the handlers' use and is captured by reference.
    entry.bind(
        "<KeyPress-a>",
        [&calls, i, flow = c.handlers[i]](const TkEvent& event) {
          EXPECT_EQ(event.keysym, "a");
          calls.push_back(static_cast<int>(i));
          return flow;
        },
        c.add[i]);
  }
  // Tk directs key events to the window with the focus, so the entry must hold it before the key
  // is generated.
  show_and_focus(entry);
  app().call({"event", "generate", entry.path(), "<KeyPress>", "-keysym", "a"});
  app().update();
  EXPECT_EQ(calls, c.expected_calls);
  EXPECT_EQ(entry.call("get").str(), c.expected_text);
}

// The case names become test names, so they must be unique and keep to letters, digits and
// underscores. As an example, a stop followed by an added proceed gives calls {0} and an empty
// entry: neither the second handler nor the class script runs.
INSTANTIATE_TEST_SUITE_P(
    Cases, BindingTest,
    ::testing::Values(
        BindCase{"proceed_reaches_class", {Flow::proceed}, {false}, {0}, "a"},
        BindCase{"stop_is_break", {Flow::stop}, {false}, {0}, ""},
        BindCase{
            "plus_keeps_the_first", {Flow::proceed, Flow::proceed}, {false, true}, {0, 1}, "a"},
        BindCase{"no_plus_replaces", {Flow::proceed, Flow::proceed}, {false, false}, {1}, "a"},
        BindCase{"break_ends_the_chain", {Flow::stop, Flow::proceed}, {false, true}, {0}, ""},
        BindCase{"later_break_still_blocks_class",
                 {Flow::proceed, Flow::stop},
                 {false, true},
                 {0, 1},
                 ""}),
    [](const ::testing::TestParamInfo<BindCase>& p) { return std::string(p.param.name); });

// X11 reports the wheel as presses of buttons 4 and 5, which carry no delta. The binding turns
// them into 120 and -120, so a handler reads one field whichever form arrives.
TEST_F(TkLayerTest, BothWheelFormsArriveAsDeltas) {
  const Widget canvas = Widget::create(root(), "canvas", {{"-width", 200}, {"-height", 100}});
  canvas.pack();
  std::vector<int> deltas;
  canvas.bind_wheel([&](const TkEvent& event) { deltas.push_back(event.delta); });
  show_and_focus(canvas);
  app().call({"event", "generate", canvas.path(), "<MouseWheel>", "-delta", 120});
  app().call({"event", "generate", canvas.path(), "<MouseWheel>", "-delta", -240});
  app().call({"event", "generate", canvas.path(), "<Button-4>", "-x", 5, "-y", 5});
  app().call({"event", "generate", canvas.path(), "<Button-5>", "-x", 5, "-y", 5});
  app().update();
  EXPECT_EQ(deltas, std::vector<int>({120, -240, 120, -120}));
}

// Every way a C++ callback is reached from Tk; each throws once.
struct FailingCallbackCase {
  const char* name;
  // Gets the fixture for its event pump, a packed parent and the function that throws. It must
  // cause exactly one call, either before it returns or in the update that follows.
  std::function<void(TkTest&, const Widget&, const std::function<void()>&)> run;
};

void PrintTo(const FailingCallbackCase& c, std::ostream* out) {
  *out << c.name;
}

class FailingCallbackTest : public TkTest,
                            public ::testing::WithParamInterface<FailingCallbackCase> {};

TEST_P(FailingCallbackTest, AnExceptionBecomesABackgroundErrorAndTkGoesOn) {
  const Widget frame = Widget::create(root(), "ttk::frame", {{"-width", 50}, {"-height", 50}});
  frame.pack();
  // The brackets and the dollar sign would change or fail if the message were evaluated as a
  // script on its way to the report.
  const auto thrower = [] { throw std::runtime_error("callback failed: [x] $y"); };
  GetParam().run(*this, frame, thrower);
  // Runs what is still queued, the idle callback among it, and lets Tcl deliver the error.
  app().update();
  EXPECT_EQ(background_errors, std::vector<std::string>({"callback failed: [x] $y"}));
  // The interpreter still answers.
  EXPECT_EQ(app().call({"expr", "1 + 1"}).to_int(), 2);
}

INSTANTIATE_TEST_SUITE_P(
    Ways, FailingCallbackTest,
    ::testing::Values(
        FailingCallbackCase{
            "button_command",
            [](TkTest&, const Widget& parent, const std::function<void()>& f) {
              // invoke runs the command at once, so the exception passes through a Tcl command
              // that C++ itself called.
              Widget::create(parent, "ttk::button", {{"-command", f}}).call("invoke");
            }},
        FailingCallbackCase{"binding",
                            [](TkTest&, const Widget& parent, const std::function<void()>& f) {
                              // A virtual event needs neither focus nor real input to reach its
                              // binding.
                              parent.bind("<<Poke>>", [f](const TkEvent&) { f(); });
                              parent.app().call({"event", "generate", parent.path(), "<<Poke>>"});
                            }},
        FailingCallbackCase{"timer",
                            [](TkTest& test, const Widget& parent, const std::function<void()>& f) {
                              bool ran = false;
                              // The flag is set before the throw, since nothing after it would run
                              // and the pump would wait in vain. Pumping here also keeps the flag
                              // alive until the timer has used it.
                              parent.app().after(1, [&ran, f] {
                                ran = true;
                                f();
                              });
                              test.pump_until([&] { return ran; });
                            }},
        FailingCallbackCase{"idle",
                            [](TkTest&, const Widget& parent, const std::function<void()>& f) {
                              // This just queues the callback; the update in the test body runs
                              // it.
                              parent.app().after_idle(f);
                            }},
        FailingCallbackCase{"command_with_arguments",
                            [](TkTest&, const Widget& parent, const std::function<void()>& f) {
                              // The returned value is the name of a Tcl command, which is then
                              // called like any other, with one argument.
                              const TclObj name = parent.command([f](const CommandArgs&) { f(); });
                              parent.app().call({name, "arg"});
                            }}),
    [](const ::testing::TestParamInfo<FailingCallbackCase>& p) {
      return std::string(p.param.name);
    });

TEST_F(TkLayerTest, ValidatorsAlwaysAnswerABooleanAndStayInstalled) {
  // The validator decides from the proposed text; one that throws refuses the edit
  // and reports, and Tk keeps validating (a non-boolean answer would switch it off).
  const Widget entry = Widget::create(root(), "ttk::entry");
  // The argument is the text the entry would hold after the edit, not the piece being inserted:
  // adding "x" to "ab" proposes "abx", which is refused, and "ab" stays.
  const TclObj validate = entry.validator([](const CommandArgs& args) {
    if (args.at(0) == "boom") throw std::runtime_error("validator failed");
    return args.at(0).find('x') == std::string::npos;
  });
  entry.configure({{"-validate", "key"}, {"-validatecommand", TclObj::list({validate, "%P"})}});
  entry.call("insert", {0, "ab"});
  EXPECT_EQ(entry.call("get").str(), "ab");
  entry.call("insert", {"end", "x"});
  EXPECT_EQ(entry.call("get").str(), "ab");
  // Emptying the entry is an edit too and is validated with an empty proposal, which passes. It
  // has to come first, so that the next proposal is exactly "boom" and reaches the throw.
  entry.call("delete", {0, "end"});
  entry.call("insert", {0, "boom"});
  EXPECT_EQ(entry.call("get").str(), "");
  EXPECT_EQ(entry.cget("-validate").str(), "key");
  // An accepted edit after the failure shows that the validator is still being asked and still
  // answers.
  entry.call("insert", {0, "ok"});
  EXPECT_EQ(entry.call("get").str(), "ok");
  app().update();
  EXPECT_EQ(background_errors, std::vector<std::string>({"validator failed"}));
}

// Each closure holds a copy of one shared token, and a weak pointer watches it. The token expires
// when the last closure is freed, which makes a leaked closure visible.
TEST_F(TkLayerTest, ClosuresAreFreedWithTheirWidgetAndMaySurviveDestroyingIt) {
  int runs = 0;
  auto token = std::make_shared<int>(0);
  const std::weak_ptr<int> watch = token;
  const Widget frame = Widget::create(root(), "ttk::frame");
  // The command destroys its own window (and so its own closure) while it runs.
  const Widget button = Widget::create(frame, "ttk::button", {{"-command", [token, frame, &runs] {
                                                                 // Destroying the frame takes the button with it, and
                                                                 // with the button the command that is running right
                                                                 // now.
                                                                 frame.destroy();
                                                                 // Reads captured values after the window is gone, so
                                                                 // the closure has to stay alive until it returns,
                                                                 // whatever has become of its widget.
                                                                 runs += 1 + *token;
                                                               }}});
  button.bind("<<Poke>>", [token](const TkEvent&) {});
  frame.bind_wheel([token](const TkEvent&) {});
  const TclObj validate = frame.validator([token](const CommandArgs&) { return true; });
  // Drops the test's own reference; from here on the closures alone keep the token alive, as the
  // next check confirms.
  token.reset();
  EXPECT_FALSE(watch.expired());
  button.call("invoke");
  EXPECT_EQ(runs, 1);
  // Covers the command, the binding, the wheel handler and the validator together: one of them
  // left behind would still hold the token. No event loop runs in between, so they are freed by
  // the time invoke returns.
  EXPECT_TRUE(watch.expired());
  EXPECT_FALSE(button.exists());
  // The validator's Tcl command goes with its widget too; an empty answer means that no command
  // has that name.
  EXPECT_EQ(app().call({"info", "commands", validate}).str(), "");
}

TEST_F(TkLayerTest, LeafNamesRepeatUnderNewParentsButAPathNeverComesBack) {
  // Enough parents come and go for the layer to drop the counts of gone ones.
  constexpr int kRounds = 1500;
  std::set<std::string> seen;
  std::set<std::string> first_leaves;
  const Widget kept = Widget::create(root(), "ttk::frame");
  // The part of the path after its last dot: ".a.b.c" gives "c".
  const auto leaf = [](const Widget& w) { return w.path().substr(w.path().rfind('.') + 1); };
  for (int round = 0; round < kRounds; ++round) {
    const Widget parent = Widget::create(root(), "ttk::frame");
    const Widget first = Widget::create(parent, "ttk::frame");
    const Widget nested = Widget::create(first, "ttk::label");
    for (const Widget* w : {&parent, &first, &nested})
      EXPECT_TRUE(seen.insert(w->path()).second) << w->path() << " came back";
    // The kept frame gains one label per round and is never destroyed, so its own numbering has to
    // go on while those of other parents are dropped.
    EXPECT_TRUE(seen.insert(Widget::create(kept, "ttk::label").path()).second);
    first_leaves.insert(leaf(first));
    // Even rounds destroy the child on its own before its parent, odd rounds destroy it along with
    // the parent, so both ways of going are covered.
    if (round % 2 == 0) first.destroy();
    parent.destroy();
  }
  // The first child of each new parent has the same leaf name, so names are counted per parent;
  // the parent's own new name keeps the full path unique.
  EXPECT_EQ(first_leaves.size(), 1U);
  // One more label after all the rounds shows that the kept frame's count did not start again.
  EXPECT_TRUE(seen.insert(Widget::create(kept, "ttk::label").path()).second);
}

TEST_F(TkLayerTest, TimersRunInOrderAndCancelledOnesNever) {
  std::vector<int> order;
  // The longest delay is scheduled first, so the order of scheduling can't pass for the order of
  // due times.
  app().after(30, [&] { order.push_back(3); });
  const TkApp::TimerId cancelled = app().after(10, [&] { order.push_back(99); });
  app().after(20, [&] { order.push_back(2); });
  app().after_idle([&] { order.push_back(1); });
  app().after_cancel(cancelled);
  app().after_cancel(cancelled);  // twice is harmless
  // Three callbacks are expected, two timers and the idle one; the cancelled timer would add a 99.
  ASSERT_TRUE(pump_until([&] { return order.size() >= 3; }));
  // Runs the loop a little longer, so that a cancelled timer that was still pending would show up
  // in the list.
  pump_for(0.05);
  // Timers run by due time; the idle callback runs whenever the loop is first idle,
  // which on a slow machine may be after both timers are due.
  std::vector<int> timers;
  std::copy_if(order.begin(), order.end(), std::back_inserter(timers),
               [](int item) { return item != 1; });
  EXPECT_EQ(timers, std::vector<int>({2, 3}));
  // The idle callback is left out of the order check but must still have run exactly once.
  EXPECT_EQ(std::count(order.begin(), order.end(), 1), 1);
}

TEST_F(TkLayerTest, StartsOnClamWithoutTheSendCommand) {
  EXPECT_EQ(app().call({"ttk::style", "theme", "use"}).str(), "clam");
  // Tk's send command lets other programs on the display run scripts in this one; the empty answer
  // shows that it is gone from the interpreter.
  EXPECT_EQ(app().call({"info", "commands", "send"}).str(), "");
  EXPECT_EQ(app().call({"winfo", "class", "."}).str(), "Ferolin-test");
}

TEST_F(TkLayerTest, TclErrorsCarryTheInterpretersMessage) {
  try {
    Widget::create(root(), "ttk::button", {{"-no-such-option", 1}});
    FAIL() << "no error";
  } catch (const TclError& e) {
    EXPECT_EQ(std::string(e.what()), "unknown option \"-no-such-option\"");
  }
  // The whole text has to be a number: the leading 12 is not taken on its own.
  EXPECT_THROW(TclObj("12x").to_int(), TclError);
}

TEST_F(TkLayerTest, NumbersAndBooleansKeepTheirKind) {
  // A bool is a Tcl boolean, never the number 1.0; numbers read back as written.
  EXPECT_EQ(TclObj(true).str(), "1");
  // With -strict an empty text does not count as a boolean, so the value has to be a real one.
  EXPECT_EQ(app().call({"string", "is", "boolean", "-strict", TclObj(false)}).str(), "1");
  EXPECT_EQ(TclObj(-7).to_int(), -7);
  // This is 2^53 + 1, which a double can't hold: a detour through floating point would give a
  // number ending in 992.
  EXPECT_EQ(TclObj(9007199254740993LL).str(), "9007199254740993");
  EXPECT_EQ(TclObj(std::size_t{42}).to_int(), 42);
  EXPECT_EQ(TclObj(2.5).to_double(), 2.5);
  // The blank and the lone brace are quoted when the list is built, so three values stay three
  // elements.
  EXPECT_EQ(TclObj::list({"a b", 1, "{"}).elements().size(), 3U);
  EXPECT_THROW(TclObj("{unbalanced").elements(), TclError);
}

// The refusals are collected as text in the worker and compared after the join, when the vector is
// no longer shared between threads.
TEST_F(TkLayerTest, OtherThreadsAreRefusedRatherThanLetIntoTk) {
  std::vector<std::string> refused;
  bool ran = false;
  std::thread worker([&] {
    const std::vector<std::function<void()>> uses = {
        [&] { app().after(0, [&] { ran = true; }); },
        [&] { app().after_idle([&] { ran = true; }); },
        [&] { app().update(); },
        [&] { app().call(std::vector<TclObj>{}); },
    };
    // Each use has its own try block, so one refusal does not keep the next from being tested. A
    // use that was let through would leave the list short of four.
    for (const auto& use : uses) {
      try {
        use();
      } catch (const RuntimeError& e) {
        refused.emplace_back(e.what());
      }
    }
  });
  worker.join();
  EXPECT_EQ(refused, std::vector<std::string>(
                         4, "Tk is used from a thread other than the one that created it"));
  // Runs the loop on the owning thread: a callback that had been queued in spite of the refusal
  // would run now and set the flag.
  app().update();
  EXPECT_FALSE(ran);
}

// A plain test without the fixture, since it needs a start of Tk that fails. The constructor
// itself has to throw, with Tk's own text as the message.
TEST(TkAppStartTest, WithoutADisplayTkRefusesToStartWithItsReason) {
  // Must come before the application is created, because Tk looks up the display while it starts.
  const testing::ScopedEnv no_display("DISPLAY", std::nullopt);
  try {
    TkApp app;
    FAIL() << "Tk started without a display";
  } catch (const TclError& e) {
    EXPECT_EQ(std::string(e.what()), "no display name and no $DISPLAY environment variable");
  }
}

}  // namespace
}  // namespace zuv
