/*
 * Builds small groups of Tk widgets for the settings editors and turns wheel events into
 * scrolling. Both forms of the JSON button pair create and pack the import button first and differ
 * only in the export control, which is either a plain button or a menu button with its own menu.
 * The caller's commands are attached to the widgets and run only when the user triggers them.
 */
#include "gui/gui_panels.hpp"

#include "gui/gui_theme.hpp"
#include "gui/tk_variable.hpp"

namespace zuv {

namespace {

// Packing to the right places each new control left of the earlier ones, so the order of calls
// sets the order on screen. The 6 pixels of padding go on the right side only.
void pack_json_control(const Widget& control) {
  control.pack({{"-side", "right"}, {"-padx", TclObj::list({0, 6})}, {"-pady", 4}});
}

Widget import_button(const Widget& header, std::function<void()> import_) {
  Widget button =
      Widget::create(header, "ttk::button", {{"-text", "Import JSON"}, {"-command", import_}});
  pack_json_control(button);
  return button;
}

}  // namespace

std::pair<Widget, Widget> json_buttons(const Widget& header, std::function<void()> export_,
                                       std::function<void()> import_) {
  Widget import_control = import_button(header, std::move(import_));
  Widget export_control =
      Widget::create(header, "ttk::button", {{"-text", "Export JSON"}, {"-command", export_}});
  pack_json_control(export_control);
  return {import_control, export_control};
}

std::pair<Widget, Widget> json_buttons(const Widget& header,
                                       const std::vector<ExportChoice>& export_,
                                       std::function<void()> import_) {
  Widget import_control = import_button(header, std::move(import_));
  Widget export_control = Widget::create(header, "ttk::menubutton", {{"-text", "Export JSON"}});
  // Tk wants a menu button's menu to be its child, hence export_control as the parent.
  Widget menu = Widget::create(export_control, "menu",
                               {{"-tearoff", 0},
                                {"-background", TclObj(gui_theme::PANEL_BG)},
                                {"-foreground", TclObj(gui_theme::TEXT_MAIN)}});
  for (const auto& [label, command] : export_) {
    // The lambda holds its own copy of the command, because the entry can be chosen long after
    // export_ has gone out of scope.
    menu.call("add", {"command", "-label", TclObj(label), "-command",
                      menu.command([command = command](const CommandArgs&) {
                        // Calling an empty std::function would throw, so an entry without a
                        // command does nothing.
                        if (command) command();
                      })});
  }
  export_control.configure({{"-menu", TclObj(menu.path())}});
  pack_json_control(export_control);
  return {import_control, export_control};
}

Widget castle_dropdown(const Widget& parent, std::string_view label, const TkVariable& selection,
                       const std::vector<std::string>& values, int width) {
  Widget row = Widget::create(parent, "ttk::frame", {{"-style", "Panel.TFrame"}});
  row.pack({{"-fill", "x"}, {"-pady", 3}});
  Widget::create(row, "ttk::label", {{"-text", TclObj(label)}, {"-style", "Panel.TLabel"}})
      .pack({{"-side", "left"}});
  std::vector<TclObj> choices;
  choices.reserve(values.size());
  for (const std::string& value : values)
    choices.emplace_back(value);
  // Read-only means the user can only pick from the list; with no values the list is simply empty.
  Widget combo = Widget::create(row, "ttk::combobox",
                                {{"-textvariable", selection},
                                 {"-values", TclObj::list(choices)},
                                 {"-state", "readonly"},
                                 {"-style", "Profile.TCombobox"},
                                 {"-width", width}});
  combo.pack(
      {{"-side", "right"}, {"-fill", "x"}, {"-expand", 1}, {"-padx", TclObj::list({16, 0})}});
  return combo;
}

Flow _research_canvas_wheel(const TkEvent& event, const Widget& widget) {
  // Tk scrolls down for positive steps while a wheel turned up gives a positive delta, hence the
  // minus sign. Integer division drops the remainder: 240 gives -2 and 180 gives -1.
  int steps = -(event.delta / 120);
  // A fine-grained wheel or touchpad can send less than 120, which divides to 0: 60 becomes -1 and
  // -60 becomes 1. A delta of 0 stays 0 and leaves the view where it is.
  if (steps == 0 && event.delta != 0) steps = event.delta > 0 ? -1 : 1;
  widget.call("yview", {"scroll", steps, "units"});
  return Flow::stop;
}

}  // namespace zuv
