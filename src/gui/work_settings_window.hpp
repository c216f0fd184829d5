// The Work settings window: the switch that repeats full passes, the full-pass
// interval of the profile chosen in the window, and the Auto RSS editor below them.
//
// Each control stores its value at once through the settings store and then wakes
// the workers (the controller's settings_changed); a refused change is shown in a
// "Work Settings" error box and the control shows the stored value again.
//
// Tk thread only. The window's attributes are none (empty) while it is closed.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "gui/main_window.hpp"
#include "gui/tk_widget.hpp"

namespace zuv {

class Dialogs;
class MultiEmulatorController;
class SettingsStore;
class TkVariable;

// Makes the Auto RSS editor with the window's content frame as its parent; no
// editor (an empty factory, or none returned): the window shows none.
using AutoRSSEditorFactory =
    std::function<std::shared_ptr<AutoRSSEditorView>(const Widget& parent)>;

// What the window uses of the main window; the references must outlive it.
struct WorkSettingsContext {
  TkApp& app;
  MultiEmulatorController& controller;  // its settings store is the one written
  Dialogs& dialogs;
  // The profile the main window edits; the window opens on it.
  const std::optional<std::int64_t>& profile_index;
  // The current profile choices; the window's profile list shows their labels.
  const ChoiceList& profile_choices;
  // The label of a profile (none: "Global settings").
  std::function<std::string(std::optional<std::int64_t>)> profile_label;
  AutoRSSEditorFactory auto_rss_editor_factory;
};

// The main window's attributes that the window sets while it is open and resets
// to none when it closes; other parts of the desktop read them.
struct WorkSettingsAttributes {
  std::optional<Widget>& autonomy_window;
  std::optional<Widget>& autonomy_settings_canvas;
  std::optional<Widget>& autonomy_profile_combo;
  std::unique_ptr<TkVariable>& autonomy_profile_var;
  // The profile the window shows: none for the global profile, else a stream.
  std::optional<std::int64_t>& autonomy_profile_index;
  std::unique_ptr<TkVariable>& autonomy_interval_var;
  std::unique_ptr<TkVariable>& autonomy_interval_scope_var;
  std::optional<Widget>& autonomy_reset_interval_button;
  std::shared_ptr<AutoRSSEditorView>& autonomy_auto_rss_editor;
};

inline constexpr const char* kWorkSettingsTitle = "Work Settings";
// Sent to the Auto RSS editor's frame after every change of the window's view of
// its content (a scroll, a new size or scroll region): the editor builds the farm
// rows that come into view.
inline constexpr const char* kAutonomyViewChanged = "<<AutonomyViewChanged>>";

// Shows the interval of the profile the window shows (`autonomy_profile_index`)
// with its scope text and the state of "Use global interval": for the global
// profile its value, no scope text and the button disabled; for a stream its
// effective value, then "Custom interval" and the button enabled when the stream
// sets its own interval, else "Global interval" and the button disabled. Nothing
// while the window is closed. Raises the store's errors (the stream's profile).
void refresh_autonomy_interval(const SettingsStore& store, const WorkSettingsAttributes& window);

// Adds, beside other bindings, wheel scrolling of `canvas` to `widget` and all its
// descendants except `excluded` and its own: the negated delta over 120, cut
// toward zero, in units; the wheel event ends there.
void _bind_autonomy_mousewheel(const Widget& widget, const Widget& canvas,
                               const std::optional<Widget>& excluded = std::nullopt);
// What that binding is made of: the binding tag that scrolls `canvas` (made at its
// first use, gone with the canvas), and that tag added to one widget alone, after
// the widget's own tag. For a widget without descendants, the two together are
// _bind_autonomy_mousewheel.
std::string autonomy_wheel_tag(const Widget& canvas);
void add_autonomy_wheel_tag(const Widget& widget, const TclObj& tag);

class WorkSettingsWindow {
 public:
  WorkSettingsWindow(WorkSettingsContext context, WorkSettingsAttributes attributes);
  // Destroys the Tk window when it is still open (no question asked); leaves the
  // attributes alone, which may already be gone with the main window.
  ~WorkSettingsWindow();
  WorkSettingsWindow(const WorkSettingsWindow&) = delete;
  WorkSettingsWindow& operator=(const WorkSettingsWindow&) = delete;

  // Opens the window on the main window's profile, or raises the open one.
  // Raises TclError when Tk refuses, and what the store raises while it shows the
  // interval.
  void _open_autonomy_settings();
  // The Close button and the window manager's close: nothing when the Auto RSS
  // editor refuses; otherwise every attribute becomes none and the window is
  // destroyed (a Tk error while destroying is ignored).
  void _close_autonomy_settings();
  void _refresh_autonomy_interval();

  // The switch "Automatically repeat full passes" and its variable, while open.
  std::optional<Widget> autonomy_enabled_check;
  std::unique_ptr<TkVariable> autonomy_enabled_var;
  // The interval entry, while open.
  std::optional<Widget> autonomy_interval_entry;

 private:
  void build_window();
  void build_controls(const Widget& content);
  // The combobox's choice became the window's profile.
  void profile_selected();
  // The switch was clicked: stores it in the global profile.
  void autonomy_toggled();
  // The interval entry was confirmed or left: stores a changed value for the
  // profile the window shows.
  void save_interval();
  // "Use global interval": the stream follows the global interval again.
  void reset_interval();
  // Runs a store update and then wakes the workers; true when it went through. A
  // refusal is shown in the "Work Settings" box and false returned.
  bool store_update(const std::function<void()>& update);
  // Runs a step of the window; a refusal is shown as store_update shows it.
  void guarded(const std::function<void()>& step);
  void forget_attributes();

  WorkSettingsContext context_;
  WorkSettingsAttributes window_;
  // The open window as this object knows it: the handlers act only while it is set.
  std::optional<Widget> open_window_;
};

// The main window's attributes of the Work settings window.
WorkSettingsAttributes work_settings_attributes(Vezer31Window& window);

// The main window's Work settings actions: `_open_autonomy_settings` and
// `_close_autonomy_settings`, over one WorkSettingsWindow kept by the hooks. The
// editor comes from the hook `_make_auto_rss_editor`.
void install_work_settings_window(MainWindowHooks& hooks);

// The main window's `_refresh_autonomy_interval` (see refresh_autonomy_interval).
void _refresh_autonomy_interval(Vezer31Window& window);

}  // namespace zuv
