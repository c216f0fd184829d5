#include "gui/streams_window.hpp"

#include <algorithm>
#include <exception>
#include <optional>
#include <set>
#include <system_error>
#include <utility>

#include "core/json.hpp"
#include "gui/gui_theme.hpp"
#include "gui/stream_rows.hpp"
#include "gui/tk_variable.hpp"
#include "gui/work_settings_window.hpp"
#include "platform/process_info.hpp"
#include "settings/settings_store.hpp"
#include "workers/controller.hpp"

namespace zuv {

namespace {

TclObj values_of(const StreamChoices& choices) {
  std::vector<TclObj> texts;
  texts.reserve(choices.size());
  for (const auto& choice : choices)
    texts.emplace_back(choice.first);
  return TclObj::list(texts);
}

Widget button(const Widget& parent, const char* text, const char* style,
              std::function<void()> command) {
  return Widget::create(parent, "ttk::button",
                        {{"-text", text}, {"-style", style}, {"-command", std::move(command)}});
}

void set_state(const std::optional<Widget>& widget, bool normal) {
  if (widget) widget->configure({{"-state", normal ? "normal" : "disabled"}});
}

// Room beside the text: a cell's padding, a heading's border and padding, and the
// tree column's item indicator, each with a pixel or two to spare.
constexpr long long kCellPadding = 8;
constexpr long long kHeadingPadding = 12;
constexpr long long kTreeIndicator = 14;

}  // namespace

StreamsWindow::StreamsWindow(Vezer31Window& window, StreamsWindowNeighbours neighbours)
    : window_(window), neighbours_(std::move(neighbours)) {}

StreamsWindow::~StreamsWindow() {
  // Its widgets' closures point here.
  try {
    _close_emulator_manager();
  } catch (...) {
  }
  if (installed_) {
    try {
      window_.install_hooks([](MainWindowHooks& hooks) {
        hooks._open_emulator_manager = nullptr;
        hooks._close_emulator_manager = nullptr;
        hooks._refresh_emulators = nullptr;
        hooks._render_emulators = nullptr;
        hooks._worker_label = nullptr;
        hooks._selected_indices = nullptr;
        hooks._open_account_manager = nullptr;
      });
    } catch (...) {
    }
  }
  join_refresh();
}

void StreamsWindow::install() {
  window_.install_hooks([this](MainWindowHooks& hooks) {
    hooks._open_emulator_manager = [this](Vezer31Window&) { _open_emulator_manager(); };
    hooks._close_emulator_manager = [this](Vezer31Window&) { _close_emulator_manager(); };
    hooks._refresh_emulators = [this](Vezer31Window&) { _refresh_emulators(); };
    hooks._render_emulators = [this](Vezer31Window&) { _render_emulators(); };
    hooks._worker_label = [this](Vezer31Window&, std::int64_t index) {
      return _worker_label(index);
    };
    hooks._selected_indices = [this](Vezer31Window&) { return _selected_indices(); };
    if (neighbours_.make_account_window)
      hooks._open_account_manager = [this](Vezer31Window&) { _open_account_manager(); };
    installed_ = true;
  });
}

// --- The window ---------------------------------------------------------------------

void StreamsWindow::_open_emulator_manager() {
  if (window_.emulator_window) {
    const Widget old = *window_.emulator_window;
    try {
      if (old.exists()) {
        window_.app.call({"wm", "deiconify", old.path()});
        window_.app.call({"raise", old.path()});
        _render_emulators();
        return;
      }
    } catch (const TclError&) {
      // A window half gone is replaced below; never leave two of them.
      try {
        if (old.exists()) old.destroy();
      } catch (const TclError&) {
      }
    }
  }
  build_window();
}

void StreamsWindow::build_window() {
  TkApp& app = window_.app;
  // The toplevel is the panel itself (its padding and colour): every window fewer is
  // an input context and a round trip fewer on X.
  const Widget top = Widget::create(
      window_.root, "toplevel",
      {{"-background", std::string(gui_theme::PANEL_BG)}, {"-padx", 8}, {"-pady", 8}});
  window_.emulator_window = top;
  // Built and filled unseen, then shown once.
  app.call({"wm", "withdraw", top.path()});
  app.call({"wm", "title", top.path(), "Streams"});
  app.call({"wm", "geometry", top.path(), "1050x440"});
  app.call({"wm", "minsize", top.path(), 850, 360});

  build_title_row(top);
  build_stream_actions(top);
  const Widget tree = build_stream_tree(top);
  const Widget scrollbar =
      Widget::create(top, "ttk::scrollbar",
                     {{"-orient", "vertical"}, {"-command", TclObj::list({tree.path(), "yview"})}});
  tree.configure({{"-yscrollcommand", TclObj::list({scrollbar.path(), "set"})}});
  build_run_controls(top);

  // The scrollbar first, so that a narrow window narrows the tree, never the scrollbar.
  scrollbar.pack({{"-side", "right"}, {"-fill", "y"}});
  tree.pack({{"-side", "left"}, {"-fill", "both"}, {"-expand", true}});
  tree.bind("<<TreeviewSelect>>", [this](const TkEvent&) { _stream_selection_changed(); });

  app.call({"wm", "protocol", top.path(), "WM_DELETE_WINDOW",
            top.command([this](const CommandArgs&) { _close_emulator_manager(); })});
  try {
    _render_emulators();
  } catch (...) {
    // Shown as it was drawn, as a redraw that fails in an open window leaves it.
    app.call({"wm", "deiconify", top.path()});
    throw;
  }
  app.call({"wm", "deiconify", top.path()});
}

void StreamsWindow::build_title_row(const Widget& top) {
  const Widget title_row = Widget::create(top, "ttk::frame", {{"-style", "Panel.TFrame"}});
  title_row.pack({{"-fill", "x"}, {"-pady", TclObj::list({0, 6})}});
  Widget::create(title_row, "ttk::label", {{"-text", "Streams"}, {"-style", "PanelTitle.TLabel"}})
      .pack({{"-side", "left"}});
  const Widget refresh = button(title_row, "Refresh list", "", [this] { _refresh_emulators(); });
  window_.set_refresh_button(refresh);
  refresh.pack({{"-side", "right"}});
}

void StreamsWindow::build_stream_actions(const Widget& top) {
  const Widget actions = Widget::create(top, "ttk::frame", {{"-style", "Panel.TFrame"}});
  actions.pack({{"-fill", "x"}, {"-pady", TclObj::list({0, 6})}});
  const Widget combo =
      Widget::create(actions, "ttk::combobox",
                     {{"-width", 26}, {"-style", "Profile.TCombobox"}, {"-state", "disabled"}});
  window_.stream_binding_combo = combo;
  combo.bind("<<ComboboxSelected>>", [this](const TkEvent&) { _assign_stream_emulator(); });
  const Widget combo_label =
      Widget::create(actions, "ttk::label", {{"-text", "LDPlayer"}, {"-style", "Panel.TLabel"}});
  const auto stream_button = [&](const char* text, std::function<void()> command,
                                 const TclObj& padx) {
    Widget made = button(actions, text, "", std::move(command));
    made.pack({{"-side", "left"}, {"-padx", padx}});
    return made;
  };
  add_stream_button = stream_button(
      "Add stream", [this] { _add_stream(false); }, TclObj::list({0, 5}));
  duplicate_stream_button = stream_button(
      "Duplicate", [this] { _add_stream(true); }, 5);
  rename_stream_button = stream_button(
      "Rename", [this] { _rename_stream(); }, 5);
  delete_stream_button = stream_button(
      "Delete", [this] { _delete_stream(); }, 5);
  // The caption takes the free room and stands at its right end, beside the box, which
  // is packed last: at the minimum width the box narrows, never a button.
  combo_label.pack({{"-side", "left"}, {"-expand", true}, {"-anchor", "e"}});
  combo.pack({{"-side", "right"}, {"-padx", TclObj::list({5, 10})}});
  // Tab follows the stacking order: the box, made first, comes after the buttons
  // at its left, as they stand.
  window_.app.call({"raise", combo.path()});
}

Widget StreamsWindow::build_stream_tree(const Widget& top) {
  TkApp& app = window_.app;
  const Widget tree = Widget::create(top, "ttk::treeview",
                                     {{"-columns", TclObj::list({"name", "worker"})},
                                      {"-show", TclObj::list({"tree", "headings"})},
                                      {"-selectmode", "extended"},
                                      {"-height", 8},
                                      {"-style", "Emulator.Treeview"}});
  window_.emulator_tree = tree;
  struct Column {
    const char* id;
    const char* heading;
    long long width;
    bool stretch;
  };
  const Column columns[] = {{"#0", "Stream", kStreamColumnWidth, false},
                            {"name", "Assigned LDPlayer", kBindingColumnWidth, false},
                            {"worker", "Status", 480, true}};
  for (const Column& column : columns)
    tree.call("heading", {column.id, "-text", column.heading, "-anchor", "w"});
  for (const Column& column : columns) {
    tree.call("column", {column.id, "-width", column.width, "-stretch", TclObj(column.stretch),
                         "-anchor", "w"});
  }
  fitted_widths_ = {kStreamColumnWidth, kBindingColumnWidth};
  const auto font_of = [&app](const char* style, const char* fallback) {
    const TclObj font = app.call({"ttk::style", "lookup", style, "-font"});
    return font.str().empty() ? TclObj(fallback) : font;
  };
  // The widths measured stay known from one opening to the next, in the same font.
  const TclObj row_font = font_of("Emulator.Treeview", "TkDefaultFont");
  if (!row_font_ || row_font_->str() != row_font.str()) {
    row_font_ = row_font;
    text_widths_.clear();
  }
  const TclObj heading_font = font_of("Emulator.Treeview.Heading", "TkHeadingFont");
  const auto heading_width = [&](const Column& column) {
    return app.call({"font", "measure", heading_font, "-displayof", tree.path(), column.heading})
               .to_int() +
           kHeadingPadding;
  };
  least_widths_ = {heading_width(columns[0]), heading_width(columns[1])};
  return tree;
}

void StreamsWindow::build_run_controls(const Widget& top) {
  const Widget controls = Widget::create(top, "ttk::frame", {{"-style", "Panel.TFrame"}});
  // Packed at the bottom before the tree and its scrollbar, so that they take the
  // rest without a frame of their own.
  controls.pack({{"-side", "bottom"}, {"-fill", "x"}, {"-pady", TclObj::list({7, 0})}});
  struct RunButton {
    const char* text;
    const char* style;
    std::function<void()> command;
    TclObj padx;
  };
  const RunButton run_buttons[] = {
      {"Start selected", "Start.TButton", [this] { _start_selected(); }, TclObj::list({0, 5})},
      {"Start all", "", [this] { _start_all(); }, 5},
      {"Pause / Resume", "Pause.TButton", [this] { _pause_selected(); }, 5},
      {"Stop selected", "Stop.TButton", [this] { _stop_selected(); }, 5},
      {"Stop all", "", [this] { _stop_all(); }, 5},
  };
  for (const RunButton& run : run_buttons) {
    button(controls, run.text, run.style, run.command)
        .pack({{"-side", "left"}, {"-padx", run.padx}});
  }
}

void StreamsWindow::_close_emulator_manager() {
  const std::optional<Widget> old = window_.emulator_window;
  // Cleared before anything is destroyed: handlers that run meanwhile see it closed.
  window_.emulator_window.reset();
  window_.emulator_tree.reset();
  window_.refresh_button.reset();
  window_.stream_binding_combo.reset();
  if (!old) return;
  try {
    if (old->exists()) old->destroy();
  } catch (const TclError&) {
  }
}

void StreamsWindow::_stream_selection_changed() {
  if (window_.hooks._update_reset_label) window_.hooks._update_reset_label(window_);
  if (!window_.stream_binding_combo) return;
  bool has_table = false;
  window_.store->read_streams(
      [&](const std::optional<Json>& table) { has_table = table.has_value(); });
  selection_changed(window_.controller->stream_bindings(), has_table,
                    window_.controller->instances());
}

void StreamsWindow::selection_changed(const StreamBindings& bindings, bool has_table,
                                      const InstanceList& instances) {
  const Widget combo = *window_.stream_binding_combo;
  // A Streams window that Tk destroyed without a close counts as closed here too.
  try {
    if (!combo.exists()) return;
  } catch (const TclError&) {
    return;
  }
  MultiEmulatorController& controller = *window_.controller;
  const std::vector<std::int64_t> selected = _selected_indices();

  std::optional<std::int64_t> single;
  if (selected.size() == 1) single = selected.front();
  const bool one_selected = single && bindings.count(*single) != 0;
  const bool one_idle = one_selected && !controller.worker_snapshot(*single).active;
  const std::optional<std::int64_t> bound = one_selected ? bindings.at(*single) : std::nullopt;

  std::string shown;
  if (single) {
    window_.stream_binding_choices = stream_binding_choices(instances, bound);
    const StreamChoices& choices = window_.stream_binding_choices;
    combo.configure(
        {{"-values", values_of(choices)}, {"-state", one_selected ? "readonly" : "disabled"}});
    const auto match = std::find_if(choices.begin(), choices.end(),
                                    [&](const auto& choice) { return choice.second == bound; });
    shown = match->first;
  } else {
    // The choices serve one selected stream only: a box that no one can open keeps the
    // list it had, and a redraw of many streams builds none.
    combo.configure({{"-state", "disabled"}});
  }
  combo.call("set", {shown});

  set_state(add_stream_button, has_table);
  set_state(duplicate_stream_button, one_selected);
  set_state(rename_stream_button, one_idle);
  set_state(delete_stream_button, one_idle);
}

std::string StreamsWindow::_worker_label(std::int64_t index) {
  for (const auto& [id, label] : window_.controller->stream_labels()) {
    if (id == index) return label;
  }
  return "Stream";
}

// --- Refresh and rows -----------------------------------------------------------------

void StreamsWindow::_refresh_emulators() {
  if (!window_.begin_refresh()) return;
  try {
    set_state(window_.refresh_button, false);
  } catch (const TclError&) {
    // A Streams window destroyed behind our back: the refresh still runs, so that
    // its answer clears the guard.
  }
  join_refresh();  // the previous thread has answered: only its exit is left
  std::shared_ptr<MultiEmulatorController> controller = window_.controller;
  std::shared_ptr<EventQueue<MainWindowEvent>> events = window_.events_owner;
  try {
    refresh_thread_ = std::thread([controller, events] {
      platform::set_current_thread_name(kRefreshThreadName);
      try {
        try {
          events->push({-1, "instances", controller->refresh_instances()});
        } catch (const std::exception& e) {
          events->push({-1, "refresh-error", std::string(e.what())});
        } catch (...) {
          events->push({-1, "refresh-error", std::string("unknown error")});
        }
      } catch (...) {
        // Not even the answer could be queued; nothing is left to tell it to.
      }
    });
  } catch (const std::system_error& e) {
    // No thread: nothing would ever clear the guard, so clear it here and tell.
    window_.end_refresh();
    try {
      set_state(window_.refresh_button, true);
    } catch (const TclError&) {
    }
    window_.events.push({-1, "refresh-error", std::string(e.what())});
  }
}

void StreamsWindow::join_refresh() {
  if (refresh_thread_.joinable()) refresh_thread_.join();
}

void StreamsWindow::_render_emulators() {
  MultiEmulatorController& controller = *window_.controller;
  const auto instances = controller.instances();
  // One read of the table serves the rows, every choice list and the selection rules.
  const StreamTable table = controller.stream_table();
  const StreamBindings& bindings = table.bindings;
  const StreamLabels& labels = table.labels;
  const InstanceLookup lookup(instances);

  std::optional<Widget> tree = window_.emulator_tree;
  if (tree) {
    try {
      if (!tree->exists()) tree.reset();
    } catch (const TclError&) {
      tree.reset();
    }
  }
  if (tree) {
    const std::vector<TclObj> remembered = tree->call("selection").elements();
    tree->call("delete", {tree->call("children", {""})});
    const auto rows = stream_rows(bindings, labels, lookup, [&](std::int64_t index) {
      return controller.worker_snapshot(index);
    });
    // One set of words for every row: the fixed ones keep what Tcl resolved for them
    // (the command, the subcommand, the options) from one row to the next.
    std::vector<TclObj> insert{tree->path(), "insert", "", "end",     "-id",
                               {},           "-text",  {}, "-values", {}};
    // One status object while the status repeats, as "IDLE" does down a quiet table.
    TclObj status;
    const std::string* status_text = nullptr;
    for (const StreamRow& row : rows) {
      if (!status_text || *status_text != row.status) {
        status = row.status;
        status_text = &row.status;
      }
      insert[5] = row.id;
      insert[7] = row.text;
      insert[9] = TclObj::list({row.binding, status});
      window_.app.call(insert);
    }
    fit_columns(*tree, rows);
    std::vector<TclObj> kept;
    for (const TclObj& id : remembered) {
      if (tree->call("exists", {id}).to_bool()) kept.push_back(id);
    }
    if (!kept.empty()) tree->call("selection", {"set", TclObj::list(kept)});
  }

  // A redraw usually offers the same streams again: then no list is built.
  const bool unchanged = profile_choices_match(window_.profile_choices, bindings, labels);
  StreamChoices choices = unchanged ? StreamChoices{} : profile_choices_for(bindings, labels);
  const StreamChoices& offered = unchanged ? window_.profile_choices : choices;
  if (window_.profile_index && !choices_hold(offered, window_.profile_index))
    window_._load_profile(std::nullopt);
  if (!unchanged && !same_choices(choices, window_.profile_choices)) {
    window_.set_profile_choices(std::move(choices));
    if (window_.profile_combo)
      window_.profile_combo->configure({{"-values", values_of(window_.profile_choices)}});
    try {
      if (window_.autonomy_profile_combo && window_.autonomy_profile_combo->exists()) {
        window_.autonomy_profile_combo->configure(
            {{"-values", values_of(window_.profile_choices)}});
        if (!choices_hold(window_.profile_choices, window_.autonomy_profile_index)) {
          window_.autonomy_profile_index.reset();
          _refresh_autonomy_interval(window_);
        }
        if (window_.autonomy_profile_var)
          window_.autonomy_profile_var->set(profile_label(window_.autonomy_profile_index));
      }
    } catch (const TclError&) {
      // The Work settings window is being destroyed.
    }
  }
  if (window_.autonomy_auto_rss_editor) window_.autonomy_auto_rss_editor->refresh_profile_choices();
  window_._refresh_log_choices(labels);
  window_.profile_var.set_text(profile_label(window_.profile_index));
  if (window_.hooks._update_reset_label) window_.hooks._update_reset_label(window_);
  if (window_.stream_binding_combo) selection_changed(bindings, table.present, instances);
}

void StreamsWindow::fit_columns(const Widget& tree, const std::vector<StreamRow>& rows) {
  if (!row_font_) return;
  long long stream = least_widths_.first;
  long long binding = least_widths_.second;
  for (const StreamRow& row : rows) {
    stream = std::max(stream, text_width(row.text) + kCellPadding + kTreeIndicator);
    binding = std::max(binding, text_width(row.binding) + kCellPadding);
  }
  const std::pair<long long, long long> widths{std::min(stream, kStreamColumnWidth),
                                               std::min(binding, kBindingColumnWidth)};
  if (widths == fitted_widths_) return;
  tree.call("column", {"#0", "-width", widths.first});
  tree.call("column", {"name", "-width", widths.second});
  fitted_widths_ = widths;
}

long long StreamsWindow::text_width(const std::string& text) {
  const auto known = text_widths_.find(text);
  if (known != text_widths_.end()) return known->second;
  // Labels and bindings come and go with renames and LDPlayer lists; a cache that
  // outgrows any table the window could show is started afresh.
  if (text_widths_.size() > 4096) text_widths_.clear();
  // Named with -displayof, so that no text is ever read as that option.
  const long long width =
      window_.app.call({"font", "measure", *row_font_, "-displayof", window_.root.path(), text})
          .to_int();
  text_widths_.emplace(text, width);
  return width;
}

std::vector<std::int64_t> StreamsWindow::_selected_indices() {
  if (!window_.emulator_tree) return {};
  const Widget tree = *window_.emulator_tree;
  std::vector<std::int64_t> selected;
  try {
    if (!tree.exists()) return {};
    for (const TclObj& id : tree.call("selection").elements())
      selected.push_back(id.to_int());
  } catch (const TclError&) {
    return {};
  }
  std::sort(selected.begin(), selected.end());
  return selected;
}

std::string StreamsWindow::profile_label(std::optional<std::int64_t> index) {
  if (!index) return Vezer31Window::kGlobalProfile;
  for (const auto& [label, value] : window_.profile_choices) {
    if (value == index) return label;
  }
  return _worker_label(*index);
}

}  // namespace zuv
