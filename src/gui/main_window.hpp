// The desktop's main window: the profile toolbar, the task workspace above the run
// log, the status line, the event pump from the controller and the close sequence.
//
// The window is the host of every settings view: panels, editors and the Streams
// window keep their widgets and variables in its public attributes (names as the
// rest of the desktop uses them), registered through its named setters; only the
// window and those components write them. Actions that belong to those components are
// reached through the hook table `MainWindowHooks`, given to the constructor,
// because the constructor itself already calls several of them.
//
// Tk thread only, except `events`, which any thread may push onto.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/boxed.hpp"
#include "core/json_fwd.hpp"
#include "gui/event_pump.hpp"
#include "gui/event_queue.hpp"
#include "gui/run_log.hpp"
#include "gui/tk_app.hpp"
#include "gui/tk_variable.hpp"
#include "gui/tk_widget.hpp"
#include "settings/account_queues.hpp"
#include "settings/settings_record.hpp"

namespace zuv {

class Dialogs;
class GuiTheme;
struct InstanceStop;
class LDInstance;
class ModuleRegistry;
class MultiEmulatorController;
class ProfileEditor;
struct ProfileBaselines;
struct ProfileDirtyState;
class SettingsStore;
class TaskWorkspace;
class Vezer31Window;

// The LDPlayer inventory as the controller's refresh returns it.
using InstanceList = std::vector<std::shared_ptr<const LDInstance>>;

// What a queued event carries: a text; for "castle-renamed" the (old, new) castle
// labels; for the window's own "instances" the instance list.
using MainWindowMessage =
    std::variant<std::string, std::pair<std::string, std::string>, InstanceList>;

// One record of `events`: (index, kind, message). The index is a stream number, an
// LDPlayer index for "instance-state", and -1 for "instances" and "refresh-error".
struct MainWindowEvent {
  std::int64_t index = 0;
  std::string kind;
  MainWindowMessage message;
};

// An ordered mapping from a shown text to a stream number or LDPlayer index (none:
// "Global settings" or "Unassigned").
using ChoiceList = std::vector<std::pair<std::string, std::optional<std::int64_t>>>;

// What the main window calls on windows that other components build.
class AccountWindowView {
 public:
  virtual ~AccountWindowView() = default;
  // False once its Tk window is gone; never raises for a destroyed window.
  virtual bool exists() const = 0;
  // False: a castle edit could not be saved and the window stays open.
  virtual bool close() = 0;
  // Shows it again and raises it.
  virtual void show() = 0;
  virtual void _refresh_target_list() = 0;
  virtual void reload_castle_names() = 0;
};

class AutoRSSEditorView {
 public:
  virtual ~AutoRSSEditorView() = default;
  // Its frame, which the Work settings window packs (none: nothing to pack).
  virtual std::optional<Widget> widget() const { return std::nullopt; }
  // False: the user keeps unsaved edits, and whatever is closing stops.
  virtual bool confirm_close() = 0;
  // The close of a termination request, which asks nothing: pending edits are
  // saved as the answer Yes would save them, and a failed save is given up.
  virtual void save_for_termination() {}
  virtual void refresh() = 0;
  virtual void refresh_profile_choices() = 0;
  virtual void refresh_castles() = 0;
  // Follows a castle rename in its chosen castle without marking itself dirty.
  virtual void rename_target(const std::string& old_label, const std::string& new_label) {
    (void)old_label;
    (void)new_label;
  }
};

class ConstructionEditorView {
 public:
  virtual ~ConstructionEditorView() = default;
  virtual void close() = 0;
};

class CastleCreationView {
 public:
  virtual ~CastleCreationView() = default;
  // Shows the window for the given profile's stream (none: the global profile).
  virtual void show(std::optional<std::int64_t> profile_index) = 0;
};

// The actions of other components that the window (or one of its neighbours)
// calls. An empty member is a placeholder: the window does nothing in its place,
// and a toolbar control whose action is a placeholder stays disabled.
struct MainWindowHooks {
  // The layout step, in this order (see Vezer31Window::_build).
  std::function<void(Vezer31Window&, const Widget& parent)> _build_task_workspace;
  std::function<void(Vezer31Window&)> _bind_profile_dirty_tracking;
  std::function<void(Vezer31Window&)> _bind_heal_dependencies;
  std::function<void(Vezer31Window&, std::optional<std::int64_t> index)> _load_profile;

  // The profile toolbar.
  std::function<void(Vezer31Window&)> _profile_changed;           // <<ComboboxSelected>>
  std::function<void(Vezer31Window&)> save_global_settings;       // "Save"
  std::function<void(Vezer31Window&)> _reset_selected_overrides;  // "Reset to global"
  std::function<void(Vezer31Window&)> _open_emulator_manager;     // the Streams button
  std::function<void(Vezer31Window&)> _open_account_manager;      // "Gmail & Castles"
  std::function<void(Vezer31Window&)> _open_autonomy_settings;    // "Work Settings"
  std::function<void(Vezer31Window&)> _toolbar_castle_creation;   // "Create Castles"

  // The Streams window and the LDPlayer list.
  std::function<void(Vezer31Window&)> _refresh_emulators;
  std::function<void(Vezer31Window&)> _render_emulators;
  // The stream's label; the placeholder gives the number as decimal text.
  std::function<std::string(Vezer31Window&, std::int64_t index)> _worker_label;
  std::function<void(Vezer31Window&)> _close_emulator_manager;
  std::function<void(Vezer31Window&)> _close_autonomy_settings;
  // The Work settings window's Auto RSS editor in `parent`; the placeholder: none.
  std::function<std::shared_ptr<AutoRSSEditorView>(Vezer31Window&, const Widget& parent)>
      _make_auto_rss_editor;

  // The event pump's "castle-renamed": (stream, old label, new label).
  std::function<void(Vezer31Window&, std::int64_t index, const std::string& old_label,
                     const std::string& new_label)>
      _castle_renamed;

  // The profile editor's actions that other windows call (install_profile_editor).
  std::function<void(Vezer31Window&, const std::optional<std::string>& field)> _mark_profile_dirty;
  std::function<bool(Vezer31Window&, bool show_error)> _save_global;
  std::function<bool(Vezer31Window&, bool show_error, bool refresh_views)> _save_profile;
  std::function<void(Vezer31Window&)> _update_reset_label;
  std::function<void(Vezer31Window&, const std::optional<std::vector<std::string>>& preserve)>
      _refresh_shield_castles;

  // What the profile editor calls on the task workspace, the panels and the Streams
  // window. `_field_state` empty: the field-state rule is applied in its place;
  // `_selected_indices` empty: no stream is selected.
  std::function<std::string(Vezer31Window&, const std::string& path)> _field_state;
  std::function<void(Vezer31Window&, const std::string& path)> _sync_field_state;
  std::function<void(Vezer31Window&)> _update_task_nav;
  std::function<void(Vezer31Window&, std::optional<std::int64_t> selected)> _refresh_task_order;
  std::function<void(Vezer31Window&)> _sync_order_controls;
  std::function<std::vector<std::int64_t>(Vezer31Window&)> _selected_indices;
  std::function<void(Vezer31Window&)> _refresh_research_category_enabled;
  std::function<void(Vezer31Window&)> _refresh_research_priority;
  std::function<void(Vezer31Window&)> _refresh_research_targets;

  // Where "zuv.gui" log records go; the placeholder writes them to standard error.
  std::function<void(const std::string& message)> log_gui;
  // Where the close tells whoever started the program what it leaves behind (the
  // LDPlayer instances left running); the placeholder writes the line to standard
  // error.
  std::function<void(const std::string& line)> tell_close;
};

// The services the window is built over.
struct MainWindowServices {
  std::shared_ptr<MultiEmulatorController> controller;
  Dialogs* dialogs = nullptr;         // required
  ModuleRegistry* modules = nullptr;  // none: the process's delivered modules
  MainWindowHooks hooks;
  // The clock of the close's waits (tests advance their own).
  std::function<std::chrono::steady_clock::time_point()> close_clock = [] {
    return std::chrono::steady_clock::now();
  };
};

class Vezer31Window {
 public:
  static constexpr const char* kTitle = "Ferolin";
  static constexpr const char* kGlobalProfile = "Global settings";
  static constexpr int kMinimumWidth = 1050;
  static constexpr int kMinimumHeight = 430;
  static constexpr int kDrainIntervalMs = 120;
  static constexpr int kFirstRefreshMs = 40;
  static constexpr int kClosePollMs = 100;
  static constexpr double kFirstForceOfferSeconds = 8.0;
  static constexpr double kForceOfferIntervalSeconds = 10.0;

  // Sets every attribute below, runs the style step on `app` and the layout step
  // (`_build`), then schedules the first event drain (120 ms) and the first
  // LDPlayer list refresh (40 ms). Raises what the style step, the layout step and
  // its hooks raise, and TclError.
  Vezer31Window(TkApp& app, MainWindowServices services);
  ~Vezer31Window();
  Vezer31Window(const Vezer31Window&) = delete;
  Vezer31Window& operator=(const Vezer31Window&) = delete;

  // --- Layout and toolbar ---------------------------------------------------------
  // The toolbar, the split of the task workspace over the run log and the status
  // line; then `_build_task_workspace` with the workspace frame,
  // `_bind_profile_dirty_tracking`, `_bind_heal_dependencies` and `_load_profile`
  // with no stream, in that order.
  void _build();
  void _build_toolbar(const Widget& parent);
  // Enables each toolbar control whose action is set in `hooks` and disables the
  // others; for components that install their actions after construction. Also
  // run once just before the first LDPlayer refresh.
  void _update_toolbar_actions();
  // How a component installs (or takes back) its actions after construction:
  // `install` changes the hook table, then the toolbar follows it. Raises what
  // `install` raises (the toolbar is then left as it was) and TclError.
  void install_hooks(const std::function<void(MainWindowHooks&)>& install);

  // --- Event pump and run log ------------------------------------------------------
  // Handles the records waiting now (see EventPump); returns how many.
  std::size_t _drain_events();
  // Handles one record by kind; raises what its step raises.
  void _handle_event(MainWindowEvent& event);
  // Puts the last drained worker status on the status line.
  void _show_pending_status();
  // Appends a time-stamped line to the run log (index: its stream; none: general).
  void _append_log(const std::string& line, std::optional<std::int64_t> index = std::nullopt);
  // Rebuilds the run log's stream filter from the controller's stream labels.
  void _refresh_log_choices(const InstanceList& instances);
  // The same from stream labels already read (number, label), in their order.
  void _refresh_log_choices(const std::vector<std::pair<std::int64_t, std::string>>& labels);

  // --- Hooked actions (placeholders do nothing) --------------------------------
  void _build_task_workspace(const Widget& parent);
  void _bind_profile_dirty_tracking();
  void _bind_heal_dependencies();
  void _load_profile(std::optional<std::int64_t> index);
  void _profile_changed();
  void _refresh_emulators();
  void _render_emulators();
  std::string _worker_label(std::int64_t index);
  void _open_emulator_manager();
  void _close_emulator_manager();
  void _open_account_manager();
  void _open_autonomy_settings();
  void _toolbar_castle_creation();

  // --- Close ---------------------------------------------------------------------
  // The main window's close (its close button and a termination request): lets an
  // open Auto RSS editor refuse, begins the controller's shutdown and, once no
  // worker is active (or the user forces it), finishes. A second call while a close
  // is under way does nothing.
  void close();
  // The close of a termination request (SIGTERM, SIGINT, SIGHUP), which has already
  // answered every question of the close: an open Auto RSS editor saves what it can
  // without asking, and the close is forced as the answer Yes would force it once
  // the workers have had the close's first 8 s and every LDPlayer instance stop seen
  // under way during the close has had its stop grace. During a close already
  // under way it only gives that answer.
  void close_on_termination();
  // One poll of the close: finishes when no worker is active; past 8 s (then every
  // 10 s) asks whether to close anyway, naming the instance stops under way, or, for
  // a termination request, forces it once their grace is over too. The question
  // follows the instance stops while it is open, and goes, the close finishing,
  // once the workers have ended.
  void _poll_close();
  // The account window may refuse (the shutdown is then canceled); then the Streams
  // window and the construction editor close, the delivered capture module's
  // captures are closed on a thread of their own, and the root is destroyed. Tells
  // (tell_close) which LDPlayer instances the close leaves running: those whose stop
  // ended without stopping them and, for a forced close, those still being stopped.
  void _finish_close();
  // "Workers are still running. Close anyway?", and below it the instances that
  // closing now would leave running while they are being stopped.
  static std::string close_question(const std::vector<InstanceStop>& stops);
  // Whether the close has finished (the root is gone or going).
  bool closed() const noexcept { return closed_; }
  // Whether the user forced the close while workers were still active.
  bool forced_close() const noexcept { return forced_; }
  // Waits up to `seconds` for the capture shutdown begun by `_finish_close`; true
  // when it ended (or never began).
  bool wait_for_capture_shutdown(double seconds);

  // Makes `action` run once, after the first answer of the LDPlayer list refresh
  // was handled (the window has settled); replaces an earlier one. For start-up
  // scripts; must be given before the window settles.
  void set_on_settled(std::function<void()> action) { on_settled_ = std::move(action); }

  // --- LDPlayer list refresh ---------------------------------------------------------
  // Whether a refresh is under way: set by the Streams window's refresh, cleared
  // by its answer ("instances" or "refresh-error"); false until the first one.
  bool refresh_running() const noexcept { return refresh_running_; }
  // Marks a refresh under way; false (and nothing changes) when one already is.
  bool begin_refresh() noexcept { return !std::exchange(refresh_running_, true); }
  // Marks the refresh over (its answer came, or it could not be started).
  void end_refresh() noexcept { refresh_running_ = false; }

  // --- Form state (kept here for the profile editor and the panels) --------------
  // Whether the form is being filled from a profile: the write traces this fires
  // are not the user's edits.
  bool loading_profile() const noexcept { return loading_profile_; }
  // Raises the loading flag for its lifetime and lowers it on every way out.
  class LoadingProfile {
   public:
    explicit LoadingProfile(Vezer31Window& window) : window_(window) {
      window_.loading_profile_ = true;
    }
    ~LoadingProfile() { window_.loading_profile_ = false; }
    LoadingProfile(const LoadingProfile&) = delete;
    LoadingProfile& operator=(const LoadingProfile&) = delete;

   private:
    Vezer31Window& window_;
  };
  // The edits since the form was last loaded or saved. The setters only record;
  // the rule of what an edit marks is the profile editor's `_mark_profile_dirty`.
  // Both structs are complete in gui/profile_values.hpp.
  bool profile_dirty() const noexcept;
  const ProfileDirtyState& profile_edits() const noexcept;
  void mark_profile_dirty() noexcept;
  void add_dirty_field(const std::string& path);
  void add_dirty_module(std::string_view module);
  void add_dirty_scoped_field(const std::string& path);
  // Forgets every edit (after a load, a save or an import).
  void mark_profile_clean() noexcept;
  // What the form was last loaded or saved with, for the stream save's conflict check.
  const ProfileBaselines& profile_baselines() const noexcept;
  void set_profile_baselines(ProfileBaselines baselines);
  // Renews the baseline value of one setting path.
  void set_profile_baseline_value(const std::string& path, Json value);

  // --- What the panels and the other windows register ---------------------------
  // The attributes below that other components fill are set through these, so that
  // a component and a test stand-in register the same way.
  // A setting's variable under `key`, in both `vars` and `field_vars`.
  void register_setting(const std::string& key, std::shared_ptr<TkVariable> variable);
  // A variable under a setting path in `field_vars` only (table cells, parts).
  void register_field(const std::string& path, std::shared_ptr<TkVariable> variable);
  // One more control of a setting path in `field_widgets` (its enable state
  // follows the field's).
  void register_field_widget(const std::string& path, const Widget& control) {
    field_widgets[path].push_back(control);
  }
  // A settings module's Custom switch, its check button and the header it sits in.
  void register_module_switch(const std::string& module, std::shared_ptr<TkVariable> variable,
                              const Widget& toggle, const Widget& header);
  // One rule of a Gather resource row (`resource_vars[type][rule]`).
  void register_resource_field(const std::string& type, const std::string& rule,
                               std::shared_ptr<TkVariable> variable);
  // One column of an Alliance Gather row (`alliance_resource_vars[resource][column]`).
  void register_alliance_resource_field(const std::string& resource, const std::string& column,
                                        std::shared_ptr<TkVariable> variable);
  // The scope the form shows (none: the global profile); the profile editor's load.
  void set_profile_index(std::optional<std::int64_t> index) { profile_index = index; }
  // The profile selector's choices, as the Streams window's redraw makes them.
  void set_profile_choices(ChoiceList choices) { profile_choices = std::move(choices); }
  // The scope the Auto RSS editor shows (none: the global profile).
  void set_auto_rss_profile_index(std::optional<std::int64_t> index) {
    auto_rss_profile_index = index;
  }
  // The windows and panels other components build (none: closed or not built).
  void set_account_window(std::shared_ptr<AccountWindowView> view) {
    account_window = std::move(view);
  }
  void set_refresh_button(std::optional<Widget> button) { refresh_button = std::move(button); }
  void set_construction_editor(std::shared_ptr<ConstructionEditorView> editor) {
    construction_editor = std::move(editor);
  }

  // ===============================================================================
  // Attributes, in the order the constructor sets them.
  // ===============================================================================
  TkApp& app;
  Widget root;
  std::shared_ptr<MultiEmulatorController> controller;
  std::shared_ptr<SettingsStore> store;
  bool stream_mode = true;
  Settings saved;
  // The queue the controller's sink pushes onto; shared with the sink, which a
  // worker may still hold when the window is gone.
  std::shared_ptr<EventQueue<MainWindowEvent>> events_owner =
      std::make_shared<EventQueue<MainWindowEvent>>();
  EventQueue<MainWindowEvent>& events = *events_owner;
  Dialogs& dialogs;
  MainWindowHooks hooks;

  std::optional<Widget> emulator_window;
  std::optional<Widget> emulator_tree;
  std::optional<Widget> refresh_button;
  std::optional<Widget> stream_binding_combo;
  // The binding combobox's choices, as built when one stream was last selected alone.
  ChoiceList stream_binding_choices;
  std::shared_ptr<AccountWindowView> account_window;
  std::optional<std::int64_t> profile_index;
  ChoiceList profile_choices{{kGlobalProfile, std::nullopt}};
  std::optional<std::int64_t> auto_rss_profile_index;
  std::optional<Widget> autonomy_window;
  std::optional<Widget> autonomy_settings_canvas;
  std::optional<Widget> autonomy_profile_combo;
  std::unique_ptr<TkVariable> autonomy_profile_var;
  std::optional<std::int64_t> autonomy_profile_index;
  std::unique_ptr<TkVariable> autonomy_interval_var;
  std::unique_ptr<TkVariable> autonomy_interval_scope_var;
  std::optional<Widget> autonomy_reset_interval_button;
  std::shared_ptr<AutoRSSEditorView> autonomy_auto_rss_editor;
  std::shared_ptr<ConstructionEditorView> construction_editor;
  std::shared_ptr<CastleCreationView> castle_creation_window;
  // The profile editor's own state and the editors it fills (gui/profile_editor.hpp).
  std::shared_ptr<ProfileEditor> profile_editor;

  std::map<std::string, Widget> task_views;
  std::map<std::string, Widget> task_nav_rows;
  std::map<std::string, std::string> task_nav_base_colors;
  std::map<std::string, Widget> task_nav_buttons;
  std::map<std::string, Widget> task_nav_toggles;
  std::string current_task_id = "recruit";
  std::map<std::string, std::shared_ptr<TkVariable>> vars;
  std::map<std::string, std::shared_ptr<TkVariable>> field_vars;
  std::map<std::string, std::vector<Widget>> field_widgets;
  std::map<std::string, std::shared_ptr<TkVariable>> module_custom_vars;
  std::map<std::string, Widget> module_custom_widgets;
  std::map<std::string, Widget> module_custom_headers;
  // Resource type -> field -> variable.
  std::map<std::string, std::map<std::string, std::shared_ptr<TkVariable>>> resource_vars;
  std::map<std::string, std::map<std::string, std::shared_ptr<TkVariable>>> alliance_resource_vars;
  std::map<std::string, std::vector<Widget>> _panel_rows;
  std::map<std::string, Widget> _panel_headers;
  std::map<std::string, std::string> _row_styles;
  std::vector<std::string> task_order;
  std::vector<std::string> pinned_task_ids;

  std::optional<Widget> shield_castle_tree;
  std::map<std::string, CastleTarget> shield_castle_targets;

  // Made by the layout step.
  TkVariable profile_var;
  TkVariable status_var;
  std::optional<Widget> profile_combo;
  // Only the window writes these.
  const std::optional<Widget>& toolbar() const noexcept { return toolbar_; }
  const std::optional<Widget>& save_button() const noexcept { return save_button_; }
  const std::optional<Widget>& reset_button() const noexcept { return reset_button_; }
  const std::optional<Widget>& emulator_menu_button() const noexcept {
    return emulator_menu_button_;
  }
  const std::optional<Widget>& account_button() const noexcept { return account_button_; }
  const std::optional<Widget>& autonomy_button() const noexcept { return autonomy_button_; }
  const std::optional<Widget>& castle_creation_button() const noexcept {
    return castle_creation_button_;
  }
  const std::optional<Widget>& main_split() const noexcept { return main_split_; }
  const std::optional<Widget>& task_workspace() const noexcept { return task_workspace_; }
  const std::optional<Widget>& log_frame() const noexcept { return log_frame_; }
  const std::optional<Widget>& status_label() const noexcept { return status_label_; }
  const std::shared_ptr<RunLog>& run_log() const noexcept { return run_log_; }
  // The task workspace's own state and operations (made by its build hook).
  std::shared_ptr<TaskWorkspace> workspace;

 private:
  struct CaptureShutdown;

  // Made by the layout step (see the accessors above).
  std::optional<Widget> toolbar_;
  std::optional<Widget> save_button_;
  std::optional<Widget> reset_button_;
  std::optional<Widget> emulator_menu_button_;
  std::optional<Widget> account_button_;
  std::optional<Widget> autonomy_button_;
  std::optional<Widget> castle_creation_button_;
  std::optional<Widget> main_split_;
  std::optional<Widget> task_workspace_;
  std::optional<Widget> log_frame_;
  std::optional<Widget> status_label_;
  std::shared_ptr<RunLog> run_log_;

  void log_gui(const std::string& message);
  void settle();
  void begin_close();
  // The close question, kept true while it is open: Yes, No, or no value once the
  // workers have ended (it then went by itself).
  std::optional<bool> ask_close_anyway();
  // The close's last word on what it leaves running (see _finish_close).
  void tell_left_running();
  void start_capture_shutdown();
  void toolbar_button(std::optional<Widget>& slot, const Widget& parent, const char* text,
                      const char* style, std::function<void()> command);

  std::function<std::chrono::steady_clock::time_point()> close_clock_;
  std::function<void()> on_settled_;
  bool refresh_running_ = false;
  bool loading_profile_ = false;
  // Boxed: this header only declares them.
  Boxed<ProfileDirtyState> profile_edits_;
  Boxed<ProfileBaselines> profile_baselines_;
  ModuleRegistry& modules_;
  std::unique_ptr<GuiTheme> theme_;
  std::unique_ptr<EventPump<MainWindowEvent>> pump_;
  bool rows_stale_ = false;  // a drained status waits for the batch's redraw
  std::optional<std::pair<std::int64_t, std::string>> pending_status_;
  std::optional<TkApp::TimerId> refresh_timer_;
  std::optional<TkApp::TimerId> close_timer_;
  bool closing_ = false;
  bool closed_ = false;
  bool terminating_ = false;
  bool forced_ = false;
  bool settled_ = false;
  std::chrono::steady_clock::time_point close_started_{};
  double next_force_offer_ = kFirstForceOfferSeconds;
  // When a termination request's close is forced: 8 s into the close, or later while
  // an instance stop seen under way has its grace. Only moves later during a close.
  std::chrono::steady_clock::time_point termination_force_at_{};
  std::shared_ptr<CaptureShutdown> capture_shutdown_;
};

}  // namespace zuv
