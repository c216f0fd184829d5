// The City Shield task view: the list of the stream's castles the shield task
// uses, the shield level, the gem and fallback switches and the reshield time.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/exceptions.hpp"
#include "core/json.hpp"
#include "gui/main_window.hpp"
#include "gui/profile_editor.hpp"
#include "gui/task_panels.hpp"
#include "gui/tk_variable.hpp"
#include "settings/settings_tables.hpp"

namespace zuv {

namespace {

// A level that does not read as an integer, is negative, or reaches the number of labels raises
// IndexError. With four labels, for example, 0 to 3 would pass and 4 would raise. The check also
// keeps a negative number away from the cast to an unsigned index.
std::string shield_level_label(const Json& level) {
  const auto number = json_int64(level);
  if (!number || *number < 0 || *number >= static_cast<std::int64_t>(SHIELD_LEVEL_LABELS.size()))
    throw IndexError("list index out of range");
  return std::string(SHIELD_LEVEL_LABELS[static_cast<std::size_t>(*number)]);
}

// Shows the list's horizontal view on its scrollbar. The list, the scrollbar or the
// whole window may be gone by the time this runs (a callback queued for an idle
// moment, a view being torn down), or the editor may follow another list by then:
// then there is nothing to follow.
void follow_xview(const std::weak_ptr<ProfileEditor>& editor_ref, const Widget& tree,
                  const Widget& scrollbar, const std::string& first, const std::string& last) {
  // The lock keeps the editor alive until this call returns, so it cannot vanish between the
  // checks and the scroll.
  const std::shared_ptr<ProfileEditor> editor = editor_ref.lock();
  if (!editor || !tree.exists() || !scrollbar.exists()) return;
  const std::optional<Widget>& followed = editor->shield_castle_horizontal_scrollbar;
  // Handles are compared by widget path. A callback still queued for a former list has another
  // scrollbar path and stops here instead of moving the new list's bar.
  if (!followed || followed->path() != scrollbar.path()) return;
  editor->_shield_castle_xscroll(first, last);
}

// The steps of _build_city_shield below the panel's title, in the order they are
// laid out.
void build_castle_list(Vezer31Window& window, ProfileEditor& editor, const Widget& panel);
void build_shield_level(Vezer31Window& window, ProfileEditor& editor, const Widget& panel);
void build_shield_options(Vezer31Window& window, const Widget& panel);

}  // namespace

// Builds the view in `parent` from the values in window.saved. The workspace must exist already,
// since the panel, its rows and the enabled switch are made through it. The list and the level row
// are also handed to the profile editor, which from then on reacts to selection and scrolling.
void _build_city_shield(Vezer31Window& window, const Widget& parent) {
  TaskWorkspace& ws = *window.workspace;
  const Settings& saved = window.saved;
  ProfileEditor& editor = ProfileEditor::of(window);

  ws._register_task_enabled("city_shield_enabled", saved.city_shield_enabled());
  const Widget panel = ws._panel(parent, "City Shield");
  build_castle_list(window, editor, panel);
  build_shield_level(window, editor, panel);
  build_shield_options(window, panel);
}

namespace {

// The castle list with its scrollbar, hint and Clear button.
void build_castle_list(Vezer31Window& window, ProfileEditor& editor, const Widget& panel) {
  TaskWorkspace& ws = *window.workspace;
  TkApp& app = window.app;
  // The Tk callbacks below hold the editor weakly: a command that outlives the editor finds
  // nothing to lock and does nothing, and no callback prolongs the editor's life.
  const std::weak_ptr<ProfileEditor> editor_ref = window.profile_editor;
  const Widget castles_row = ws._setting_row(panel, "Castles", 0, 282, 0.3);
  // _setting_row must have recorded a style for the row's path, because `at` raises for an unknown
  // one. The style name becomes the prefix of the inner frame's and labels' styles, so they match
  // the row they stand in.
  const std::string& kind = window._row_styles.at(castles_row.path());
  const Widget target_frame =
      Widget::create(castles_row, "ttk::frame", {{"-style", kind + ".Field.TFrame"}});
  target_frame.grid({{"-row", 0},
                     {"-column", 1},
                     {"-columnspan", 3},
                     {"-sticky", "nsew"},
                     {"-padx", TclObj::list({2, 8})},
                     {"-pady", 5}});
  app.call({"grid", "columnconfigure", target_frame.path(), 0, "-weight", 1});
  app.call({"grid", "rowconfigure", target_frame.path(), 0, "-weight", 1});

  // Several castles can be selected at once. The table starts one row high.
  const Widget tree = Widget::create(target_frame, "ttk::treeview",
                                     {{"-columns", TclObj::list({"castle", "gmail"})},
                                      {"-show", "headings"},
                                      {"-selectmode", "extended"},
                                      {"-height", 1},
                                      {"-style", "Research.Treeview"}});
  tree.call("heading", {"castle", "-text", "Castle nickname"});
  tree.call("heading", {"gmail", "-text", "Gmail"});
  tree.call("column", {"#0", "-width", 0, "-minwidth", 0, "-stretch", 0});
  // The two columns start at 220 + 240 = 460 pixels and can shrink to 150 + 180 = 330. Below that
  // width they no longer fit, and the horizontal view becomes a real part of the whole.
  tree.call("column", {"castle", "-width", 220, "-minwidth", 150, "-stretch", 1, "-anchor", "w"});
  tree.call("column", {"gmail", "-width", 240, "-minwidth", 180, "-stretch", 1, "-anchor", "w"});
  tree.grid({{"-row", 0}, {"-column", 0}, {"-sticky", "nsew"}});

  const Widget scrollbar = Widget::create(
      target_frame, "ttk::scrollbar",
      {{"-orient", "horizontal"}, {"-command", TclObj::list({tree.path(), "xview"})}});
  // Tk appends the visible range to this command as two fractions, first and last. The way back,
  // from scrollbar to table, is the plain Tcl command given to the scrollbar above and does not
  // pass through the editor.
  tree.configure(
      {{"-xscrollcommand", tree.command([editor_ref, tree, scrollbar](const CommandArgs& args) {
          if (args.size() >= 2) follow_xview(editor_ref, tree, scrollbar, args[0], args[1]);
        })}});
  scrollbar.grid({{"-row", 1}, {"-column", 0}, {"-sticky", "ew"}});
  // `grid remove` hides the bar but keeps its grid options, so a later plain `grid` puts it back
  // in row 1. It starts hidden, until the editor's scroll handling has a view to judge.
  app.call({"grid", "remove", scrollbar.path()});

  const Widget hint = Widget::create(target_frame, "ttk::label",
                                     {{"-text", ""}, {"-style", kind + ".Field.TLabel"}});
  hint.grid({{"-row", 2}, {"-column", 0}, {"-sticky", "w"}, {"-pady", TclObj::list({2, 0})}});
  const Widget clear =
      Widget::create(target_frame, "ttk::button",
                     {{"-text", "Clear selection"},
                      {"-command", target_frame.command([editor_ref](const CommandArgs&) {
                         if (const auto owner = editor_ref.lock())
                           owner->_clear_shield_castle_selection();
                       })}});
  clear.grid({{"-row", 2}, {"-column", 1}, {"-sticky", "e"}, {"-pady", TclObj::list({2, 0})}});

  // From here on the editor follows this list. Until this call its scrollbar is absent or another
  // one, and follow_xview returns without doing anything. The selection and resize bindings
  // therefore come after it.
  editor.set_shield_castle_list({.tree = tree,
                                 .horizontal_scrollbar = scrollbar,
                                 .clear_button = clear,
                                 .row = castles_row,
                                 .hint = hint,
                                 .target_frame = target_frame});
  window.field_widgets["city_shield_castle"] = {tree, clear};

  tree.bind("<<TreeviewSelect>>", [editor_ref](const TkEvent&) {
    if (const auto owner = editor_ref.lock()) owner->_shield_castle_selection_changed();
  });
  tree.bind(
      "<Configure>",
      [editor_ref, tree, scrollbar](const TkEvent&) {
        // The view is read once Tk is idle, when the layout caused by the resize has settled. The
        // table may be destroyed in the meantime, so its existence is checked before it is called.
        tree.app().after_idle([editor_ref, tree, scrollbar] {
          if (!tree.exists()) return;
          // Without arguments `xview` answers the two fractions instead of scrolling; 0 and 1 mean
          // that the whole width is visible.
          const std::vector<TclObj> view = tree.call("xview").elements();
          if (view.size() >= 2)
            follow_xview(editor_ref, tree, scrollbar, view[0].str(), view[1].str());
        });
      },
      true);
}

// Shield level, shown by its label.
void build_shield_level(Vezer31Window& window, ProfileEditor& editor, const Widget& panel) {
  // The level is kept as the label's text, not as its number, because the combobox writes the
  // chosen text into its variable. A saved level outside the label table raises from
  // shield_level_label, before the variable is registered or the box is made.
  TaskWorkspace& ws = *window.workspace;
  const Settings& saved = window.saved;
  TkApp& app = window.app;
  const Widget level_row = ws._setting_row(panel, "Shield level");
  editor.shield_level_row = level_row;
  auto level =
      std::make_shared<TkVariable>(app, TclObj(shield_level_label(saved.city_shield_level())));
  // The window shares ownership of the variable, so it outlives this function's local pointer
  // while the combobox goes on using it by name.
  window.register_setting("city_shield_level", level);
  std::vector<TclObj> labels;
  labels.reserve(std::size(SHIELD_LEVEL_LABELS));
  for (const std::string_view label : SHIELD_LEVEL_LABELS)
    labels.emplace_back(label);
  const Widget level_box = Widget::create(level_row, "ttk::combobox",
                                          {{"-textvariable", *level},
                                           {"-values", TclObj::list(labels)},
                                           {"-state", "readonly"},
                                           {"-width", 12},
                                           {"-style", "Profile.TCombobox"}});
  level_box.grid({{"-row", 0}, {"-column", 1}, {"-sticky", "w"}, {"-padx", TclObj::list({2, 0})}});
  window.register_field_widget("city_shield_level", level_box);
}

// The gem and fallback switches and the reshield time.
void build_shield_options(Vezer31Window& window, const Widget& panel) {
  // The rows appear in the order of these calls. The two switches are made whole by the workspace;
  // the time row is built by hand because it needs a unit label beside its entry.
  TaskWorkspace& ws = *window.workspace;
  const Settings& saved = window.saved;
  TkApp& app = window.app;

  ws._bool(panel, "city_shield_use_gems", "Buy Shield with Gems", saved.city_shield_use_gems());
  ws._bool(panel, "city_shield_fallback_enabled", "Use other options if selected is unavailable",
           saved.city_shield_fallback_enabled());

  // Reshield time: free text, checked when the form is read.
  const Widget hours_row = ws._setting_row(panel, "Reshield time (time remaining on the shield)");
  const std::string& hours_kind = window._row_styles.at(hours_row.path());
  const Widget hours_frame =
      Widget::create(hours_row, "ttk::frame", {{"-style", hours_kind + ".Field.TFrame"}});
  hours_frame.grid(
      {{"-row", 0}, {"-column", 1}, {"-sticky", "w"}, {"-padx", TclObj::list({2, 0})}});
  auto hours = std::make_shared<TkVariable>(app, TclObj(saved.city_shield_reactivate_hours()));
  // The variable is registered under the field's name and the entry under the same name further
  // down; both must use the key of the saved setting.
  window.register_setting("city_shield_reactivate_hours", hours);
  const Widget hours_entry =
      Widget::create(hours_frame, "ttk::entry", {{"-textvariable", *hours}, {"-width", 8}});
  hours_entry.pack({{"-side", "left"}});
  Widget::create(hours_frame, "ttk::label",
                 {{"-text", "hours"}, {"-style", hours_kind + ".Field.TLabel"}})
      .pack({{"-side", "left"}, {"-padx", TclObj::list({6, 0})}});
  window.register_field_widget("city_shield_reactivate_hours", hours_entry);
}

}  // namespace

}  // namespace zuv
