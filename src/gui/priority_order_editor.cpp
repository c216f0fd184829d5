/*
 * Lets the user keep an ordered list of targets, each with a level, in a tree that can be sorted
 * by dragging. The tree is the only store of the order: its item ids are the keys, and reading the
 * order means reading the rows. Levels live elsewhere and pass through the two callbacks given at
 * construction. The combobox and the tree selection follow each other, and both decide what the
 * level box shows. Widgets, callbacks and lookup maps sit in one shared state, which event
 * handlers hold only weakly.
 */
#include "gui/priority_order_editor.hpp"

#include <algorithm>
#include <set>

#include "core/exceptions.hpp"
#include "core/py_repr.hpp"
#include "core/text.hpp"
#include "gui/main_window.hpp"
#include "gui/tk_variable.hpp"
#include "gui/tree_row_drag.hpp"

namespace zuv {

namespace priority_order_editor {
namespace {

// Shown until a target is picked. It is no entry of the list, so chosen() finds no key for it and
// the level box stays disabled.
constexpr std::string_view kChooseTarget = "Choose a target";

// Sets how many characters the level box accepts: a largest maximum of 25 gives 2.
std::size_t decimal_digits(std::int64_t value) {
  return std::to_string(value < 0 ? -value : value).size();
}

// The level box's text as a number: ASCII digits of any length (leading zeros
// allowed); anything else counts as 0. A run too long for 64 bits is clamped, which
// every maximum refuses just the same.
std::int64_t level_of(std::string_view text) {
  if (text.empty() || !all_ascii_digits(text)) return 0;
  const std::size_t first = text.find_first_not_of('0');
  if (first == std::string_view::npos) return 0;
  const std::string_view significant = text.substr(first);
  // Every number of up to 18 digits fits in 64 bits, so stoll below can't overflow. "007" gives 7,
  // and a run of zeros has already returned 0.
  if (significant.size() > 18) return INT64_MAX;
  return std::stoll(std::string(significant));
}

}  // namespace
}  // namespace priority_order_editor

// Held by a shared pointer so that handlers can test whether it still exists. The window is kept
// as a reference and must outlive it.
struct PriorityOrderEditor::State {
  Vezer31Window& window;
  std::string field;
  Labels labels;
  Maximums maximums;
  GetTarget get_target;
  SetTarget set_target;
  // From key to label, and at the same time the set of keys that load accepts.
  std::map<std::string, std::string> label_of;
  std::map<std::string, std::string> choices;  // label -> key
  // The widgets are empty until the constructor has made them. The methods below use them without
  // a check, so none may run before that.
  std::optional<Widget> combo;
  std::optional<Widget> level;
  std::unique_ptr<TkVariable> level_var;
  std::optional<Widget> tree;
  std::optional<Widget> add_button;
  std::optional<Widget> remove_button;
  // Declared after the tree it works on, so it is destroyed before it.
  std::unique_ptr<TreeRowDrag> drag;

  // Asks the profile editor anew each time, so a change of the field's state counts at once.
  bool editable() const { return ProfileEditor::of(window)._field_state(field) == "normal"; }

  void mark_dirty() const {
    if (window.hooks._mark_profile_dirty) window.hooks._mark_profile_dirty(window, field);
  }

  // Translates the label on show into its key; nothing when no target has been picked.
  std::optional<std::string> chosen() const {
    const auto found = choices.find(combo->call("get").str());
    if (found == choices.end()) return std::nullopt;
    return found->second;
  }

  // Gives the raw rows. During a drag these include the placeholder and lack the dragged row,
  // which order() puts right.
  std::vector<std::string> rows() const {
    std::vector<std::string> keys;
    for (const TclObj& item : tree->call("children", {""}).elements())
      keys.push_back(item.str());
    return keys;
  }

  bool has_row(const std::string& key) const { return tree->call("exists", {key}).to_bool(); }

  // Setting the selection makes Tk send <<TreeviewSelect>>, so select_row then brings the combobox
  // to the same target.
  void show_row(const std::string& key) const {
    tree->call("selection", {"set", TclObj::list({key})});
    tree->call("see", {key});
  }

  std::int64_t maximum_of(const std::string& key) const {
    const auto found = maximums.find(key);
    if (found == maximums.end()) throw KeyError(repr_str(key));
    return found->second;
  }

  // Brings the level box in line with the chosen target: its state, its range and its text. Level
  // text typed but not yet added is overwritten.
  void load_level() const {
    const std::optional<std::string> key = chosen();
    level->configure({{"-state", editable() && key ? "normal" : "disabled"}});
    level->configure({{"-from", 1}, {"-to", key ? maximum_of(*key) : 1}});
    std::string text;
    // A target of 0 is shown as 1, the lowest level that add accepts. With no target chosen the
    // box is emptied.
    if (key) {
      const std::int64_t target = get_target(*key);
      text = std::to_string(target != 0 ? target : 1);
    }
    // Through the variable: works while the box is disabled and skips validation.
    level_var->set(text);
  }

  void refresh_target(const std::string& key) const {
    // The lookup with at() can't fail for a row, since load puts only labelled keys into the tree.
    if (has_row(key)) {
      tree->call("item", {key, "-text",
                          label_of.at(key) + " (level " + std::to_string(get_target(key)) + ")"});
    }
    const auto label = label_of.find(key);
    // Reloads the level box only when it belongs to this key, so a change to another target leaves
    // the user's typing alone.
    if (label != label_of.end() && combo->call("get").str() == label->second) load_level();
  }

  // Checks the whole order before it touches the tree: with "a", "b", "a" it raises at the second
  // "a" and the old rows stay as they were.
  void load(const std::vector<std::string>& order, const std::optional<std::string>& selected) {
    std::set<std::string> seen;
    for (const std::string& key : order) {
      if (!label_of.contains(key))
        throw ValueError("The priority order names an unknown target " + repr_str(key) + ".");
      if (!seen.insert(key).second)
        throw ValueError("The priority order lists " + repr_str(key) + " more than once.");
    }
    // Must come before the delete. A row being dragged is detached and not listed among the
    // children, so it would outlive the delete and its id would clash with the new row of the same
    // key.
    drag->cancel();
    tree->call("delete", {tree->call("children", {""})});
    for (const std::string& key : order) {
      // The key serves as item id, which is what has_row and rows rely on. The row starts blank,
      // and refresh_target writes its text, so the wording is made in one place.
      tree->call("insert", {"", "end", "-id", key, "-text", ""});
      refresh_target(key);
    }
    if (selected && has_row(*selected)) show_row(*selected);
    load_level();
  }

  // Serves the button and the Return key. It stores the level first and then either shows the
  // existing row or appends a new one.
  void add() {
    const std::optional<std::string> key = chosen();
    if (!key || !editable()) return;
    const std::int64_t maximum = maximum_of(*key);
    // Empty text and anything that is not digits count as 0 here and fail the check below, so they
    // need no message of their own.
    const std::int64_t value = priority_order_editor::level_of(level_var->text());
    if (value < 1 || value > maximum) {
      window.status_var.set("Choose a target level from 1 to " + std::to_string(maximum));
      return;
    }
    // The callback can still refuse a level that is within range. Its reason goes to the status
    // line, and the list stays unchanged.
    try {
      set_target(*key, value);
    } catch (const ValueError& e) {
      window.status_var.set(std::string(e.what()));
      return;
    }
    // A target already listed keeps its place in the order; only its level was set.
    if (has_row(*key)) {
      show_row(*key);
      return;
    }
    // A new target goes to the end, the lowest place. Reloading with the key as selection also
    // shows the new row.
    std::vector<std::string> order = rows();
    order.push_back(*key);
    load(order, *key);
    mark_dirty();
  }

  // Takes away the row only. The level stays as set_target last left it, so adding the target
  // again starts from that level.
  void remove() {
    const std::vector<TclObj> selection = tree->call("selection").elements();
    if (selection.empty()) return;
    tree->call("delete", {TclObj::list(selection)});
    mark_dirty();
  }

  // Clears the row selection so that no row of another target stays highlighted beside the new
  // choice. The empty selection makes select_row return at once.
  void choose_target() {
    tree->call("selection", {"set", TclObj::list({})});
    load_level();
  }

  void select_row() {
    const std::vector<TclObj> selection = tree->call("selection").elements();
    if (selection.empty()) return;
    const auto label = label_of.find(selection.front().str());
    if (label == label_of.end()) return;  // the drag's placeholder
    // Nothing to do when the combobox already shows this target; loading again would wipe a level
    // the user is typing.
    if (combo->call("get").str() == label->second) return;
    // Setting a combobox from code sends no <<ComboboxSelected>>, so choose_target does not run
    // and the row stays selected. The level box therefore has to be loaded here.
    combo->call("set", {label->second});
    load_level();
  }

  // Ends a running drag when editing is switched off, so no drop can change the order afterwards.
  // The level box needs a chosen target as well as permission.
  void sync_editable(bool can_edit) {
    if (!can_edit) drag->cancel();
    tree->configure({{"-cursor", can_edit ? "hand2" : "arrow"}});
    level->configure({{"-state", can_edit && chosen() ? "normal" : "disabled"}});
  }
};

PriorityOrderEditor::PriorityOrderEditor(Vezer31Window& window, const Widget& parent,
                                         std::string field, Labels labels, Maximums maximums,
                                         GetTarget get_target, SetTarget set_target,
                                         const std::vector<std::string>& order)
    : state_(std::make_shared<State>(State{window, std::move(field), std::move(labels),
                                           std::move(maximums), std::move(get_target),
                                           std::move(set_target)})) {
  State& s = *state_;
  for (const auto& [key, label] : s.labels) {
    s.label_of[key] = label;
    s.choices[label] = key;  // a repeated label: the later key wins
  }
  // A strong pointer in a handler would keep the state, and with it the widgets, alive for as long
  // as Tk keeps the handler.
  const std::weak_ptr<State> weak = state_;
  // Every handler does nothing once the editor is gone (teardown may still deliver
  // events to its widgets).
  const auto guarded = [weak](auto step) {
    // Takes any arguments and ignores them, so one wrapper fits both event bindings and button
    // commands.
    return [weak, step](auto&&...) {
      if (const auto state = weak.lock()) step(*state);
    };
  };

  const Widget panel = window.workspace->_panel(parent, "Custom priority");
  const Widget body = Widget::create(
      panel, "ttk::frame", {{"-padding", TclObj::list({10, 8})}, {"-style", "Panel.TFrame"}});
  body.pack({{"-fill", "x"}});
  window.app.call({"grid", "columnconfigure", body.path(), 0, "-weight", 1});

  std::vector<TclObj> values;
  for (const auto& [label, key] : s.choices)  // std::map: code-point order of UTF-8
    values.emplace_back(label);
  s.combo = Widget::create(body, "ttk::combobox",
                           {{"-state", "readonly"},
                            {"-width", 42},
                            {"-style", "Profile.TCombobox"},
                            {"-values", TclObj::list(values)}});
  s.combo->grid({{"-row", 0}, {"-column", 0}, {"-sticky", "ew"}, {"-pady", TclObj::list({0, 4})}});
  s.combo->call("set", {priority_order_editor::kChooseTarget});
  s.combo->bind("<<ComboboxSelected>>", guarded([](State& st) { st.choose_target(); }));

  Widget::create(body, "ttk::label", {{"-text", "Target level"}, {"-style", "Panel.TLabel"}})
      .grid({{"-row", 0},
             {"-column", 1},
             {"-padx", TclObj::list({8, 4})},
             {"-pady", TclObj::list({0, 4})}});

  // Starts at 1, so an empty table of maximums still allows one digit.
  std::int64_t largest = 1;
  for (const auto& [key, maximum] : s.maximums)
    largest = std::max(largest, maximum);
  const std::size_t digit_limit = priority_order_editor::decimal_digits(largest);
  // Limits only the length, since the range depends on the chosen target. With maximums 10 and 25
  // the user can type 99 for either one, and add refuses it.
  const TclObj validator = window.root.validator([digit_limit](const CommandArgs& args) {
    if (args.empty()) return false;
    const std::string& text = args[0];
    return text.empty() || (all_ascii_digits(text) && text.size() <= digit_limit);
  });
  s.level_var = std::make_unique<TkVariable>(window.app, TclObj(""));
  s.level = Widget::create(body, "ttk::spinbox",
                           {{"-textvariable", *s.level_var},
                            {"-from", 1},
                            {"-to", 1},
                            {"-width", 5},
                            {"-style", "Research.TSpinbox"},
                            {"-validate", "key"},
                            {"-validatecommand", TclObj::list({validator, "%P"})}});
  s.level->grid({{"-row", 0},
                 {"-column", 2},
                 {"-padx", TclObj::list({0, 6})},
                 {"-pady", TclObj::list({0, 4})}});
  s.level->bind("<Return>", guarded([](State& st) { st.add(); }));

  const Widget list_frame = Widget::create(body, "ttk::frame", {{"-style", "Panel.TFrame"}});
  list_frame.grid({{"-row", 1}, {"-column", 0}, {"-columnspan", 3}, {"-sticky", "nsew"}});
  s.tree = Widget::create(list_frame, "ttk::treeview",
                          {{"-show", "tree"},
                           {"-height", 5},
                           {"-selectmode", "browse"},
                           {"-style", "TaskOrder.Treeview"}});
  s.tree->pack({{"-side", "left"}, {"-fill", "both"}, {"-expand", 1}});
  const Widget scrollbar = Widget::create(
      list_frame, "ttk::scrollbar",
      {{"-orient", "vertical"}, {"-command", TclObj::list({s.tree->path(), "yview"})}});
  scrollbar.pack({{"-side", "right"}, {"-fill", "y"}});
  s.tree->configure({{"-yscrollcommand", TclObj::list({scrollbar.path(), "set"})}});
  s.tree->bind("<<TreeviewSelect>>", guarded([](State& st) { st.select_row(); }));

  // The first callback decides whether a row may be dragged, the second runs after a move. The
  // moved row and its new place are ignored, because the order is read from the tree when needed.
  s.drag = std::make_unique<TreeRowDrag>(
      *s.tree,
      [weak] {
        const auto state = weak.lock();
        return state && state->editable();
      },
      [weak](const std::string&, int) {
        if (const auto state = weak.lock()) state->mark_dirty();
      });

  s.add_button = Widget::create(body, "ttk::button",
                                {{"-text", "Add / Update"},
                                 {"-command", body.command(guarded([](State& st) { st.add(); }))}});
  s.add_button->grid(
      {{"-row", 0}, {"-column", 3}, {"-sticky", "new"}, {"-padx", TclObj::list({6, 0})}});
  s.remove_button = Widget::create(
      body, "ttk::button",
      {{"-text", "Remove"}, {"-command", body.command(guarded([](State& st) { st.remove(); }))}});
  s.remove_button->grid(
      {{"-row", 1}, {"-column", 3}, {"-sticky", "new"}, {"-padx", TclObj::list({6, 0})}});

  // Replaces the field's widget list. The tree is not in it; its cursor and its drag are handled
  // by sync_editable.
  window.field_widgets[s.field] = {*s.combo, *s.level, *s.add_button, *s.remove_button};
  // Comes last, because it uses the tree, the level box and the drag. An order that load refuses
  // makes the construction fail.
  load(order);
}

PriorityOrderEditor::~PriorityOrderEditor() = default;

void PriorityOrderEditor::load(const std::vector<std::string>& order,
                               const std::optional<std::string>& selected) {
  state_->load(order, selected);
}

std::vector<std::string> PriorityOrderEditor::order() const {
  std::vector<std::string> keys = state_->rows();
  // Mid-drag the row is detached and the placeholder shows where it may land: the
  // order is still the one before the drag.
  if (state_->drag->dragging()) {
    std::erase(keys, std::string(TreeRowDrag::placeholder));
    // With rows A, B, C and B being dragged, the tree holds A, C and the placeholder; without the
    // placeholder, B goes back in at its origin 1, giving A, B, C. The position is capped at the
    // end of the list, so the insert stays within range.
    const auto at =
        std::min<std::size_t>(static_cast<std::size_t>(state_->drag->origin()), keys.size());
    keys.insert(keys.begin() + static_cast<std::ptrdiff_t>(at), *state_->drag->item());
  }
  return keys;
}

void PriorityOrderEditor::refresh_target(const std::string& key) {
  state_->refresh_target(key);
}
void PriorityOrderEditor::sync_editable(bool editable) {
  state_->sync_editable(editable);
}
void PriorityOrderEditor::add() {
  state_->add();
}
void PriorityOrderEditor::remove() {
  state_->remove();
}
// This and the next methods run the same steps as the bound events, without needing an event from
// Tk.
void PriorityOrderEditor::_choose_target() {
  state_->choose_target();
}
void PriorityOrderEditor::_select_row() {
  state_->select_row();
}
void PriorityOrderEditor::_reordered(const std::string&, int) {
  state_->mark_dirty();
}
void PriorityOrderEditor::_load_level() {
  state_->load_level();
}
// The references handed out from here on point into the shared state, so they are valid only while
// the editor lives.
const Widget& PriorityOrderEditor::combo() const noexcept {
  return *state_->combo;
}
const Widget& PriorityOrderEditor::level() const noexcept {
  return *state_->level;
}
const Widget& PriorityOrderEditor::tree() const noexcept {
  return *state_->tree;
}
const Widget& PriorityOrderEditor::add_button() const noexcept {
  return *state_->add_button;
}
const Widget& PriorityOrderEditor::remove_button() const noexcept {
  return *state_->remove_button;
}
TreeRowDrag& PriorityOrderEditor::drag() noexcept {
  return *state_->drag;
}
const std::string& PriorityOrderEditor::field() const noexcept {
  return state_->field;
}

}  // namespace zuv
