// The shared editor widgets: the JSON exchange controls in both export forms, the
// castle choice row, and the wheel handler's step rule.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "gui/gui_panels.hpp"
#include "gui/gui_theme.hpp"
#include "gui/tk_fixture.hpp"
#include "gui/tk_variable.hpp"

namespace zuv::gui_panels_test {
namespace {

using testing::TkTest;

// Flattens a Tcl list into strings so that a whole list can be compared with a vector in one
// expectation. The value is split by Tcl's list rules, so an item with blanks in it stays one
// string, and an empty list gives an empty vector.
std::vector<std::string> words(const TclObj& list) {
  std::vector<std::string> out;
  for (const TclObj& item : list.elements())
    out.push_back(item.str());
  return out;
}

// Left-to-right order of the header's children by their drawn x positions.
std::vector<std::string> left_to_right(TkApp& app, const Widget& header) {
  // The packer places children when the event loop runs, so the positions read below would be
  // stale without this update.
  app.update();
  std::vector<std::pair<int, std::string>> placed;
  for (const std::string& child : words(header.winfo("children")))
    placed.emplace_back(static_cast<int>(app.call({"winfo", "x", child}).to_int()), child);
  // Pairs compare by x first and by path second, so children drawn at 430, 0 and 520 come out as
  // 0, 430, 520, and two at the same x stand in path order.
  std::sort(placed.begin(), placed.end());
  std::vector<std::string> order;
  for (const auto& item : placed)
    order.push_back(item.second);
  return order;
}

TEST_F(TkTest, JsonButtonsStandAtTheRightEndWithExportLeftOfImport) {
  const Widget header = Widget::create(root(), "frame", {{"-height", 40}, {"-width", 600}});
  header.pack({{"-fill", "x"}});
  const Widget title = Widget::create(header, "ttk::label", {{"-text", "Panel"}});
  title.pack({{"-side", "left"}});
  int exported = 0;
  int imported = 0;
  // Mind the two orders: the handlers go in as export then import, while the widgets come back as
  // import then export. The caption checks below pin which widget is which.
  auto [import_button, export_button] = json_buttons(
      header, [&] { ++exported; }, [&] { ++imported; });
  root().call("configure", {"-width", 600});
  show_and_focus(root());

  EXPECT_EQ(app().call({"winfo", "class", export_button.path()}).str(), "TButton");
  EXPECT_EQ(import_button.cget("-text").str(), "Import JSON");
  EXPECT_EQ(export_button.cget("-text").str(), "Export JSON");
  EXPECT_EQ(left_to_right(app(), header),
            (std::vector<std::string>{title.path(), export_button.path(), import_button.path()}));
  const std::vector<std::string> info = words(app().call({"pack", "info", import_button.path()}));
  // The packer's answer is a flat list of alternating names and values, so names sit at even
  // indexes and a value right after its name. An absent option gives "?", which fails the
  // comparison that follows with a readable message.
  const auto option = [&](const std::string& name) {
    for (std::size_t i = 0; i + 1 < info.size(); i += 2)
      if (info[i] == name) return info[i + 1];
    return std::string("?");
  };
  EXPECT_EQ(option("-side"), "right");
  // Two numbers pad the sides separately: nothing on the left, 6 pixels between the button and the
  // header's right edge.
  EXPECT_EQ(option("-padx"), "0 6");
  EXPECT_EQ(option("-pady"), "4");

  export_button.call("invoke");
  import_button.call("invoke");
  EXPECT_EQ(exported, 1);
  EXPECT_EQ(imported, 1);
  screenshot(root(), "json_buttons");
  EXPECT_TRUE(background_errors.empty());
}

// The overload that takes labelled choices gives a menubutton even for no choice or a single one,
// so callers need no special case for short lists.
TEST_F(TkTest, JsonButtonsGiveAMenuForAnySequenceOfChoices) {
  struct Case {
    const char* name;
    std::vector<std::string> labels;
  };
  for (const Case& c : {Case{"none", {}}, Case{"one", {"Only"}},
                        Case{"several", {"With settings", "Without settings", "Third"}}}) {
    SCOPED_TRACE(c.name);
    const Widget header = Widget::create(root(), "frame");
    std::vector<std::string> calls;
    std::vector<ExportChoice> choices;
    // Each handler owns a copy of its label and refers to this round's calls, which is why the
    // entries are invoked before the round ends.
    for (const std::string& label : c.labels)
      choices.emplace_back(label, [&calls, label] { calls.push_back(label); });
    auto [import_button, export_control] = json_buttons(header, choices, [] {});
    EXPECT_EQ(app().call({"winfo", "class", export_control.path()}).str(), "TMenubutton");
    EXPECT_EQ(export_control.cget("-text").str(), "Export JSON");
    const std::string menu = export_control.cget("-menu").str();
    ASSERT_FALSE(menu.empty());
    // A tear-off line would take index 0 and push each choice down by one; without it, choice i is
    // menu entry i.
    EXPECT_EQ(app().call({menu, "cget", "-tearoff"}).str(), "0");
    EXPECT_EQ(app().call({menu, "cget", "-background"}).str(), gui_theme::PANEL_BG);
    EXPECT_EQ(app().call({menu, "cget", "-foreground"}).str(), gui_theme::TEXT_MAIN);
    // This is the last entry's index, not a count: three choices give 2. An empty menu answers
    // with a word that stoi could not parse, so that case is checked apart.
    const std::string last = app().call({menu, "index", "end"}).str();
    if (c.labels.empty()) {
      EXPECT_EQ(last, "none");
    } else {
      ASSERT_EQ(std::stoi(last) + 1, static_cast<int>(c.labels.size()));
      for (std::size_t i = 0; i < c.labels.size(); ++i) {
        EXPECT_EQ(app().call({menu, "entrycget", static_cast<int>(i), "-label"}).str(),
                  c.labels[i]);
        app().call({menu, "invoke", static_cast<int>(i)});
      }
    }
    // Equality in order and number shows that each entry ran its own choice exactly once.
    EXPECT_EQ(calls, c.labels);
  }
  EXPECT_TRUE(background_errors.empty());
}

// The function returns the combobox itself; the caption is its sibling in a row frame, reached
// here through the parent's path.
TEST_F(TkTest, CastleDropdownIsAReadOnlyCaptionedChoice) {
  TkVariable selection(app(), TclObj(""));
  const Widget empty = castle_dropdown(root(), "Castle", selection);
  EXPECT_EQ(empty.cget("-state").str(), "readonly");
  EXPECT_TRUE(words(empty.cget("-values")).empty());
  EXPECT_EQ(empty.cget("-width").str(), "36");
  EXPECT_EQ(empty.cget("-style").str(), "Profile.TCombobox");
  // Wraps a window that already exists, by its path, and creates nothing.
  const Widget row(app(), empty.winfo("parent").str());
  const std::vector<std::string> children = words(row.winfo("children"));
  ASSERT_EQ(children.size(), 2U);
  EXPECT_EQ(app().call({children[0], "cget", "-text"}).str(), "Castle");

  // Labels with blanks and Tcl syntax are list items, never split or run.
  const std::vector<std::string> values = {"stream 1 / [error boom] $x {", "Main Keep"};
  const Widget listed = castle_dropdown(root(), "Target", selection, values, 20);
  EXPECT_EQ(words(listed.cget("-values")), values);
  EXPECT_EQ(listed.cget("-width").str(), "20");
  // Picking by index writes the chosen label to the linked variable, as a user's pick would, so
  // the next line reads the label back whole.
  listed.call("current", {0});
  EXPECT_EQ(selection.text(), values[0]);
  show_and_focus(root());
  screenshot(root(), "castle_dropdown");
  EXPECT_TRUE(background_errors.empty());
}

// The step is the delta divided by 120 with its remainder dropped, but at least one unit for a
// nonzero delta, and a negative delta scrolls down. So -250 gives 2, -119 gives 1 and 0 gives no
// movement.
TEST_F(TkTest, WheelScrollsWholeStepsAndAtLeastOne) {
  const Widget canvas = Widget::create(root(), "canvas",
                                       {{"-height", 100},
                                        {"-yscrollincrement", 10},
                                        {"-scrollregion", TclObj::list({0, 0, 100, 10000})}});
  canvas.pack();
  app().update();
  struct Case {
    int delta;
    int units;  // downward
  };
  for (const Case c : {Case{-120, 1}, Case{120, -1}, Case{-360, 3}, Case{240, -2}, Case{-30, 1},
                       Case{30, -1}, Case{-119, 1}, Case{-250, 2}, Case{0, 0}}) {
    SCOPED_TRACE(c.delta);
    // Starting halfway down leaves room on both sides; at the top, an upward scroll would be
    // clamped and look like no step.
    canvas.call("yview", {"moveto", 0.5});
    const double before = canvas.call("canvasy", {0}).to_double();
    TkEvent event;
    event.delta = c.delta;
    EXPECT_EQ(_research_canvas_wheel(event, canvas), Flow::stop);
    // One unit is the canvas's scroll increment of 10 pixels, so -360 moves the view by 30.
    EXPECT_DOUBLE_EQ(canvas.call("canvasy", {0}).to_double() - before, c.units * 10.0);
  }
}

}  // namespace
}  // namespace zuv::gui_panels_test
