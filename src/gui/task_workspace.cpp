/*
 * Builds the task page: a sidebar of clickable rows on the left and, on the right, one scrolling
 * canvas whose content frame holds every task view, of which _show_task packs one at a time. Views
 * are built before rows, because their builders register the enable fields that the row switches
 * read. Most panel contents come from the neighbours' callbacks; where a task's callback is
 * absent, its enable field is still registered from the saved settings. Maps in the window, keyed
 * by view or row id, tie the parts together, and install_task_workspace connects the page to the
 * main window's hooks.
 */
#include "gui/task_workspace.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <utility>

#include "core/errors.hpp"
#include "core/json.hpp"
#include "gui/gui_theme.hpp"
#include "gui/main_window.hpp"
#include "gui/profile_editor.hpp"
#include "gui/settings_canvas.hpp"
#include "gui/tk_font.hpp"
#include "gui/tree_row_drag.hpp"
#include "settings/settings_tables.hpp"
#include "settings/task_ids.hpp"

namespace zuv {

namespace {

using gui_theme::PANEL_BG;
using gui_theme::ROW_DARK;
using gui_theme::ROW_LIGHT;
using gui_theme::TEXT_MAIN;
using gui_theme::TEXT_MUTED;

// The task views in the order they are built.
constexpr std::array<std::string_view, 18> kViewIds = {
    "recruit",
    "collect",
    "hunt",
    ATTACK_TASK_ID,
    HEAL_TASK_ID,
    RESEARCH_TASK_ID,
    LORD_SKILLS_TASK_ID,
    CHANGE_LORD_NAME_TASK_ID,
    ACTIVE_SKILLS_TASK_ID,
    CONSTRUCTION_TASK_ID,
    "gather",
    ALLIANCE_GATHER_TASK_ID,
    ALLIANCE_TASK_ID,
    STAR_RUINS_TASK_ID,
    DAILY_FLOWERS_TASK_ID,
    MAIL_TASK_ID,
    SHIELD_TASK_ID,
    "order",
};

// The navigation rows, top to bottom.
constexpr std::array<std::string_view, 18> kNavIds = {
    "recruit",
    "collect",
    "hunt",
    ATTACK_TASK_ID,
    HEAL_TASK_ID,
    RESEARCH_TASK_ID,
    LORD_SKILLS_TASK_ID,
    CHANGE_LORD_NAME_TASK_ID,
    ACTIVE_SKILLS_TASK_ID,
    CONSTRUCTION_TASK_ID,
    "gather",
    ALLIANCE_GATHER_TASK_ID,
    ALLIANCE_TASK_ID,
    STAR_RUINS_TASK_ID,
    "daily_activities",
    MAIL_TASK_ID,
    SHIELD_TASK_ID,
    "order",
};

constexpr int kSidebarWidth = 410;
// Eighteen rows of 52 pixels with a gap of 2 below each come to 972 pixels, which is why the
// sidebar has to scroll in a lower window.
constexpr int kNavRowHeight = 52;

}  // namespace

// Maps a view id to the id of the settings module behind it; an id outside the two cases is
// already the module's own, so "hunt" stays "hunt". The result may point into the argument's
// storage, so a caller must copy it before that string goes away.
std::string_view task_view_module(std::string_view view_id) {
  if (view_id == DAILY_FLOWERS_TASK_ID) return "daily_activities";
  if (view_id == "order") return "action_order";
  return view_id;
}

TaskWorkspace::TaskWorkspace(Vezer31Window& host, TaskWorkspaceNeighbours services)
    : window(host), neighbours(std::move(services)) {}

TaskWorkspace::~TaskWorkspace() = default;

// Needs the canvas that build_details creates; the wheel is bound to this only after that step.
Flow TaskWorkspace::_scroll_settings(const TkEvent& event) {
  return _scroll_canvas(*settings_canvas_, event);
}

// The sidebar goes first because pack hands out space in call order: it takes its fixed width on
// the left and the details expand into the rest. _show_task comes last, since it needs both the
// views and the rows to exist.
void TaskWorkspace::_build_task_workspace(const Widget& parent) {
  const Widget workspace = Widget::create(parent, "ttk::frame");
  workspace.pack({{"-fill", "both"}, {"-expand", 1}, {"-pady", TclObj::list({0, 2})}});
  build_sidebar(workspace);
  build_details(workspace);
  build_task_views();
  build_nav_rows();

  // The wheel, over every widget that exists now.
  const Widget nav_canvas = *sidebar_canvas;
  // Bound this late so that the panels' controls and the row labels are included. The handler
  // holds its own copy of the widget handle and does not go through the optional member.
  _bind_mousewheel(
      nav_canvas, [nav_canvas](const TkEvent& event) { return _scroll_canvas(nav_canvas, event); });
  _bind_mousewheel(*content, [this](const TkEvent& event) { return _scroll_settings(event); });

  // The first view.
  _show_task(window.current_task_id);
}

// The navigation sidebar, a fixed-width scrolling list.
void TaskWorkspace::build_sidebar(const Widget& workspace) {
  TkApp& app = window.app;
  const Widget sidebar_frame = Widget::create(
      workspace, "frame",
      {{"-background", ROW_DARK}, {"-width", kSidebarWidth}, {"-highlightthickness", 0}});
  sidebar_frame.pack({{"-side", "left"}, {"-fill", "y"}, {"-padx", TclObj::list({0, 2})}});
  // Without this the frame would shrink or grow to fit its children and the width given above
  // would have no effect.
  app.call({"pack", "propagate", sidebar_frame.path(), 0});
  sidebar_scrollbar = Widget::create(sidebar_frame, "ttk::scrollbar", {{"-orient", "vertical"}});
  const Widget side_bar = *sidebar_scrollbar;
  sidebar_canvas =
      Widget::create(sidebar_frame, "canvas",
                     {{"-background", ROW_DARK}, {"-highlightthickness", 0}, {"-borderwidth", 0}});
  // Tk appends the first and last visible fractions to this command, for example 0.0 and 0.5 when
  // the upper half is in view. A call with fewer than two arguments is ignored.
  sidebar_canvas->configure(
      {{"-yscrollcommand", sidebar_canvas->command([side_bar](const CommandArgs& args) {
          if (args.size() >= 2) _sync_vertical_scrollbar(side_bar, args[0], args[1]);
        })}});
  sidebar_canvas->pack({{"-side", "left"}, {"-fill", "both"}, {"-expand", 1}});
  // A plain Tcl command prefix: Tk appends the scroll arguments and calls the canvas directly,
  // without passing through C++.
  side_bar.configure({{"-command", TclObj::list({sidebar_canvas->path(), "yview"})}});
  sidebar = Widget::create(*sidebar_canvas, "frame", {{"-background", ROW_DARK}});
  // The id of the canvas item that embeds the frame. The resize handler below needs it, because
  // the embedded frame is addressed through its item and not by its widget path.
  sidebar_window =
      sidebar_canvas->call("create", {"window", 0, 0, "-window", sidebar->path(), "-anchor", "nw"})
          .str();
  const Widget nav_canvas = *sidebar_canvas;
  // A canvas does not follow the size of what it embeds, so the scroll region is recomputed
  // whenever the inner frame changes size, as it does while rows are added.
  sidebar->bind("<Configure>",
                [nav_canvas](const TkEvent&) { _update_canvas_scrollregion(nav_canvas); });
  // The opposite direction: when the canvas itself is resized, the embedded item is adjusted to
  // it. The handler refers to the window's TkApp, which must therefore outlive this binding, while
  // the item id is copied.
  nav_canvas.bind("<Configure>", [&app, item = sidebar_window](const TkEvent& event) {
    _resize_canvas_content(app, event, item);
  });
}

// The details area, a scrolling page that shows one task view.
void TaskWorkspace::build_details(const Widget& workspace) {
  TkApp& app = window.app;
  const Widget details = Widget::create(
      workspace, "ttk::frame", {{"-style", "Panel.TFrame"}, {"-padding", 0}, {"-cursor", "arrow"}});
  // Packed after the sidebar with expand set, so widening the window widens this area and leaves
  // the sidebar as it is.
  details.pack({{"-side", "left"}, {"-fill", "both"}, {"-expand", 1}});
  const Widget view =
      Widget::create(details, "ttk::frame", {{"-style", "Panel.TFrame"}, {"-cursor", "arrow"}});
  view.pack({{"-fill", "both"}, {"-expand", 1}});
  scrollbar = Widget::create(view, "ttk::scrollbar", {{"-orient", "vertical"}});
  const Widget details_bar = *scrollbar;
  // One canvas serves all the views, so its scroll offset would carry over from one task to the
  // next; _show_task moves it back to the top for that reason.
  settings_canvas_ = Widget::create(view, "canvas",
                                    {{"-background", PANEL_BG},
                                     {"-highlightthickness", 0},
                                     {"-borderwidth", 0},
                                     {"-cursor", "arrow"}});
  settings_canvas_->configure(
      {{"-yscrollcommand", settings_canvas_->command([details_bar](const CommandArgs& args) {
          if (args.size() >= 2) _sync_vertical_scrollbar(details_bar, args[0], args[1]);
        })}});
  settings_canvas_->pack({{"-side", "left"}, {"-fill", "both"}, {"-expand", 1}});
  details_bar.configure({{"-command", TclObj::list({settings_canvas_->path(), "yview"})}});
  content = Widget::create(*settings_canvas_, "ttk::frame",
                           {{"-style", "Panel.TFrame"}, {"-cursor", "arrow"}});
  settings_window =
      settings_canvas_
          ->call("create", {"window", 0, 0, "-window", content->path(), "-anchor", "nw"})
          .str();
  const Widget page_canvas = *settings_canvas_;
  // Packing another view changes the height this frame asks for, so switching tasks also passes
  // through here and the scroll region fits the new view.
  content->bind("<Configure>",
                [page_canvas](const TkEvent&) { _update_canvas_scrollregion(page_canvas); });
  page_canvas.bind("<Configure>", [&app, item = settings_window](const TkEvent& event) {
    _resize_canvas_content(app, event, item);
  });
}

// Every task view, headed by its module's Custom switch.
void TaskWorkspace::build_task_views() {
  // Creates the view frames without packing them; they stay invisible until _show_task picks one.
  // The builders append to their frame, so the order of calls in a branch is the order of panels
  // on the page.
  const Settings& saved = window.saved;
  for (const std::string_view id : kViewIds) {
    const std::string view_id(id);
    const Widget frame = Widget::create(*content, "ttk::frame", {{"-style", "Panel.TFrame"}});
    window.task_views.insert_or_assign(view_id, frame);
    // The switch belongs to the module and not to the view: the "order" view gets the one of
    // "action_order". Being created before the panels, it stands at the top.
    _add_module_custom_toggle(std::string(task_view_module(view_id)), frame);
    if (view_id == "recruit") {
      _build_recruit(frame);
    } else if (view_id == "collect") {
      _build_collect(frame);
    } else if (view_id == "hunt") {
      // Two panels share this view, and only the first has an enable field to fall back on.
      _build_hunt(frame);
      _build_march_settings(frame);
    } else if (view_id == ATTACK_TASK_ID) {
      // Registered without a control in the panel: the navigation row's switch is what edits this
      // field.
      _register_task_enabled("attack_enabled", saved.attack_enabled());
      const Widget panel = _panel(frame, "Attack");
      _entry(panel, "attack_x", "Coordinate X", saved.attack_x());
      _entry(panel, "attack_y", "Coordinate Y", saved.attack_y());
      _bool(panel, "attack_equalize", "Equalize", saved.attack_equalize());
      _entry(panel, "attack_marches", "Marches", saved.attack_marches());
      _entry(panel, "attack_count", "Attack count", saved.attack_count());
    } else if (view_id == HEAL_TASK_ID) {
      _build_heal(frame);
    } else if (view_id == RESEARCH_TASK_ID) {
      _build_research(frame);
    } else if (view_id == LORD_SKILLS_TASK_ID) {
      // Without a builder the view holds only its Custom switch, yet the field must exist, since
      // the navigation row looks it up with at().
      if (neighbours._build_lord_skills) {
        neighbours._build_lord_skills(window, frame);
      } else {
        register_saved_enable(SettingField::lord_skills_enabled);
      }
    } else if (view_id == CHANGE_LORD_NAME_TASK_ID) {
      // Registered unconditionally, because this panel is built here and only its table of entries
      // comes from a neighbour. Without that neighbour the panel shows just the gem switch.
      _register_task_enabled("change_lord_name_enabled", saved.change_lord_name_enabled());
      const Widget panel = _panel(frame, "Change Lord Name");
      _bool(panel, "change_lord_name_use_gems", "Use Gems (200)",
            saved.change_lord_name_use_gems());
      // The editor is kept here in any case. It is shared with the profile editor only when it
      // also implements ChangeLordNameView; otherwise the cast gives null and the profile editor
      // is not told of it.
      if (neighbours.make_change_lord_name_editor) {
        change_lord_name_editor = neighbours.make_change_lord_name_editor(
            window, panel, saved.change_lord_name_entries());
        // The profile loader fills the same table.
        if (auto table = std::dynamic_pointer_cast<ChangeLordNameView>(change_lord_name_editor))
          ProfileEditor::of(window).set_change_lord_name_editor(std::move(table));
      }
    } else if (view_id == ACTIVE_SKILLS_TASK_ID) {
      _build_active_skills(frame);
    } else if (view_id == CONSTRUCTION_TASK_ID) {
      _build_construction(frame);
    } else if (view_id == "gather") {
      _build_gather(frame);
      _build_resources(frame);
    } else if (view_id == ALLIANCE_GATHER_TASK_ID) {
      _build_alliance_gather(frame);
    } else if (view_id == ALLIANCE_TASK_ID) {
      if (neighbours._build_alliance) {
        neighbours._build_alliance(window, frame);
      } else {
        register_saved_enable(SettingField::alliance_enabled);
      }
    } else if (view_id == STAR_RUINS_TASK_ID) {
      _build_star_ruins(frame);
    } else if (view_id == DAILY_FLOWERS_TASK_ID) {
      _build_daily_activities(frame);
    } else if (view_id == MAIL_TASK_ID) {
      _build_mail(frame);
    } else if (view_id == SHIELD_TASK_ID) {
      if (neighbours._build_city_shield) {
        neighbours._build_city_shield(window, frame);
      } else {
        register_saved_enable(SettingField::city_shield_enabled);
      }
    } else if (view_id == "order") {
      _build_task_order(frame);
    } else {
      // Reached when an id is added to kViewIds without a branch above; the build then ends with
      // this error instead of showing an empty page.
      throw ValueError("No settings view is registered for task " + view_id);
    }
  }
}

// The navigation rows, once every enable field is registered.
void TaskWorkspace::build_nav_rows() {
  // Each row gets a canvas on the left, holding a switch or the order icon, and a label filling
  // the rest. Clicking the label shows the task, while clicking a switch flips it without changing
  // the view.
  TkApp& app = window.app;
  for (std::size_t position = 0; position < kNavIds.size(); ++position) {
    const std::string id(kNavIds[position]);
    // Stripes go by position: row 0 is dark, row 1 light, row 2 dark again.
    const std::string background(position % 2 == 0 ? ROW_DARK : ROW_LIGHT);
    const Widget row = Widget::create(
        *sidebar, "frame",
        {{"-background", background}, {"-height", kNavRowHeight}, {"-highlightthickness", 0}});
    row.pack({{"-fill", "x"}, {"-pady", TclObj::list({0, 2})}});
    // Keeps the row at its fixed height; otherwise it would take the height of its tallest child.
    app.call({"pack", "propagate", row.path(), 0});
    const bool has_switch = TASK_ENABLE_FIELDS.find(id).has_value();
    if (id == "order") {
      // As wide as the switch canvases, so this row's label starts at the same x as the others.
      const Widget spacer = Widget::create(row, "canvas",
                                           {{"-width", 138},
                                            {"-height", 50},
                                            {"-background", background},
                                            {"-highlightthickness", 0},
                                            {"-borderwidth", 0}});
      spacer.pack({{"-side", "left"}});
      for (const int y : {18, 25, 32})
        spacer.call("create", {"line", 20, y, 32, y, "-width", 2, "-fill", TEXT_MUTED});
    } else if (has_switch) {
      const Widget toggle = Widget::create(row, "canvas",
                                           {{"-width", 138},
                                            {"-height", 50},
                                            {"-background", background},
                                            {"-highlightthickness", 0},
                                            {"-borderwidth", 0},
                                            {"-cursor", "hand2"}});
      toggle.pack({{"-side", "left"}});
      // Passes on the Flow::stop that _toggle_task_nav returns, so the click ends with the flip.
      toggle.bind("<Button-1>", [this, id](const TkEvent&) { return _toggle_task_nav(id); });
      window.task_nav_toggles.insert_or_assign(id, toggle);
    } else {
      // A row must either be "order" or have an entry in TASK_ENABLE_FIELDS; a new id in kNavIds
      // with neither ends the build here.
      throw ValueError("No navigation label is registered for task " + id);
    }
    const std::string text = id == "order" ? "Action order" : std::string(TASK_SHORT_LABELS.at(id));
    const Widget button = Widget::create(row, "label",
                                         {{"-text", text},
                                          {"-anchor", "w"},
                                          {"-background", background},
                                          {"-foreground", TEXT_MAIN},
                                          {"-font", font_description("Segoe UI", 11)},
                                          {"-cursor", "hand2"},
                                          {"-padx", 8}});
    button.pack({{"-side", "left"}, {"-fill", "both"}, {"-expand", 1}});
    button.bind("<Button-1>", [this, id](const TkEvent&) { _show_task(id); });
    window.task_nav_rows.insert_or_assign(id, row);
    // The stripe colour is remembered because selecting a row paints over it, and _show_task
    // restores it from here. It has to be stored before the first switch drawing below, which
    // reads it for a row that is not selected.
    window.task_nav_base_colors[id] = background;
    window.task_nav_buttons.insert_or_assign(id, button);
    if (has_switch) {
      _draw_task_nav_toggle(id);
    } else {
      // Only the "order" row gets here. Its icon canvas has no handler yet, so it is found by
      // widget class and made to open the view as the label does.
      for (const TclObj& child : row.winfo("children").elements()) {
        const Widget widget(app, child.str());
        if (widget.winfo("class").str() == "Canvas")
          widget.bind("<Button-1>", [this](const TkEvent&) { _show_task("order"); });
      }
    }
  }
}

// Stands in for a builder that is not installed: the field gets its saved value and no control,
// which is enough for the row's switch to read and flip it.
void TaskWorkspace::register_saved_enable(SettingField field) {
  _register_task_enabled(std::string(setting_name(field)), window.saved.get(field));
}

// --- Builder hooks: each hands the view frame, the window and its getters to the
// panel builder of the same name.

namespace {

// Builders receive these functions and not the values themselves, so a table or colour is fetched
// at the moment a builder asks for it.
const TextTable& troop_label_table() {
  return TROOP_LABELS;
}
const TextTable& resource_label_table() {
  return RESOURCE_LABELS;
}
std::span<const std::string_view> send_flowers_tops() {
  return SEND_FLOWERS_TOPS;
}
std::span<const std::string_view> resource_sale_resources() {
  return RESOURCE_SALE_RESOURCES;
}
std::span<const std::string_view> resource_types() {
  return RESOURCE_TYPES;
}
std::string_view row_dark() {
  return ROW_DARK;
}
std::string_view row_light() {
  return ROW_LIGHT;
}

}  // namespace

// An installed builder has to register the task's enable field itself, as nothing is added after
// it. The fallback applies only when there is no builder, and with neither builder nor field the
// call does nothing.
void TaskWorkspace::build_panel(const TaskWorkspaceNeighbours::PanelBuilder& builder,
                                const Widget& parent, std::optional<SettingField> enable_field) {
  if (builder) {
    builder(window, parent);
  } else if (enable_field) {
    register_saved_enable(*enable_field);
  }
}

void TaskWorkspace::_build_collect(const Widget& parent) {
  build_panel(neighbours._build_collect, parent, SettingField::collect_enabled);
}
void TaskWorkspace::_build_hunt(const Widget& parent) {
  build_panel(neighbours._build_hunt, parent, SettingField::hunt_monsters);
}
// No fallback field: the hunt view's own field is taken care of by _build_hunt, which runs just
// before in the same view.
void TaskWorkspace::_build_march_settings(const Widget& parent) {
  build_panel(neighbours._build_march_settings, parent, std::nullopt);
}
void TaskWorkspace::_build_heal(const Widget& parent) {
  build_panel(neighbours._build_heal, parent, SettingField::heal_enabled);
}
void TaskWorkspace::_build_research(const Widget& parent) {
  build_panel(neighbours._build_research, parent, SettingField::research_enabled);
}
void TaskWorkspace::_build_active_skills(const Widget& parent) {
  build_panel(neighbours._build_active_skills, parent, SettingField::active_skills_enabled);
}
void TaskWorkspace::_build_construction(const Widget& parent) {
  build_panel(neighbours._build_construction, parent, SettingField::construction_enabled);
}
void TaskWorkspace::_build_gather(const Widget& parent) {
  build_panel(neighbours._build_gather, parent, SettingField::gather_enabled);
}
void TaskWorkspace::_build_star_ruins(const Widget& parent) {
  build_panel(neighbours._build_star_ruins, parent, SettingField::star_ruins_enabled);
}
void TaskWorkspace::_build_mail(const Widget& parent) {
  build_panel(neighbours._build_mail, parent, SettingField::mail_enabled);
}

// Calls the builder directly instead of through build_panel, because this one also takes the
// getter of the troop labels. The early return keeps the fallback from registering the field a
// second time.
void TaskWorkspace::_build_recruit(const Widget& parent) {
  if (neighbours._build_recruit)
    return neighbours._build_recruit(window, parent, troop_label_table);
  register_saved_enable(SettingField::recruit_enabled);
}

// Adds the resource rows under the gather panel. Without a builder nothing is registered, since
// gather_enabled is already covered by _build_gather.
void TaskWorkspace::_build_resources(const Widget& parent) {
  if (neighbours._build_resources)
    neighbours._build_resources(window, parent, resource_types, row_dark, row_light,
                                resource_label_table);
}

// The two colour getters let the builder stripe its rows in the same colours as the sidebar.
void TaskWorkspace::_build_alliance_gather(const Widget& parent) {
  if (neighbours._build_alliance_gather)
    return neighbours._build_alliance_gather(window, parent, row_dark, row_light);
  register_saved_enable(SettingField::alliance_gather_enabled);
}

void TaskWorkspace::_build_daily_activities(const Widget& parent) {
  if (neighbours._build_daily_activities)
    return neighbours._build_daily_activities(window, parent, send_flowers_tops,
                                              resource_sale_resources);
  register_saved_enable(SettingField::daily_activities_enabled);
}

// Each hook works on the window it is given, so the hook table holds no workspace of its own. The
// neighbours are stored in the build hook and copied for each workspace, which leaves them intact
// for another build.
void install_task_workspace(MainWindowHooks& hooks, TaskWorkspaceNeighbours neighbours) {
  hooks._build_task_workspace = [neighbours = std::move(neighbours)](Vezer31Window& window,
                                                                     const Widget& parent) {
    // Assigned before the build starts, because panel builders reach the workspace through
    // window.workspace while they run; switch_panel, for one, dereferences it at once.
    window.workspace = std::make_shared<TaskWorkspace>(window, neighbours);
    window.workspace->_build_task_workspace(parent);
  };
  // Before the build there is nothing to sync or redraw.
  hooks._field_state = [](Vezer31Window& window, const std::string& path) {
    return window.workspace ? window.workspace->_field_state(path) : std::string("normal");
  };
  hooks._sync_field_state = [](Vezer31Window& window, const std::string& path) {
    if (window.workspace) window.workspace->_sync_field_state(path);
  };
  hooks._update_task_nav = [](Vezer31Window& window) {
    if (window.workspace) window.workspace->_update_task_nav();
  };
  // An absent selection stays absent and is passed on as such, distinct from row -1.
  hooks._refresh_task_order = [](Vezer31Window& window, std::optional<std::int64_t> selected) {
    if (!window.workspace) return;
    std::optional<int> row;
    // Clamped before narrowing to int, so a large value cannot wrap: 5000000000 becomes 1048576
    // and -7 becomes -1, while an ordinary row such as 4 passes unchanged.
    if (selected) row = static_cast<int>(std::clamp<std::int64_t>(*selected, -1, 1 << 20));
    window.workspace->_refresh_task_order(row);
  };
  hooks._sync_order_controls = [](Vezer31Window& window) {
    if (window.workspace) window.workspace->_sync_order_controls();
  };
}

}  // namespace zuv
