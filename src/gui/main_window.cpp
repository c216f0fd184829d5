/*
 * Builds the Tk main window over the controller and keeps it in step with the workers until a
 * close has finished. Worker events enter a shared queue from their own threads through the
 * controller's sink; the pump drains it into _handle_event, and the latest status and the stale
 * rows are drawn after the batch. Work that belongs to other components goes through the hook
 * table, whose layout hooks must be there before construction. A close runs as a small state
 * machine: begin_close starts the controller's shutdown, _poll_close re-arms a timer until no
 * worker is active or the close is forced, and _finish_close tears the window down, unless the
 * account window refuses and the close is undone.
 */
#include "gui/main_window.hpp"

#include <condition_variable>
#include <exception>
#include <iostream>
#include <mutex>
#include <set>
#include <thread>

#include "core/errors.hpp"
#include "core/json.hpp"
#include "gui/dialogs.hpp"
#include "gui/gui_theme.hpp"
#include "gui/profile_values.hpp"
#include "gui/run_log.hpp"
#include "gui/save_failure.hpp"
#include "modules/game_capture.hpp"
#include "modules/module_registry.hpp"
#include "platform/process_info.hpp"
#include "settings/settings_store.hpp"
#include "workers/controller.hpp"

namespace zuv {
namespace {

// Tolerates a settings value of the wrong shape: anything but an array gives an empty list, and
// entries that are not strings are dropped, so ["a", 3, "b"] gives "a" and "b" in that order.
std::vector<std::string> string_items(const Json& value) {
  std::vector<std::string> texts;
  if (!value.is_array()) return texts;
  for (const Json& item : value) {
    if (item.is_string()) texts.push_back(item.get<std::string>());
  }
  return texts;
}

// The returned reference points into the event, so it is valid only while the event lives and its
// message is unchanged. An event of another payload type raises TypeError instead of being shown
// as empty text.
const std::string& text_message(const MainWindowEvent& event) {
  const auto* text = std::get_if<std::string>(&event.message);
  if (text == nullptr) throw TypeError("event \"" + event.kind + "\" carries no text");
  return *text;
}

// Widens the worker's variant to the window's, which can also hold an instance list. A new
// alternative in WorkerMessage must be convertible to MainWindowMessage, or this stops compiling.
MainWindowMessage window_message(const WorkerMessage& message) {
  return std::visit([](const auto& value) { return MainWindowMessage(value); }, message);
}

// Rethrowing is how the type behind an exception_ptr is reached. The pointer must not be null:
// rethrowing a null one is undefined behaviour.
std::string error_text(std::exception_ptr error) {
  try {
    std::rethrow_exception(std::move(error));
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown error";
  }
}

}  // namespace

// The capture shutdown's end, shared with its thread, which may outlive the window.
struct Vezer31Window::CaptureShutdown {
  std::mutex mutex;
  std::condition_variable ended_condition;
  // Written and read under `mutex`; it says that the thread is through, not that the captures
  // closed without an error.
  bool ended = false;
};

// Members are initialized in the order the class declares them: `controller` must stay declared
// before `store` and `stream_mode`, and `store` before `saved`, because each is read from the one
// before. The hooks are moved in here, ahead of the body, since _build calls several of them.
Vezer31Window::Vezer31Window(TkApp& tk, MainWindowServices services)
    : app(tk),
      root(tk.root()),
      controller(std::move(services.controller)),
      store(controller->settings),
      stream_mode(controller->stream_mode),
      saved(store->global_settings()),
      dialogs(*services.dialogs),
      hooks(std::move(services.hooks)),
      profile_var(tk, kGlobalProfile),
      status_var(tk, ""),
      close_clock_(std::move(services.close_clock)),
      modules_(services.modules != nullptr ? *services.modules : process_modules()) {
  task_order = string_items(saved.task_order());
  pinned_task_ids = string_items(saved.pinned_task_ids());

  // The sink runs on the producing thread, possibly under the controller lock: it
  // only appends to the queue, which it keeps alive on its own.
  controller->set_event_sink([queue = events_owner](std::int64_t index, const std::string& kind,
                                                    const WorkerMessage& message) {
    // The message is converted on the producing thread, so the queue holds the window's own type
    // and the drain needs no knowledge of WorkerMessage.
    queue->push(MainWindowEvent{index, kind, window_message(message)});
  });

  app.call({"wm", "title", root.path(), kTitle});
  app.call({"wm", "geometry", root.path(), "1180x760"});
  // The least size at which the toolbar is whole with the reset button's longest
  // caption and the profile list still wide enough to read; the task workspace and
  // the run log keep their panes' minimum heights.
  app.call({"wm", "minsize", root.path(), kMinimumWidth, kMinimumHeight});
  root.configure({{"-background", std::string(gui_theme::APP_BG)}});
  theme_ = std::make_unique<GuiTheme>(app);
  _build();
  // The window manager's close button goes through close(), so an editor can refuse and workers
  // are waited for; Tk's default would destroy the root at once.
  app.call({"wm", "protocol", root.path(), "WM_DELETE_WINDOW",
            root.command([this](const CommandArgs&) { close(); })});

  // Made after _build, so the widgets the handlers touch exist before a first record is drained.
  pump_ = std::make_unique<EventPump<MainWindowEvent>>(
      app, events,
      [this](MainWindowEvent& event) {
        // The first answer of the LDPlayer list settles the window, even when
        // showing it failed.
        const bool answer = event.kind == "instances" || event.kind == "refresh-error";
        // The exception is passed on after settling, so a first answer that could not be drawn
        // still releases a start-up script that waits for the window, and the failure still leaves
        // this handler.
        try {
          _handle_event(event);
        } catch (...) {
          if (answer) settle();
          throw;
        }
        if (answer) settle();
      },
      [this](const MainWindowEvent& event, std::exception_ptr error) {
        log_gui("GUI event failed: " + event.kind + "\n" + error_text(std::move(error)));
      });
  // Workers report many statuses per drain: the status line shows the batch's last
  // one and the rows are drawn once per batch.
  pump_->after_batch = [this] {
    // Two passes, the status first and the rows second, each inside its own try: a status that
    // cannot be shown does not keep the rows from being redrawn.
    for (const bool rows : {false, true}) {
      try {
        if (!rows) {
          _show_pending_status();
        } else if (rows_stale_) {
          // Lowered before drawing, so a redraw that fails is not repeated after each later batch;
          // the next status event raises it again.
          rows_stale_ = false;
          _render_emulators();
        }
      } catch (...) {
        log_gui("GUI event failed: status\n" + error_text(std::current_exception()));
      }
    }
  };
  pump_->start(kDrainIntervalMs);
  if (const auto unsynced = store->take_load_write_unsynced())
    _append_log(was_saved_unsynced("The settings file brought up to date", *unsynced));
  // The first refresh waits for the event loop, so the constructor returns before the list is
  // asked for. The callback forgets its timer id first, because an id that has fired must not be
  // canceled later by the destructor.
  refresh_timer_ = app.after(kFirstRefreshMs, [this] {
    refresh_timer_.reset();
    _update_toolbar_actions();
    _refresh_emulators();
  });
}

// The pump and both timers hold callbacks that capture `this`, so they are ended before the
// members go. A sink call still running on a worker thread touches only the queue, which it
// co-owns.
Vezer31Window::~Vezer31Window() {
  pump_.reset();
  if (refresh_timer_) app.after_cancel(*refresh_timer_);
  if (close_timer_) app.after_cancel(*close_timer_);
  controller->set_event_sink(nullptr);
}

// --- Layout and toolbar ---------------------------------------------------------

void Vezer31Window::_build() {
  toolbar_ = Widget::create(root, "ttk::frame", {{"-style", "Panel.TFrame"}, {"-padding", "6 6"}});
  toolbar_->pack({{"-side", "top"}, {"-fill", "x"}});
  _build_toolbar(*toolbar_);

  // Packed before the split, because Tk's packer hands out space in packing order: the status line
  // keeps its height when the window shrinks, and the expanding split takes what remains.
  const Widget bottom =
      Widget::create(root, "ttk::frame", {{"-style", "Panel.TFrame"}, {"-padding", "6 3"}});
  bottom.pack({{"-side", "bottom"}, {"-fill", "x"}});
  status_label_ = Widget::create(bottom, "ttk::label",
                                 {{"-style", "Panel.TLabel"}, {"-textvariable", status_var}});
  status_label_->pack({{"-side", "right"}});

  main_split_ = Widget::create(root, "panedwindow",
                               {{"-orient", "vertical"},
                                {"-background", std::string(gui_theme::APP_BG)},
                                {"-borderwidth", 0},
                                {"-sashwidth", 6},
                                {"-showhandle", false}});
  main_split_->pack({{"-side", "top"}, {"-fill", "both"}, {"-expand", true}});
  task_workspace_ = Widget::create(*main_split_, "ttk::frame", {{"-cursor", "arrow"}});
  // With "always" here and "never" on the log pane, extra height goes to the task workspace while
  // the log keeps the height it has.
  main_split_->call("add", {task_workspace_->path(), "-minsize", 160, "-stretch", "always"});
  log_frame_ = Widget::create(*main_split_, "ttk::frame", {{"-style", "Panel.TFrame"}});
  main_split_->call("add", {log_frame_->path(), "-minsize", 80, "-stretch", "never"});
  // The run log is made before the hooks below run, so a hook that calls _append_log while the
  // layout is being built finds it.
  run_log_ = std::make_shared<RunLog>(*log_frame_);
  run_log_->frame().pack({{"-fill", "both"}, {"-expand", true}});

  _build_task_workspace(*task_workspace_);
  _bind_profile_dirty_tracking();
  _bind_heal_dependencies();
  _load_profile(std::nullopt);
}

// Fills the slot but does not pack the button: the caller packs it, because the packing order
// decides the place on screen. A null style leaves the theme's default.
void Vezer31Window::toolbar_button(std::optional<Widget>& slot, const Widget& parent,
                                   const char* text, const char* style,
                                   std::function<void()> command) {
  slot = Widget::create(parent, "ttk::button", {{"-text", text}, {"-command", std::move(command)}});
  if (style != nullptr) slot->configure({{"-style", style}});
}

void Vezer31Window::_build_toolbar(const Widget& parent) {
  // What the toolbar cannot fit is taken from the profile list alone: the right
  // buttons are packed first, and the left group packs its buttons before the list.
  const Widget left = Widget::create(parent, "ttk::frame", {{"-style", "Panel.TFrame"}});
  profile_combo = Widget::create(left, "ttk::combobox",
                                 {{"-textvariable", profile_var},
                                  {"-state", "readonly"},
                                  {"-width", 34},
                                  {"-style", "Profile.TCombobox"},
                                  {"-values", TclObj::list({kGlobalProfile})}});
  profile_combo->bind("<<ComboboxSelected>>", [this](const TkEvent&) { _profile_changed(); });

  toolbar_button(emulator_menu_button_, left, "Streams", nullptr,
                 [this] { _open_emulator_manager(); });
  toolbar_button(account_button_, left, "Gmail & Castles", nullptr,
                 [this] { _open_account_manager(); });
  toolbar_button(autonomy_button_, left, "Work Settings", nullptr,
                 [this] { _open_autonomy_settings(); });
  toolbar_button(castle_creation_button_, left, "Create Castles", nullptr,
                 [this] { _toolbar_castle_creation(); });
  // With side "right", the first one packed lands outermost, so this list is the reverse of what
  // is seen: the profile list, Streams, Gmail & Castles, Work Settings, Create Castles.
  for (Widget* button : {&*castle_creation_button_, &*autonomy_button_, &*account_button_,
                         &*emulator_menu_button_}) {
    button->pack({{"-side", "right"}, {"-padx", "4 0"}});
  }
  profile_combo->pack({{"-side", "left"}, {"-fill", "x"}, {"-expand", true}});

  // The hook is looked up at the click, not when the button is made, so an action installed after
  // construction works without rebuilding the toolbar.
  toolbar_button(reset_button_, parent, "Reset to global", nullptr, [this] {
    if (hooks._reset_selected_overrides) hooks._reset_selected_overrides(*this);
  });
  toolbar_button(save_button_, parent, "Save", "Start.TButton", [this] {
    if (hooks.save_global_settings) hooks.save_global_settings(*this);
  });
  // Save is packed first and so sits at the far right, with the reset button to its left.
  save_button_->pack({{"-side", "right"}, {"-padx", "4 0"}});
  reset_button_->pack({{"-side", "right"}, {"-padx", "4 0"}});
  left.pack({{"-side", "left"}});
  _update_toolbar_actions();
}

bool Vezer31Window::profile_dirty() const noexcept {
  return profile_edits_->dirty;
}
const ProfileDirtyState& Vezer31Window::profile_edits() const noexcept {
  return *profile_edits_;
}
// Raises the flag alone. The add_dirty_ setters below record what was edited without raising it,
// so a caller that records an edit has to call this as well.
void Vezer31Window::mark_profile_dirty() noexcept {
  profile_edits_->dirty = true;
}
void Vezer31Window::add_dirty_field(const std::string& path) {
  profile_edits_->fields.insert(path);
}
void Vezer31Window::add_dirty_module(std::string_view module) {
  profile_edits_->modules.emplace(module);
}
void Vezer31Window::add_dirty_scoped_field(const std::string& path) {
  profile_edits_->scoped.insert(path);
}
void Vezer31Window::mark_profile_clean() noexcept {
  profile_edits_->clear();
}
const ProfileBaselines& Vezer31Window::profile_baselines() const noexcept {
  return *profile_baselines_;
}
void Vezer31Window::set_profile_baselines(ProfileBaselines baselines) {
  *profile_baselines_ = std::move(baselines);
}
// Touches a single path and leaves the other baselines as they were; a path not there yet is
// added.
void Vezer31Window::set_profile_baseline_value(const std::string& path, Json value) {
  profile_baselines_->values[path] = std::move(value);
}

// Both maps share one variable object, so a change made through either is seen through the other.
// Registering a key again replaces the earlier variable.
void Vezer31Window::register_setting(const std::string& key, std::shared_ptr<TkVariable> variable) {
  vars[key] = variable;
  field_vars[key] = std::move(variable);
}
void Vezer31Window::register_field(const std::string& path, std::shared_ptr<TkVariable> variable) {
  field_vars[path] = std::move(variable);
}
void Vezer31Window::register_module_switch(const std::string& module,
                                           std::shared_ptr<TkVariable> variable,
                                           const Widget& toggle, const Widget& header) {
  // The three maps are keyed by the same module name and are filled together; a panel that is
  // built again replaces its old variable and widgets.
  module_custom_vars[module] = std::move(variable);
  module_custom_widgets.insert_or_assign(module, toggle);
  module_custom_headers.insert_or_assign(module, header);
}
void Vezer31Window::register_resource_field(const std::string& type, const std::string& rule,
                                            std::shared_ptr<TkVariable> variable) {
  resource_vars[type][rule] = std::move(variable);
}
void Vezer31Window::register_alliance_resource_field(const std::string& resource,
                                                     const std::string& column,
                                                     std::shared_ptr<TkVariable> variable) {
  alliance_resource_vars[resource][column] = std::move(variable);
}

// `install` works on the live table, not on a copy, so its changes count from the next hook call
// on. The toolbar is the part that has to be told.
void Vezer31Window::install_hooks(const std::function<void(MainWindowHooks&)>& install) {
  install(hooks);
  _update_toolbar_actions();
}

void Vezer31Window::_update_toolbar_actions() {
  // Holds pointers to the slots, so one table pairs each button with its action. A new toolbar
  // button with a hook needs a row here, or its state never follows the hook.
  const std::pair<std::optional<Widget>*, bool> controls[] = {
      {&emulator_menu_button_, static_cast<bool>(hooks._open_emulator_manager)},
      {&account_button_, static_cast<bool>(hooks._open_account_manager)},
      {&autonomy_button_, static_cast<bool>(hooks._open_autonomy_settings)},
      {&castle_creation_button_, static_cast<bool>(hooks._toolbar_castle_creation)},
      {&reset_button_, static_cast<bool>(hooks._reset_selected_overrides)},
      {&save_button_, static_cast<bool>(hooks.save_global_settings)},
  };
  for (const auto& [button, available] : controls) {
    // Passes over a slot not filled yet and a button whose Tk widget is already gone; configuring
    // a destroyed widget would be a Tcl error.
    if (*button && (*button)->exists()) {
      (*button)->configure({{"-state", available ? "normal" : "disabled"}});
    }
  }
}

// --- Event pump and run log ------------------------------------------------------

std::size_t Vezer31Window::_drain_events() {
  // Needs the pump, which the constructor makes after the layout, so a layout hook must not call
  // this.
  return pump_->drain();
}

void Vezer31Window::_handle_event(MainWindowEvent& event) {
  // Dispatch goes by the kind's text. A kind with no branch below is ignored without a log line.
  const std::string& kind = event.kind;
  // A later record's text replaces the waiting status in order.
  if (kind == "instances" || kind == "refresh-error") _show_pending_status();
  if (kind == "instances" || kind == "refresh-error") {
    // Comes before the steps that can raise: begin_refresh refuses while the flag is up, so an
    // error in the redraw below must not leave it raised and block later refreshes.
    end_refresh();
    if (refresh_button && refresh_button->exists()) {
      refresh_button->configure({{"-state", "normal"}});
    }
    _render_emulators();
    if (kind == "instances") {
      // Kind and payload travel separately, so the type is checked before use. An empty list is a
      // valid answer and shows "Emulators detected: 0".
      const auto* instances = std::get_if<InstanceList>(&event.message);
      if (instances == nullptr) throw TypeError("event \"instances\" carries no instance list");
      status_var.set("Emulators detected: " + std::to_string(instances->size()));
    } else {
      const std::string& text = text_message(event);
      status_var.set("LDPlayer list error: " + text);
      _append_log("LDPlayer list refresh error: " + text);
    }
    // A listing also writes the first stream table: a write that failed is a save
    // that was not made (or made without its sync), told once, not a listing that
    // failed.
    if (const auto failure = controller->take_stream_table_failure()) {
      _append_log(failure->saved ? was_saved_unsynced("The stream table", failure->error)
                                 : was_not_saved("The stream table", failure->error));
    }
  } else if (kind == "status") {
    // Replaces a status still waiting, so of three in one batch only the third reaches the status
    // line. text_message runs first: if it raises, the one that was waiting is kept.
    pending_status_.emplace(event.index, text_message(event));
    rows_stale_ = true;
  } else if (kind == "log") {
    // The index goes along so that the run log can file the line under its stream.
    _append_log(text_message(event), event.index);
  } else if (kind == "finished" || kind == "instance-state") {
    // Drawn at once, not left to the batch's end as a status is.
    _render_emulators();
  } else if (kind == "castle-renamed") {
    const auto* labels = std::get_if<std::pair<std::string, std::string>>(&event.message);
    if (labels == nullptr) throw TypeError("event \"castle-renamed\" carries no castle labels");
    if (hooks._castle_renamed) {
      hooks._castle_renamed(*this, event.index, labels->first, labels->second);
    }
    // Reloaded whether or not the rename hook is installed, and after it, so the names are read
    // once the hook has done its part.
    if (account_window && account_window->exists()) account_window->reload_castle_names();
  }
}

void Vezer31Window::_show_pending_status() {
  // Also called ahead of a list answer. Without that, a status drained just before "instances"
  // would still be waiting at the batch's end and would overwrite the newer "Emulators detected"
  // text.
  if (!pending_status_) return;
  // Taken out and cleared before the label is looked up, so a label hook that raises costs this
  // one status and is not tried again with the same record.
  const auto [index, text] = std::move(*pending_status_);
  pending_status_.reset();
  status_var.set(_worker_label(index) + ": " + text);
}

void Vezer31Window::_append_log(const std::string& line, std::optional<std::int64_t> index) {
  run_log_->append(line, index);
}

void Vezer31Window::_refresh_log_choices(const InstanceList& instances) {
  (void)instances;  // streams, not instances, make the choices
  _refresh_log_choices(controller->stream_labels());
}

void Vezer31Window::_refresh_log_choices(
    const std::vector<std::pair<std::int64_t, std::string>>& labels) {
  run_log_->refresh_choices(labels);
}

// --- Hooked actions ----------------------------------------------------------------

void Vezer31Window::_build_task_workspace(const Widget& parent) {
  // The test belongs to each call: calling an empty std::function throws std::bad_function_call,
  // and install_hooks may set or clear an action at any time. The wrappers below follow the same
  // pattern.
  if (hooks._build_task_workspace) hooks._build_task_workspace(*this, parent);
}
void Vezer31Window::_bind_profile_dirty_tracking() {
  if (hooks._bind_profile_dirty_tracking) hooks._bind_profile_dirty_tracking(*this);
}
void Vezer31Window::_bind_heal_dependencies() {
  if (hooks._bind_heal_dependencies) hooks._bind_heal_dependencies(*this);
}
void Vezer31Window::_load_profile(std::optional<std::int64_t> index) {
  if (hooks._load_profile) hooks._load_profile(*this, index);
}
void Vezer31Window::_profile_changed() {
  if (hooks._profile_changed) hooks._profile_changed(*this);
}
void Vezer31Window::_refresh_emulators() {
  if (hooks._refresh_emulators) hooks._refresh_emulators(*this);
}
void Vezer31Window::_render_emulators() {
  if (hooks._render_emulators) hooks._render_emulators(*this);
}
std::string Vezer31Window::_worker_label(std::int64_t index) {
  // The one hook here that returns a value, so its placeholder must give something: stream 4 is
  // then labeled "4".
  if (hooks._worker_label) return hooks._worker_label(*this, index);
  return std::to_string(index);
}
void Vezer31Window::_open_emulator_manager() {
  if (hooks._open_emulator_manager) hooks._open_emulator_manager(*this);
}
void Vezer31Window::_close_emulator_manager() {
  if (hooks._close_emulator_manager) hooks._close_emulator_manager(*this);
}
void Vezer31Window::_open_account_manager() {
  if (hooks._open_account_manager) hooks._open_account_manager(*this);
}
void Vezer31Window::_open_autonomy_settings() {
  if (hooks._open_autonomy_settings) hooks._open_autonomy_settings(*this);
}
void Vezer31Window::_toolbar_castle_creation() {
  if (hooks._toolbar_castle_creation) hooks._toolbar_castle_creation(*this);
}

void Vezer31Window::settle() {
  if (settled_) return;
  // Set before the action runs. The desktop program's action can call app.update(), which handles
  // pending Tk events, and another list answer handled in there must not start the action a second
  // time.
  settled_ = true;
  if (on_settled_) on_settled_();
}

void Vezer31Window::log_gui(const std::string& message) {
  if (hooks.log_gui) {
    hooks.log_gui(message);
    return;
  }
  std::cerr << "zuv.gui: " << message << std::endl;
}

// --- Close ---------------------------------------------------------------------------

void Vezer31Window::close() {
  if (closing_ || closed_) return;
  // Asked before any close state changes, so a refusal leaves the window and the controller just
  // as they were.
  if (autonomy_auto_rss_editor && !autonomy_auto_rss_editor->confirm_close()) return;
  begin_close();
}

void Vezer31Window::close_on_termination() {
  // Set ahead of the early return on purpose: when the user's own close is already waiting, its
  // next poll sees the flag and goes by the termination deadline instead of asking.
  terminating_ = true;
  if (closing_ || closed_) return;
  if (autonomy_auto_rss_editor) autonomy_auto_rss_editor->save_for_termination();
  begin_close();
}

namespace {

// Adding a double-based duration to a steady_clock time point gives another time point type, which
// does not convert back by itself; the cast makes the sum assignable. Fractions below one clock
// tick are cut off.
std::chrono::steady_clock::duration steady_seconds(double seconds) {
  return std::chrono::duration_cast<std::chrono::steady_clock::duration>(
      std::chrono::duration<double>(seconds));
}

// "LDPlayer 1", "LDPlayer 1 and LDPlayer 3", "LDPlayer 1, LDPlayer 3 and LDPlayer 4".
std::string instance_names(const std::set<std::int64_t>& indices) {
  std::string text;
  std::size_t at = 0;
  // The set gives ascending order without duplicates. For {1, 3, 4}, the name at position 1 gets
  // ", " since 2 is not 3, and the one at position 2 gets " and " since 3 equals the size.
  for (const std::int64_t index : indices) {
    if (at > 0) text += at + 1 == indices.size() ? " and " : ", ";
    text += "LDPlayer " + std::to_string(index);
    ++at;
  }
  return text;
}

// A stop marked `left_running` is already over without success, so closing now changes nothing for
// it and the question does not name it.
std::set<std::int64_t> being_stopped(const std::vector<InstanceStop>& stops) {
  std::set<std::int64_t> indices;
  for (const InstanceStop& stop : stops)
    if (!stop.left_running) indices.insert(stop.ldplayer);
  return indices;
}

}  // namespace

std::string Vezer31Window::close_question(const std::vector<InstanceStop>& stops) {
  std::string question = "Workers are still running. Close anyway?";
  const std::set<std::int64_t> stopping = being_stopped(stops);
  // With no stop under way the question stays at its first sentence. For {2} it adds "LDPlayer 2
  // is still being stopped and would be left running."
  if (!stopping.empty()) {
    question += "\n\n" + instance_names(stopping) + (stopping.size() == 1 ? " is" : " are") +
                " still being stopped and would be left running.";
  }
  return question;
}

void Vezer31Window::begin_close() {
  // Everything an earlier, canceled close may have left is set afresh here. `terminating_` is not
  // among it, because close_on_termination has just raised it for this very close.
  closing_ = true;
  forced_ = false;
  close_started_ = close_clock_();
  next_force_offer_ = kFirstForceOfferSeconds;
  termination_force_at_ = close_started_ + steady_seconds(kFirstForceOfferSeconds);
  controller->begin_shutdown();
  // The first poll runs at once: with no worker active, the window is gone before this call
  // returns.
  _poll_close();
}

void Vezer31Window::_poll_close() {
  // This poll's timer has fired, so its id is dropped before _finish_close could cancel it.
  close_timer_.reset();
  if (!closing_ || closed_) return;
  if (controller->active_worker_indices().empty()) {
    _finish_close();
    return;
  }
  const std::vector<InstanceStop> stops = controller->instance_stops();
  // A stop whose grace has not begun begins it with the close's Stop. The moment
  // only moves later: the worker still has to end once its stop is done.
  for (const InstanceStop& stop : stops) {
    // A stop that has ended without success has no grace left to wait for.
    if (stop.left_running) continue;
    // For a stop due 20 s into the close the moment moves from 8 s to 20 s, and it stays there
    // when that stop later leaves the list. A stop without a deadline counts its grace from the
    // start of the close.
    termination_force_at_ =
        std::max(termination_force_at_,
                 stop.deadline.value_or(close_started_ + steady_seconds(kStopGraceSeconds)));
  }
  const auto now = close_clock_();
  const double elapsed = std::chrono::duration<double>(now - close_started_).count();
  // Nobody may be there to answer a termination request's close: it has answered
  // Yes already, and gives that answer once the workers' time is over.
  if (terminating_ ? now >= termination_force_at_ : elapsed >= next_force_offer_) {
    const std::optional<bool> force = terminating_ ? true : ask_close_anyway();
    // No value means the question closed itself. Polling again from the top checks the close state
    // and the workers anew instead of taking it as Yes or No.
    if (!force) {
      // The workers ended while it was open: the close goes on as if never asked.
      _poll_close();
      return;
    }
    if (*force) {
      // Set before finishing, because tell_left_running reads it to decide whether stops still
      // under way count as left running.
      forced_ = true;
      _finish_close();
      return;
    }
    // Counted from the answer, not from when the question appeared: asked at 8 s and answered No
    // at 20 s, it comes back at 30 s.
    next_force_offer_ = std::chrono::duration<double>(close_clock_() - close_started_).count() +
                        kForceOfferIntervalSeconds;
  }
  // Checked again because the close may have ended or been canceled while the question was open;
  // arming the timer then would poll for a close that is no longer there.
  if (closing_ && !closed_) {
    close_timer_ = app.after(kClosePollMs, [this] { _poll_close(); });
  }
}

std::optional<bool> Vezer31Window::ask_close_anyway() {
  // Open for as long as the user takes: it follows the instance stops, and goes by
  // itself once no worker is left, so that it never says what is no longer true.
  return dialogs.ask_yes_no_live(root, kTitle, [this]() -> std::optional<std::string> {
    if (!closing_ || closed_ || controller->active_worker_indices().empty()) return std::nullopt;
    return close_question(controller->instance_stops());
  });
}

void Vezer31Window::_finish_close() {
  if (close_timer_) app.after_cancel(*close_timer_);
  close_timer_.reset();
  // The account window goes first because it alone can refuse, and up to here everything can be
  // undone: the controller's shutdown is canceled and `closing_` drops, so close() can start
  // afresh.
  if (account_window && account_window->exists() && !account_window->close()) {
    controller->cancel_shutdown();
    closing_ = false;
    forced_ = false;
    // The next close is the user's again, and asks.
    terminating_ = false;
    status_var.set("Close canceled because castle edits could not be saved.");
    return;
  }
  // Raised before the teardown, so a close request or a poll that arrives during one of the steps
  // returns at once.
  closed_ = true;
  tell_left_running();
  // From here on the window goes whatever a step raises: a close that stopped
  // half-way would leave the workers barred and the window open.
  const auto step = [this](const char* what, const std::function<void()>& run) {
    try {
      run();
    } catch (...) {
      log_gui(std::string("Close step failed: ") + what + "\n" +
              error_text(std::current_exception()));
    }
  };
  // These windows close while the root still exists, as they may still need their Tk widgets.
  step("Streams window", [this] { _close_emulator_manager(); });
  step("construction editor", [this] {
    if (construction_editor) construction_editor->close();
  });
  // Stopped before the root is destroyed, so that no later drain draws into widgets that are gone.
  if (pump_) pump_->stop();
  if (refresh_timer_) app.after_cancel(*refresh_timer_);
  refresh_timer_.reset();
  step("packet captures", [this] { start_capture_shutdown(); });
  if (root.exists()) root.destroy();
}

void Vezer31Window::tell_left_running() {
  std::set<std::int64_t> left;
  try {
    // A stop that ended without success counts in either case, one under way only when forced.
    // With LDPlayer 1 left running and LDPlayer 2 being stopped, a plain close names 1 and a
    // forced one names both.
    for (const InstanceStop& stop : controller->instance_stops())
      if (stop.left_running || forced_) left.insert(stop.ldplayer);
  } catch (...) {
    log_gui("Close step failed: instance stops\n" + error_text(std::current_exception()));
    return;
  }
  if (left.empty()) return;
  const std::string line = "Ferolin closed leaving " + instance_names(left) +
                           " running: " + (left.size() == 1 ? "its stop" : "their stops") +
                           " did not finish.";
  if (hooks.tell_close) {
    hooks.tell_close(line);
    return;
  }
  std::cerr << line << std::endl;
}

void Vezer31Window::start_capture_shutdown() {
  // The state is owned by the window and the thread together, and stored before the thread starts,
  // so a wait begun right after finds it whichever side ends first.
  auto shutdown = std::make_shared<CaptureShutdown>();
  capture_shutdown_ = shutdown;
  // Only a module some worker already loaded has captures to close.
  auto* captures = modules_.loaded_as<CaptureModule>();
  // Detached, so a slow capture close holds up neither the Tk thread nor the window's destructor.
  // The lambda keeps a plain pointer: the capture module has to outlive this thread.
  std::thread([shutdown, captures] {
    platform::set_current_thread_name("zuv-capture-end");
    // An exception that left the thread's function would call std::terminate, so both handlers
    // only report it, straight to standard error because the window and its hooks may be gone.
    try {
      if (captures != nullptr) captures->close_all_captures();
    } catch (const std::exception& e) {
      std::cerr << "zuv.gui: closing the packet captures failed: " << e.what() << std::endl;
    } catch (...) {
      std::cerr << "zuv.gui: closing the packet captures failed" << std::endl;
    }
    // Set under the mutex, so a waiter that has just found `ended` false cannot miss the
    // notification before it sleeps. This is reached after a failed close too.
    const std::lock_guard lock(shutdown->mutex);
    shutdown->ended = true;
    shutdown->ended_condition.notify_all();
  }).detach();
}

bool Vezer31Window::wait_for_capture_shutdown(double seconds) {
  const std::shared_ptr<CaptureShutdown> shutdown = capture_shutdown_;
  if (!shutdown) return true;
  // The predicate covers an end that came before the wait as well as spurious wake-ups. On a
  // timeout its current value is returned, so 0 seconds simply asks whether the shutdown is over.
  std::unique_lock lock(shutdown->mutex);
  return shutdown->ended_condition.wait_for(lock, std::chrono::duration<double>(seconds),
                                            [&] { return shutdown->ended; });
}

}  // namespace zuv
