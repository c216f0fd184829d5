// The Streams window of the main window: the stream list with each stream's
// LDPlayer binding and worker status, the stream table edits (add, duplicate,
// rename, delete, bind), the background refresh of the LDPlayer list, Start, Pause
// and Stop, and the hooks that link the Gmail & Castles window to profile editing.
//
// The component keeps its widgets in the main window's attributes (emulator_window,
// emulator_tree, refresh_button, stream_binding_combo, stream_binding_choices,
// account_window) and installs its operations into the window's hook table. Tk
// thread only; the one exception is the LDPlayer list refresh, whose thread calls
// only the controller's refresh and answers with one record on the window's
// `events` queue.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "gui/main_window.hpp"
#include "gui/tk_widget.hpp"

namespace zuv {

// What the account window is handed: the three hooks it calls.
struct AccountWindowHooks {
  // After its close committed its castle edits and destroyed its Toplevel; the
  // argument is the window itself (compared by identity).
  std::function<void(const AccountWindowView* closed)> on_close;
  // After a complete configuration bundle was imported and shown.
  std::function<void()> on_config_import;
  // Before a complete-configuration export writes anything; false abandons it.
  std::function<bool()> before_config_export;
};

// What the Streams window builds through other components. Profile editing is
// reached through the window's hooks (`_save_global`, `_save_profile`,
// `_update_reset_label`, `_refresh_shield_castles`, `_load_profile`), whose
// placeholders save nothing and answer true.
struct StreamsWindowNeighbours {
  // Builds and shows the Gmail & Castles window as a child of the root. Placeholder:
  // the "Gmail & Castles" hook is not installed.
  std::function<std::shared_ptr<AccountWindowView>(Vezer31Window&, AccountWindowHooks)>
      make_account_window;
};

struct StreamRow;

class StreamsWindow {
 public:
  static constexpr const char* kRefreshThreadName = "zuv-instance-refresh";
  // The widest the stream and binding columns grow; the status column takes the rest.
  static constexpr long long kStreamColumnWidth = 250;
  static constexpr long long kBindingColumnWidth = 240;

  // Nothing is drawn or installed until install().
  StreamsWindow(Vezer31Window& window, StreamsWindowNeighbours neighbours = {});
  // Closes the Streams window, takes its hooks out of the window and waits for a
  // refresh thread still running (bounded by the LDPlayer console's own deadline).
  // The account window it opened holds hooks into it: close that one first.
  ~StreamsWindow();
  StreamsWindow(const StreamsWindow&) = delete;
  StreamsWindow& operator=(const StreamsWindow&) = delete;

  // Puts this component's operations into the window's hook table.
  void install();

  // --- The window -----------------------------------------------------------------
  // Opens the Streams window, or brings the open one forward and redraws it.
  void _open_emulator_manager();
  // Forgets and destroys the Streams window; harmless when it is closed.
  void _close_emulator_manager();
  // The selection rules: binding choices, the combobox and the stream buttons.
  void _stream_selection_changed();
  // "Stream <position> · <name>", or "Stream" for a number the controller lacks.
  std::string _worker_label(std::int64_t index);

  // --- Refresh and rows -------------------------------------------------------------
  // Starts one LDPlayer list refresh thread unless one is running.
  void _refresh_emulators();
  // Redraws the rows and every stream choice list from the controller.
  void _render_emulators();
  // The selected stream numbers, ascending; empty while the window is closed.
  std::vector<std::int64_t> _selected_indices();

  // --- Stream table edits -----------------------------------------------------------
  void _assign_stream_emulator();
  void _add_stream(bool duplicate = false);
  void _rename_stream();
  void _delete_stream();

  // --- Run controls -----------------------------------------------------------------
  void _start_selected();
  void _start_all();
  void _pause_selected();
  void _stop_selected();
  void _stop_all();

  // --- Gmail & Castles window hooks ---------------------------------------------------
  void _open_account_manager();
  bool _save_before_config_export();
  void _config_bundle_imported();
  void _account_manager_closed(const AccountWindowView* closed);

  // The four stream buttons while the window is open (they name destroyed widgets
  // after it closed, until the next opening replaces them).
  std::optional<Widget> add_stream_button;
  std::optional<Widget> duplicate_stream_button;
  std::optional<Widget> rename_stream_button;
  std::optional<Widget> delete_stream_button;

 private:
  // The window, in the order its parts are packed: the title row with Refresh, the
  // stream buttons and LDPlayer box, the stream list (returned, its columns set and
  // its headings measured) and the run buttons.
  void build_window();
  void build_title_row(const Widget& top);
  void build_stream_actions(const Widget& top);
  Widget build_stream_tree(const Widget& top);
  void build_run_controls(const Widget& top);
  // _stream_selection_changed over a stream table already read.
  void selection_changed(const std::map<std::int64_t, std::optional<std::int64_t>>& bindings,
                         bool has_table, const InstanceList& instances);
  std::string profile_label(std::optional<std::int64_t> index);
  bool save_global();
  // Runs a controller edit; false after showing its refusal in a box titled `title`.
  // True for an edit made without its sync, after a box saying so.
  bool attempt(const char* title, const std::function<void()>& call);
  // Shows the refusal of a stream edit over the Streams window.
  void refused(const char* title, const std::exception& error);
  bool account_window_open() const;
  void join_refresh();
  // Gives the stream and binding columns the width their heading and texts need, at
  // most their usual widths, so that the status column takes the rest.
  void fit_columns(const Widget& tree, const std::vector<StreamRow>& rows);
  // `text`'s width in pixels in the rows' font, measured once per text.
  long long text_width(const std::string& text);

  Vezer31Window& window_;
  StreamsWindowNeighbours neighbours_;
  bool installed_ = false;
  std::thread refresh_thread_;
  // The column fit: the rows' font and the widths its texts measured, the least widths
  // (the headings') and the widths last given to the open window.
  std::optional<TclObj> row_font_;
  std::unordered_map<std::string, long long> text_widths_;
  std::pair<long long, long long> least_widths_{0, 0};
  std::pair<long long, long long> fitted_widths_{0, 0};
};

}  // namespace zuv
