// The construction panel's state, scopes and plan resolution, its layout and
// bindings, and its redraw.
#include "gui/construction_panel.hpp"

#include <algorithm>
#include <exception>
#include <set>

#include "catalogs/construction_plan.hpp"
#include "core/errors.hpp"
#include "core/text.hpp"
#include "core/utf8.hpp"
#include "gui/construction_buildings.hpp"
#include "gui/dialogs.hpp"
#include "gui/gui_panels.hpp"
#include "gui/gui_theme.hpp"
#include "gui/main_window.hpp"
#include "gui/task_workspace.hpp"
#include "gui/ttk_style.hpp"
#include "settings/account_lists.hpp"
#include "settings/account_queues.hpp"
#include "settings/account_store.hpp"
#include "settings/construction_file.hpp"
#include "settings/settings_store.hpp"
#include "workers/controller.hpp"

namespace zuv {

namespace construction_panel_file {
namespace {

constexpr const char* kPlanField = "construction_plan";
// The scope list's least width in characters; rebuild_profiles widens it for longer labels.
constexpr int kMinimumScopeWidth = 22;

// The four setting rows: (field, label, boolean).
struct SettingRow {
  const char* field;
  const char* label;
  bool boolean;
};
// The rows appear in this order. The same table drives the snapshot taken before the build, so a
// row added here is also put back when a build fails.
constexpr SettingRow kSettingRows[] = {
    {"construction_use_resource_packs", "Use owned Resource Packs (never Gems)", true},
    {"construction_second_hammer", "Maintain Second Hammer", true},
    {"construction_use_speedups", "Use owned construction speedups (never Gems)", true},
    {"construction_speedup_hours", "Speed up builds shorter than (hours)", false},
};

struct Column {
  const char* id;
  const char* heading;
  int width;
  bool stretch;
  const char* anchor;
};
// Only the building column takes up spare width; the narrow ones keep theirs. The column ids are
// also the names by which cells are read, as the drag does with "building".
constexpr Column kAdaptiveColumns[] = {
    {"building", "Building", 240, true, "w"},
    {"enabled", "On", 56, false, "center"},
    {"target", "Goal", 90, false, "center"},
    {"priority", "Priority", 100, false, "center"},
};
constexpr Column kBuilderColumns[] = {
    {"building", "Building", 240, true, "w"},
    {"enabled", "On", 56, false, "center"},
    {"target", "Target", 90, false, "center"},
};

// The number of columns is deduced from the array, so the adaptive table's four and the builder
// table's three share this code. `min_width` applies to every column alike.
template <std::size_t N>
Widget goal_table(const Widget& parent, const Column (&columns)[N], int height, int min_width) {
  std::vector<TclObj> ids;
  for (const Column& column : columns)
    ids.emplace_back(column.id);
  Widget table = Widget::create(parent, "ttk::treeview",
                                {{"-columns", TclObj::list(ids)},
                                 {"-show", "headings"},
                                 {"-height", height},
                                 {"-selectmode", "browse"},
                                 {"-style", "Research.Treeview"}});
  for (const Column& column : columns) {
    table.call("heading", {column.id, "-text", column.heading});
    table.call("column", {column.id, "-width", column.width, "-minwidth", min_width, "-stretch",
                          column.stretch ? 1 : 0, "-anchor", column.anchor});
  }
  return table;
}

// Normalises the adaptive goals of a plan record onto the fixed instances.
void normalise(Json& record, const Json& defaults) {
  // A record without adaptive goals stays as it is; none are invented for it. Used for the plan,
  // for the castles' own plans and for the global base, so that all three list the same instances.
  if (record.is_object() && record.contains("adaptive"))
    record["adaptive"] = normalize_adaptive(record["adaptive"], defaults);
}

}  // namespace
}  // namespace construction_panel_file

using namespace construction_panel_file;

// What the host's registries held before the build.
struct ConstructionPanel::Registered {
  bool plan_list_existed = false;
  std::size_t plan_list_size = 0;
  struct Field {
    // An empty optional means that the host had nothing under this name. roll_back then erases the
    // entry instead of restoring one.
    std::optional<std::shared_ptr<TkVariable>> var;
    std::optional<std::shared_ptr<TkVariable>> field_var;
    std::optional<std::vector<Widget>> widgets;
  };
  std::map<std::string, Field> fields;
  bool done = false;
};

Json construction_settings_from_json(std::string_view raw_text) {
  return parse_construction_settings_json(raw_text);
}

// The destructor does not run for an object whose constructor throws, so a failed build must be
// undone here. The snapshot object is made before the build starts, because roll_back reads it
// wherever the build stopped.
ConstructionPanel::ConstructionPanel(Vezer31Window& host, const Widget& parent) : window(host) {
  registered_ = std::make_unique<Registered>();
  try {
    build(parent);
  } catch (...) {
    roll_back();
    throw;
  }
  registered_->done = true;
}

ConstructionPanel::~ConstructionPanel() {
  alive_.reset();
  // The ghost is a child of the root window, not of the panel, so destroying the panel would leave
  // it on the screen.
  if (_goal_drag_window) {
    try {
      if (_goal_drag_window->exists()) _goal_drag_window->destroy();
    } catch (const TclError&) {
      // The root is already gone.
    }
  }
}

// The host's list of controls for the plan field. Looking it up creates an empty list when there
// is none. Controls put in it are enabled and disabled by refresh.
std::vector<Widget>& ConstructionPanel::widgets() {
  return window.field_widgets[kPlanField];
}

// The order matters: the building choices come before the combobox that lists them, the variables
// before the widgets bound to them, and both tables before the wheel bindings and the load that
// fills them.
void ConstructionPanel::build(const Widget& parent) {
  if (!window.workspace) throw RuntimeError("The Construction panel needs the task workspace");

  // The saved plan is read now and loaded last, once every table exists.
  const Json initial = window.saved.construction_plan();
  profile_index = window.profile_index;

  read_building_choices();
  remember_registrations();
  make_variables();
  build_titled_panel(parent);
  build_setting_rows();

  const Widget content =
      Widget::create(*panel, "ttk::frame", {{"-style", "Panel.TFrame"}, {"-padding", 12}});
  content.pack({{"-fill", "both"}, {"-expand", 1}});
  build_scope_bar(content);
  build_mode_row(content);
  build_table_area(content);
  build_adaptive_table();
  build_builder_table();
  build_goal_editor();
  build_goal_buttons();
  bind_table_wheels();

  load(initial);
}

void ConstructionPanel::read_building_choices() {
  // The instance limits first: the building choices' labels depend on them.
  limits = construction_instance_limits();
  set_building_goals(default_plan().at("adaptive"));
}

void ConstructionPanel::set_building_goals(const Json& goals) {
  // Rebuilt from nothing, so a second call does not pile up choices. Each label is paired with
  // just the gid and instance, which identify a building without its goal settings.
  choices_.clear();
  for (const Json& goal : goals) {
    choices_.emplace_back(building_label(goal),
                          Json{{"gid", goal.at("gid")}, {"instance", goal.at("instance")}});
  }
}

void ConstructionPanel::remember_registrations() {
  // What the host had registered for our fields, so a failed build can put it back.
  registered_->plan_list_existed = window.field_widgets.contains(kPlanField);
  // widgets() creates the list when it is missing, so its existence had to be recorded on the line
  // before; asked afterwards, the answer would be true every time.
  registered_->plan_list_size = widgets().size();
  // The pointers and lists are copied, so what the host had registered stays alive even while the
  // new rows replace it under the same names.
  for (const SettingRow& row : kSettingRows) {
    Registered::Field& field = registered_->fields[row.field];
    if (const auto v = window.vars.find(row.field); v != window.vars.end()) field.var = v->second;
    if (const auto v = window.field_vars.find(row.field); v != window.field_vars.end())
      field.field_var = v->second;
    if (const auto v = window.field_widgets.find(row.field); v != window.field_widgets.end())
      field.widgets = v->second;
  }
}

// Made before any widget, since the widgets take these variables by name. The values are only
// placeholders for the mode, the reserve switch and the scope: the first load sets those from the
// plan.
void ConstructionPanel::make_variables() {
  TkApp& app = window.app;
  scope_var = std::make_unique<TkVariable>(app, TclObj("All castles"));
  mode_var = std::make_unique<TkVariable>(app, TclObj(""));
  reserve_var = std::make_unique<TkVariable>(app, TclObj::boolean(false));
  building_var = std::make_unique<TkVariable>(app, TclObj(""));
  target_var = std::make_unique<TkVariable>(app, TclObj("2"));
  enabled_var = std::make_unique<TkVariable>(app, TclObj::boolean(true));
}

void ConstructionPanel::build_titled_panel(const Widget& parent) {
  panel = window.workspace->_panel(parent, "Construction");
  const Widget header = window._panel_headers.at(panel->path());
  // The buttons' commands capture the window, not this panel, and look the profile editor up when
  // clicked.
  Vezer31Window* host = &window;
  const auto [import_button, export_button] = json_buttons(
      header, [host] { ProfileEditor::of(*host)._export_construction_json(); },
      [host] { ProfileEditor::of(*host)._import_construction_json(); });
  import_json_button = import_button;
  export_json_button = export_button;
}

// The setting rows, bound to fields of their own.
void ConstructionPanel::build_setting_rows() {
  TaskWorkspace& ws = *window.workspace;
  for (const SettingRow& row : kSettingRows) {
    const Json& value = window.saved.get(row.field);
    if (row.boolean) {
      ws._bool(*panel, row.field, row.label, value);
    } else {
      ws._entry(*panel, row.field, row.label, value);
    }
  }
}

// The scope bar: which castle or stream the plan below applies to.
void ConstructionPanel::build_scope_bar(const Widget& content) {
  const Widget scope_bar = Widget::create(content, "ttk::frame", {{"-style", "Panel.TFrame"}});
  scope_bar.pack({{"-fill", "x"}});
  Widget::create(scope_bar, "ttk::label", {{"-text", "Apply to:"}, {"-style", "Sub.TLabel"}})
      .pack({{"-side", "left"}});
  // The list is rebuilt each time it is opened, so castles added to the accounts since the last
  // load appear in it. The readonly state limits the user to the listed scopes.
  scope_combo = Widget::create(scope_bar, "ttk::combobox",
                               {{"-textvariable", *scope_var},
                                {"-width", kMinimumScopeWidth},
                                {"-state", "readonly"},
                                {"-postcommand", live([this] { refresh_profiles(); })}});
  scope_combo->pack({{"-side", "left"}, {"-padx", 6}});
  scope_combo->bind("<<ComboboxSelected>>", live([this](const TkEvent&) { change_scope(); }));
  // Created but not packed: refresh shows these two buttons while a single castle is the scope and
  // takes them away for all castles.
  castle_controls = Widget::create(scope_bar, "ttk::frame", {{"-style", "Panel.TFrame"}});
  emulator_plan_button =
      Widget::create(*castle_controls, "ttk::button",
                     {{"-text", "Use emulator plan"},
                      {"-command", live([this] { inherit_castle(std::nullopt); })}});
  // The first button drops the castle's entry, so it follows the emulator's plan again. The second
  // writes "global" in its place, which ties the castle to the global plan whatever the emulator
  // uses.
  emulator_plan_button->pack({{"-side", "left"}, {"-padx", TclObj::list({0, 6})}});
  global_plan_button =
      Widget::create(*castle_controls, "ttk::button",
                     {{"-text", "Use global plan"},
                      {"-command", live([this] { inherit_castle(std::string("global")); })}});
  global_plan_button->pack({{"-side", "left"}, {"-padx", TclObj::list({0, 6})}});
}

void ConstructionPanel::build_mode_row(const Widget& content) {
  TkApp& app = window.app;
  const Widget mode_row = Widget::create(content, "ttk::frame", {{"-style", "Panel.TFrame"}});
  mode_row.pack({{"-fill", "x"}, {"-pady", 8}});
  TtkStyle(app).configure("Construction.TRadiobutton", {{"-background", gui_theme::PANEL_BG},
                                                        {"-foreground", gui_theme::TEXT_MAIN}});
  const char* modes[2][2] = {{"adaptive", "Adaptive"}, {"builder", "Builder"}};
  for (int i = 0; i < 2; ++i) {
    // Both buttons share one variable and differ in the value they write to it, the same words
    // that the plan keeps under "mode".
    mode_buttons[i] = Widget::create(mode_row, "ttk::radiobutton",
                                     {{"-text", modes[i][1]},
                                      {"-value", modes[i][0]},
                                      {"-variable", *mode_var},
                                      {"-command", live([this] { mode_changed(); })},
                                      {"-style", "Construction.TRadiobutton"}});
    mode_buttons[i]->pack({{"-side", "left"}, {"-padx", TclObj::list({0, 12})}});
    widgets().push_back(*mode_buttons[i]);
  }
  // The Reserve RSS button comes and goes in a slot of its own size, so that the
  // row keeps its size (see keep_mode_area_sizes).
  reserve_slot = Widget::create(mode_row, "ttk::frame", {{"-style", "Panel.TFrame"}});
  // Without propagation the slot ignores its child's size and keeps the size that
  // keep_mode_area_sizes gives it, whether the button is packed or not.
  app.call({"pack", "propagate", reserve_slot->path(), 0});
  reserve_slot->pack({{"-side", "left"}, {"-padx", 12}});
  // Not packed here either; refresh packs it in adaptive mode only. It still joins the list of
  // controls, so its state follows the panel's while it is hidden.
  reserve_button = Widget::create(*reserve_slot, "ttk::checkbutton",
                                  {{"-text", "Reserve RSS for leading goal"},
                                   {"-variable", *reserve_var},
                                   {"-command", live([this] { reserve_changed(); })}});
  widgets().push_back(*reserve_button);
  plan_source = Widget::create(mode_row, "ttk::label", {{"-style", "Sub.TLabel"}});
  plan_source->pack({{"-side", "right"}});
}

// The two table areas share one grid cell below the mode row; refresh shows one
// of them there (see keep_mode_area_sizes).
void ConstructionPanel::build_table_area(const Widget& content) {
  TkApp& app = window.app;
  table_area = Widget::create(content, "ttk::frame", {{"-style", "Panel.TFrame"}});
  table_area->pack({{"-fill", "both"}, {"-expand", 1}});
  // The single cell takes all spare room, and the table frame shown in it can stretch to the full
  // width.
  app.call({"grid", "columnconfigure", table_area->path(), 0, "-weight", 1});
  app.call({"grid", "rowconfigure", table_area->path(), 0, "-weight", 1});
}

// The two directions differ: the bar scrolls the table by a plain Tcl command, while the table
// reports its view through _tree_yview, which gets both fractions.
void ConstructionPanel::link_scrollbar(const Widget& table, const Widget& bar) {
  bar.configure({{"-command", TclObj::list({table.path(), "yview"})}});
  table.configure({{"-yscrollcommand", table.command(live([this, table, bar](const CommandArgs& a) {
                      if (a.size() >= 2) _tree_yview(table, bar, a[0], a[1]);
                    }))}});
}

void ConstructionPanel::build_adaptive_table() {
  adaptive_frame = Widget::create(*table_area, "ttk::frame", {{"-style", "Panel.TFrame"}});
  const Widget adaptive_inner =
      Widget::create(*adaptive_frame, "ttk::frame", {{"-style", "Panel.TFrame"}});
  adaptive_inner.pack({{"-fill", "both"}, {"-expand", 1}});
  adaptive_tree = goal_table(adaptive_inner, kAdaptiveColumns, 16, 48);
  adaptive_scrollbar = Widget::create(adaptive_inner, "ttk::scrollbar", {{"-orient", "vertical"}});
  link_scrollbar(*adaptive_tree, *adaptive_scrollbar);
  // The callbacks capture a copy of the widget handle, so they name this table whatever the member
  // holds later.
  const Widget table = *adaptive_tree;
  adaptive_tree->bind("<Double-1>", live([this](const TkEvent& e) { adaptive_edit_cell(e); }));
  adaptive_tree->bind("<<TreeviewSelect>>",
                      live([this, table](const TkEvent&) { position_checkboxes(table); }));
  adaptive_tree->bind("<Configure>",
                      live([this, table](const TkEvent&) { schedule_positioning(table); }), true);
  adaptive_tree->pack({{"-side", "left"}, {"-fill", "both"}, {"-expand", 1}});
  adaptive_scrollbar->pack({{"-side", "right"}, {"-fill", "y"}});

  // An empty set of drawn check boxes; their clicks and wheel reach the table
  // through one binding tag.
  checkbox_canvases[adaptive_tree->path()];
  bind_box_tag(*adaptive_tree);
}

void ConstructionPanel::build_builder_table() {
  builder_frame = Widget::create(*table_area, "ttk::frame", {{"-style", "Panel.TFrame"}});
  const Widget builder_inner =
      Widget::create(*builder_frame, "ttk::frame", {{"-style", "Panel.TFrame"}});
  builder_inner.pack({{"-fill", "both"}, {"-expand", 1}});
  tree = goal_table(builder_inner, kBuilderColumns, 9, 40);
  tree->configure({{"-cursor", "hand2"}});
  tree->call("tag", {"configure", "goal-drop-placeholder", "-background", "#24384a", "-foreground",
                     "#a9bdcf", "-font", TclObj::list({"Segoe UI", 10, "italic"})});
  builder_scrollbar = Widget::create(builder_inner, "ttk::scrollbar", {{"-orient", "vertical"}});
  link_scrollbar(*tree, *builder_scrollbar);
  const Widget table = *tree;
  // The editor fields follow the selected goal first, then the drawn check boxes are placed again
  // for the new selection.
  tree->bind("<<TreeviewSelect>>", live([this, table](const TkEvent&) {
               selected();
               position_checkboxes(table);
             }));
  tree->bind("<Double-1>", live([this](const TkEvent& e) { edit_cell(e); }));
  // The three steps of a drag: press arms a row, motion lifts it past the threshold, release drops
  // it. They share their state through the _goal_drag members, so they must stay bound together.
  tree->bind("<ButtonPress-1>", live([this](const TkEvent& e) { _goal_drag_start(e); }));
  tree->bind("<B1-Motion>", live([this](const TkEvent& e) { _goal_drag_motion(e); }));
  tree->bind("<ButtonRelease-1>", live([this](const TkEvent& e) { _goal_drag_end(e); }));
  tree->bind("<Configure>", live([this, table](const TkEvent&) { schedule_positioning(table); }),
             true);
  tree->pack({{"-side", "left"}, {"-fill", "x"}, {"-expand", 1}});
  builder_scrollbar->pack({{"-side", "right"}, {"-fill", "y"}});
  checkbox_canvases[tree->path()];
  bind_box_tag(*tree);
}

// The builder goal editor below the builder table: building, target and switch.
void ConstructionPanel::build_goal_editor() {
  const Widget editor = Widget::create(*builder_frame, "ttk::frame", {{"-style", "Panel.TFrame"}});
  editor.pack({{"-fill", "x"}, {"-pady", TclObj::list({10, 4})}});
  std::vector<TclObj> labels;
  // The combobox shows the labels only, in the order of choices_. read_building_choices must have
  // filled that list before this runs.
  for (const auto& [label, _] : choices_)
    labels.emplace_back(label);
  building_combo = Widget::create(editor, "ttk::combobox",
                                  {{"-textvariable", *building_var},
                                   {"-width", 44},
                                   {"-values", TclObj::list(labels)},
                                   {"-state", "readonly"}});
  building_combo->grid(
      {{"-row", 0}, {"-column", 0}, {"-columnspan", 3}, {"-sticky", "ew"}, {"-pady", 4}});
  Widget::create(editor, "ttk::label", {{"-text", "Target"}, {"-style", "Sub.TLabel"}})
      .grid({{"-row", 1}, {"-column", 0}, {"-sticky", "w"}});
  // The bounds 1 to 100 hold for the arrows.
  target_spinbox =
      Widget::create(editor, "ttk::spinbox",
                     {{"-textvariable", *target_var}, {"-from", 1}, {"-to", 100}, {"-width", 7}});
  target_spinbox->grid({{"-row", 1}, {"-column", 1}, {"-padx", 6}, {"-sticky", "w"}});
  enabled_check = Widget::create(editor, "ttk::checkbutton",
                                 {{"-text", "Enabled"}, {"-variable", *enabled_var}});
  enabled_check->grid({{"-row", 1}, {"-column", 2}});
  widgets().push_back(*building_combo);
  widgets().push_back(*target_spinbox);
  widgets().push_back(*enabled_check);
}

void ConstructionPanel::build_goal_buttons() {
  const Widget buttons = Widget::create(*builder_frame, "ttk::frame", {{"-style", "Panel.TFrame"}});
  buttons.pack({{"-fill", "x"}, {"-pady", 6}});
  const std::pair<const char*, std::function<void()>> actions[] = {
      {"Add goal", live([this] { add(); })},
      {"Save selected", live([this] { update(); })},
      {"Remove", live([this] { remove(); })},
  };
  // Runs parallel to `actions`: the button made from entry i is stored in slot i. Both arrays and
  // the loop bound must change together when a button is added.
  std::optional<Widget>* slots[] = {&add_button, &update_button, &remove_button};
  for (std::size_t i = 0; i < 3; ++i) {
    *slots[i] = Widget::create(buttons, "ttk::button",
                               {{"-text", actions[i].first}, {"-command", actions[i].second}});
    (*slots[i])->pack({{"-side", "left"}, {"-padx", TclObj::list({0, 6})}});
    widgets().push_back(**slots[i]);
  }
}

// The wheel over a table or its scrollbar scrolls that table only, not the page.
void ConstructionPanel::bind_table_wheels() {
  const std::pair<Widget, Widget> wheel_targets[] = {{*adaptive_tree, *adaptive_tree},
                                                     {*adaptive_scrollbar, *adaptive_tree},
                                                     {*tree, *tree},
                                                     {*builder_scrollbar, *tree}};
  for (const auto& [widget, table] : wheel_targets) {
    // The handle is copied into the callback, because the array it comes from ends with this
    // method.
    widget.bind_wheel([table = table](const TkEvent& event) { return scroll_table(event, table); });
  }
}

// Undoes a build that stopped anywhere, so every member may still be unset. It must not raise, as
// it runs while another exception is on its way to the caller.
void ConstructionPanel::roll_back() noexcept {
  alive_.reset();
  try {
    if (panel && panel->exists()) {
      // The path is needed for both lookups, so the entries are erased before the panel is
      // destroyed.
      window._panel_rows.erase(panel->path());
      window._panel_headers.erase(panel->path());
      panel->destroy();
    }
  } catch (const std::exception&) {
    // Tk is going away with the window; nothing left to undo there.
  }
  std::vector<Widget>& list = widgets();
  // Only controls appended by this build are dropped. A list that held 3 before and holds 12 after
  // all nine controls were added is cut back to its first 3.
  if (list.size() > registered_->plan_list_size)
    list.erase(list.begin() + static_cast<std::ptrdiff_t>(registered_->plan_list_size), list.end());
  // A list that exists only because widgets() created it is removed, so the host ends up without
  // the key, as before.
  if (!registered_->plan_list_existed && list.empty()) window.field_widgets.erase(kPlanField);
  // Restoring by assignment also replaces variables and widgets that the new setting rows had
  // registered under the same names.
  for (const auto& [name, field] : registered_->fields) {
    if (field.var) {
      window.vars[name] = *field.var;
    } else {
      window.vars.erase(name);
    }
    if (field.field_var) {
      window.field_vars[name] = *field.field_var;
    } else {
      window.field_vars.erase(name);
    }
    if (field.widgets) {
      window.field_widgets[name] = *field.widgets;
    } else {
      window.field_widgets.erase(name);
    }
  }
}

// --- Plan state -----------------------------------------------------------------

void ConstructionPanel::load(const Json& plan) {
  // Everything that can fail comes before the first field changes.
  Json next = validate_plan(plan);
  // The castles' own plans are normalised against the same defaults as the plan itself. An entry
  // that is not an object, such as "global", is left alone.
  const Json defaults = default_plan().at("adaptive");
  normalise(next, defaults);
  if (next.contains("castles") && next["castles"].is_object()) {
    for (auto& [label, entry] : next["castles"].items()) {
      if (entry.is_object()) normalise(entry, defaults);
    }
  } else {
    next["castles"] = Json::object();
  }
  // Without a store the plan being loaded serves as its own global base. The copy has to be taken
  // before `next` is moved into plan_ below.
  Json base = window.store ? window.store->global_settings().construction_plan() : next;
  normalise(base, defaults);

  // While this is set, changed() records nothing and marks nothing dirty. The small guard lowers
  // it on every way out, also when the redraw raises.
  loading = true;
  struct Lowered {
    bool& flag;
    ~Lowered() { flag = false; }
  } lowered{loading};
  plan_ = std::move(next);
  castle_updates_.clear();
  // Clearing keeps a JSON value's type, so a null value would stay null; the updates have to be an
  // object even when empty.
  if (!castle_updates_.is_object()) castle_updates_ = Json::object();
  global_base = std::move(base);
  // The scope names a castle of the former profile's accounts, so it is dropped when the profile
  // changes. A reload of the same profile keeps it.
  if (profile_index != window.profile_index) {
    profile_index = window.profile_index;
    scope.clear();
  }
  // The scope is settled before the redraw: rebuild_profiles may reset it, and refresh shows
  // whatever it then stands for.
  rebuild_profiles();
  refresh();
}

// Without a profile index the panel shows the global settings themselves, so the loaded plan is
// the global one. With an index it is the base taken during load.
Json& ConstructionPanel::global_plan() {
  return profile_index ? global_base : plan_;
}

// No value for all castles or for a castle without an entry. The pointer leads into plan_, so it
// must not be kept across a change of the castles.
Json* ConstructionPanel::castle_entry() {
  if (scope.empty()) return nullptr;
  Json& castles = plan_["castles"];
  if (!castles.is_object()) return nullptr;
  const auto found = castles.find(scope);
  return found == castles.end() ? nullptr : &*found;
}

// Resolves the plan in force for the scope. A castle's own object wins, then "global" leads to the
// global plan. Everything else, all castles included, follows the profile: its own plan when the
// module's custom switch is on, else the global one. A castle without an entry in a profile with
// the switch off thus shows the global plan.
Json& ConstructionPanel::current() {
  if (Json* entry = castle_entry()) {
    if (entry->is_object()) return *entry;
    if (entry->is_string() && entry->get<std::string>() == "global") return global_plan();
  }
  if (profile_index) {
    const auto custom = window.module_custom_vars.find("construction");
    const bool on = custom != window.module_custom_vars.end() && custom->second->get().to_bool();
    if (!on) return global_plan();
  }
  return plan_;
}

// Gives the plan that an edit may write to. A castle that only inherits first gets its own copy of
// what it shows, so the edit does not reach the other castles. For all castles it returns
// current() unchanged, so callers check editable() first to keep a profile from writing to the
// global base.
Json& ConstructionPanel::edit_plan() {
  if (!scope.empty()) {
    const Json* entry = castle_entry();
    if (entry == nullptr || !entry->is_object()) {
      Json own = Json::object();
      for (const auto& [key, value] : current().items()) {
        // A castle's plan must not carry the table of castles. The copy is finished before it is
        // stored, because current() refers into the very plan that the assignment changes.
        if (key != "castles") own[key] = value;
      }
      plan_["castles"][scope] = std::move(own);
    }
  }
  return current();
}

// Lists the scopes on offer and returns true when the chosen one had to be reset. The first choice
// stands for all castles and has an empty target; castles are added for a profile only.
bool ConstructionPanel::rebuild_profiles() {
  std::vector<std::pair<std::string, std::string>> next{{"All castles", ""}};
  if (profile_index) {
    Json accounts = Json::array();
    // Account files that cannot be read leave just the first choice, so the panel stays usable.
    try {
      if (window.controller)
        accounts = load_accounts(window.controller->accounts_path(), *profile_index);
    } catch (const AccountDataError&) {
      accounts = Json::array();
    } catch (const OSError&) {
      accounts = Json::array();
    }
    for (const Json& account : accounts) {
      const std::string email = account.value("email", "");
      for (const Json& castle : account.value("castles", Json::array())) {
        if (!castle.is_string()) continue;
        const std::string nickname = castle.get<std::string>();
        std::string shown = nickname;
        shown.append(" / ").append(email);
        // The label is for display; the target is the key under which the castle's plan is stored.
        next.emplace_back(std::move(shown), castle_target_label(email, nickname));
      }
    }
  }
  // An empty scope matches the first choice, so only a castle that has disappeared from the
  // accounts counts as a reset.
  const bool known = std::any_of(next.begin(), next.end(),
                                 [this](const auto& choice) { return choice.second == scope; });
  const bool reset = !known;
  if (reset) scope.clear();
  profiles = std::move(next);
  std::vector<TclObj> labels;
  std::size_t longest = 0;
  for (const auto& [label, value] : profiles) {
    labels.emplace_back(label);
    longest = std::max(longest, code_point_length(label));
  }
  scope_combo->configure(
      {{"-values", TclObj::list(labels)},
       {"-width", std::max<long long>(kMinimumScopeWidth, static_cast<long long>(longest) + 2)}});
  for (const auto& [label, value] : profiles) {
    if (value == scope) {
      scope_var->set(TclObj(label));
      break;
    }
  }
  return reset;
}

void ConstructionPanel::refresh_profiles() {
  // A scope reset shows at once: the tables must not keep showing the former
  // castle while an edit would already go to the all-castles plan.
  if (rebuild_profiles()) refresh();
}

// Turns the chosen label back into its target. The first match is taken, and a label that matches
// nothing leaves the scope on all castles.
void ConstructionPanel::change_scope() {
  const std::string label = scope_var->text();
  scope.clear();
  for (const auto& [choice, value] : profiles) {
    if (choice == label) {
      scope = value;
      break;
    }
  }
  refresh();
}

void ConstructionPanel::inherit_castle(const std::optional<std::string>& source) {
  if (scope.empty()) return;
  Json& castles = plan_["castles"];
  if (!castles.is_object()) castles = Json::object();
  if (!source) {
    castles.erase(scope);
    // Null stands for a removed entry, as distinct from a castle that is absent from the updates
    // because it was not touched.
    castle_updates_[scope] = nullptr;
  } else {
    castles[scope] = *source;
    castle_updates_[scope] = *source;
  }
  changed();
}

void ConstructionPanel::mode_changed() {
  if (!editable()) return;
  const std::string mode = mode_var->text();
  // For a castle that inherits its plan this first makes an own copy, so choosing a mode turns it
  // into a custom castle plan.
  edit_plan()["mode"] = mode;
  changed();
}

void ConstructionPanel::reserve_changed() {
  if (!editable()) return;
  const bool reserve = reserve_var->get().to_bool();
  edit_plan()["reserve_rss"] = reserve;
  changed();
}

// The common end of an edit: records it, then redraws. A castle's change is kept entry by entry in
// castle_updates_ and marks the profile without naming a field, while a change for all castles
// names the plan field. During a load only the redraw takes place.
void ConstructionPanel::changed() {
  if (!loading) {
    if (!scope.empty()) {
      const Json* entry = castle_entry();
      castle_updates_[scope] = entry ? *entry : Json(nullptr);
      if (window.hooks._mark_profile_dirty) window.hooks._mark_profile_dirty(window, std::nullopt);
    } else if (window.hooks._mark_profile_dirty) {
      window.hooks._mark_profile_dirty(window, std::string(kPlanField));
    }
  }
  refresh();
}

// A castle can be edited at any time, because an edit gives it its own plan. For all castles a
// profile needs its custom switch on; the global settings have no such switch.
bool ConstructionPanel::editable() {
  if (!scope.empty() || !profile_index) return true;
  const auto custom = window.module_custom_vars.find("construction");
  return custom != window.module_custom_vars.end() && custom->second->get().to_bool();
}

// Moves a renamed castle's plan and its pending update to the new label. Labels are compared by
// name identity, so an entry stored under another spelling of the old name moves too.
void ConstructionPanel::rename_target(const std::string& old_label, const std::string& new_label) {
  const std::string key = name_identity(old_label);
  for (Json* table : {&plan_["castles"], &castle_updates_}) {
    if (!table->is_object()) continue;
    // The keys are collected first, since erasing and inserting during the walk would invalidate
    // it.
    std::vector<std::string> labels;
    for (const auto& [label, _] : table->items())
      labels.push_back(label);
    for (const std::string& label : labels) {
      if (label == new_label || name_identity(label) != key) continue;
      Json value = std::move((*table)[label]);
      table->erase(label);
      (*table)[new_label] = std::move(value);
    }
  }
  // The scope follows the rename before the list is rebuilt; left on the old label, it would no
  // longer be found and would fall back to all castles.
  if (!scope.empty() && name_identity(scope) == key) scope = new_label;
  rebuild_profiles();
  refresh();
}

// --- Redraw ---------------------------------------------------------------------

void ConstructionPanel::refresh() {
  // A drag or an open cell editor refers to rows that the redraw replaces, so both end before
  // anything else.
  _cancel_goal_drag();
  if (_cancel_cell) _cancel_cell();
  const bool can_edit = editable();
  for (const Widget& control : widgets()) {
    std::string state = "disabled";
    // An enabled combobox becomes readonly, since the normal state would let the user type a
    // building that does not exist.
    if (can_edit) state = control.winfo("class").str() == "TCombobox" ? "readonly" : "normal";
    // Only the panel sets these states (the field rule calls refresh for them):
    // an unchanged state is not set again, which would redraw the control.
    std::string& applied = applied_states_[control.path()];
    if (applied == state) continue;
    control.configure({{"-state", state}});
    applied = state;
  }
  std::string source;
  if (!scope.empty()) {
    // An empty manager name means that the buttons are not on display, so they are packed only
    // once.
    if (castle_controls->winfo("manager").str().empty()) castle_controls->pack({{"-side", "left"}});
    const Json* entry = castle_entry();
    if (entry == nullptr) {
      source = "Inherited plan";
    } else if (entry->is_object()) {
      source = "Custom castle plan";
    } else {
      source = "Global plan";
    }
  } else {
    window.app.call({"pack", "forget", castle_controls->path()});
  }
  if (plan_source->cget("-text").str() != source) plan_source->configure({{"-text", source}});

  const Json& resolved = current();
  const std::string mode = resolved.value("mode", "adaptive");
  // Setting the variables does not run the buttons' commands, so showing a plan is not taken for
  // an edit of it.
  mode_var->set(TclObj(mode));
  reserve_var->set(TclObj::boolean(json_truth(resolved.value("reserve_rss", Json(false)))));
  const bool adaptive = mode == "adaptive";
  if (shown_mode_ != (adaptive ? "adaptive" : "builder")) {
    // The sizes are fixed before the swap, so the cell does not collapse or grow while one frame
    // replaces the other. A redraw in the same mode skips all of this.
    keep_mode_area_sizes();
    const Widget& shown = adaptive ? *adaptive_frame : *builder_frame;
    const Widget& hidden = adaptive ? *builder_frame : *adaptive_frame;
    window.app.call({"grid", "remove", hidden.path()});
    if (adaptive) {
      reserve_button->pack({{"-fill", "both"}, {"-expand", 1}});
    } else {
      window.app.call({"pack", "forget", reserve_button->path()});
    }
    shown.grid({{"-row", 0}, {"-column", 0}, {"-sticky", "new"}});
    shown_mode_ = adaptive ? "adaptive" : "builder";
  }
  if (adaptive) {
    refresh_adaptive();
  } else {
    refresh_builder(resolved);
  }
}

void ConstructionPanel::keep_mode_area_sizes() {
  // The areas keep the size of their larger content, so that a mode switch only
  // swaps what they show: a change of their size would lay out the whole settings
  // page again, which costs several times the table fill.
  long long width = 0;
  long long height = 0;
  // The hidden frame is measured too, as Tk knows its requested size without showing it. Frames
  // asking for 500 by 400 and 460 by 430 give a cell of 500 by 430.
  for (const Widget* frame : {&*adaptive_frame, &*builder_frame}) {
    width = std::max(width, static_cast<long long>(frame->winfo("reqwidth").to_int()));
    height = std::max(height, static_cast<long long>(frame->winfo("reqheight").to_int()));
  }
  // The last size applied is remembered, because setting even an equal one again could start a new
  // layout.
  if (table_area_size_ != std::pair(width, height)) {
    window.app.call({"grid", "columnconfigure", table_area->path(), 0, "-minsize", width});
    window.app.call({"grid", "rowconfigure", table_area->path(), 0, "-minsize", height});
    table_area_size_ = {width, height};
  }
  const std::pair<long long, long long> button{reserve_button->winfo("reqwidth").to_int(),
                                               reserve_button->winfo("reqheight").to_int()};
  if (reserve_slot_size_ != button) {
    reserve_slot->configure({{"-width", button.first}, {"-height", button.second}});
    reserve_slot_size_ = button;
  }
}

Flow ConstructionPanel::scroll_table(const TkEvent& event, const Widget& table) {
  return _research_canvas_wheel(event, table);
}

// Takes away a ghost that is still on the screen, since it hangs on the root window and not on the
// panel.
void ConstructionPanel::close() {
  _cancel_goal_drag();
}

void ConstructionPanel::show_error(const std::string& message) {
  window.dialogs.show_message(window.root, MessageIcon::error, "Construction", message);
}

std::shared_ptr<ConstructionPlanView> make_construction_panel(Vezer31Window& window,
                                                              const Widget& parent) {
  return std::make_shared<ConstructionPanel>(window, parent);
}

}  // namespace zuv
