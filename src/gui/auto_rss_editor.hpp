// The ZudiDuzarur RSS editor at the end of the Work settings window: one stream's
// Auto RSS switch, attacking castle, march limit and ordered farm table, saved as
// the stream's own values and exchanged as the Auto RSS JSON file.
//
// Values loaded from the settings never mark the editor dirty (`loading` is set
// while the form is filled); every edit by the user does, through the write traces
// of its variables. Tk thread only. The editor's widgets (and the closures they
// own: the marches validator, the buttons, the bindings) are destroyed with the
// editor, before its variables and their traces go.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json_fwd.hpp"
#include "gui/main_window.hpp"
#include "gui/tk_variable.hpp"
#include "gui/tk_widget.hpp"

namespace zuv {

class Settings;

class AutoRSSSettingsEditor final : public AutoRSSEditorView {
 public:
  static constexpr const char* kTitle = "ZudiDuzarur RSS";

  // Builds the frame in `parent` (not packed), traces the three form variables and
  // loads the stream the owner's `auto_rss_profile_index` names. `owner` must
  // outlive the editor. Raises TclError.
  AutoRSSSettingsEditor(const Widget& parent, Vezer31Window& owner);
  ~AutoRSSSettingsEditor() override;
  AutoRSSSettingsEditor(const AutoRSSSettingsEditor&) = delete;
  AutoRSSSettingsEditor& operator=(const AutoRSSSettingsEditor&) = delete;

  std::optional<Widget> widget() const override { return frame; }

  // --- Stream and castle choices ---------------------------------------------------
  // Complete reload from the owner's chosen stream; clears `dirty()`. When the
  // stream cannot be loaded, the editor returns to no stream chosen (the owner's
  // index too) and shows the failure in a "ZudiDuzarur RSS" box.
  void refresh() override;
  void refresh_profile_choices() override;
  void refresh_castles() override;
  void rename_target(const std::string& old_label, const std::string& new_label) override;
  void _refresh_profile_choices();
  void _refresh_castles();
  // The enabled castle labels of the chosen stream in queue order; empty when the
  // accounts file cannot be read.
  std::vector<std::string> _accounts();
  // The stream combobox's selection; "break" (Flow::stop) when the switch was refused.
  Flow _profile_selected();

  // --- Control state and the farm table -------------------------------------------
  void _sync_controls();
  void _sync_buttons();
  // Rows from a list of farms ({"x","y","attacks"}); drawn by _render_farms.
  void _set_farms(const Json& farms);
  // Draws the rows near the view. A table of another stream than the one drawn
  // last starts at its first row; the same stream's keeps its place. Focus that
  // was in the table when its rows went stays there: at the same row and column
  // (of the first row, in another stream's table), else on Add farm, else on the
  // stream choice.
  void _render_farms();
  // The farms of the rows in order. Raises ValueError "Farm row N needs
  // whole-number X, Y, and attack values" / "... needs at least one attack" for
  // the first failing row.
  Json _read_farms() const;
  void _add_farm();
  void _remove_farm(std::size_t index);

  // --- Draft, saving, closing and JSON exchange ------------------------------------
  // The marches entry's key rule: empty, or ASCII digits worth 1 to 5.
  static bool _valid_marches(std::string_view proposed);
  void _changed();
  // The chosen stream's effective settings with the form's four values, validated.
  // Raises ValueError with the message the user sees.
  Settings _draft();
  // True when the values were stored.
  bool save(bool show_error = true);
  bool confirm_profile_change();
  bool confirm_close() override;
  void save_for_termination() override;
  // Whether the form holds edits of the user that are not saved.
  bool dirty() const noexcept { return dirty_; }
  // Forgets those edits; the form keeps its values.
  void mark_clean() noexcept { dirty_ = false; }
  void export_();
  void import_json();

  // --- State -----------------------------------------------------------------------
  // A farm field by row and column (0 X, 1 Y, 2 attacks).
  using FarmField = std::pair<std::size_t, std::size_t>;
  // One farm row: its three texts (X, Y, attacks) as loaded, and from the row's
  // first drawing on its three text variables holding them, each with the write
  // trace. A long table's rows far from the view never need variables.
  struct FarmRow {
    std::string texts[3];
    std::unique_ptr<TkVariable> x;
    std::unique_ptr<TkVariable> y;
    std::unique_ptr<TkVariable> attacks;
    // The text of column 0 (X), 1 (Y) or 2 (attacks) as the row holds it now.
    std::string text(std::size_t column) const;
  };

  Vezer31Window& owner;
  Widget frame;
  std::optional<std::int64_t> profile_index;
  std::vector<FarmRow> farm_rows;
  // Where every row's entries (X, Y, attacks) and Delete button are, row by row. A
  // long table builds only the rows near the view (see farm_band): the widgets of
  // the others do not exist until they come near it or take the focus.
  std::vector<Widget> farm_entry_widgets;
  std::vector<Widget> farm_delete_buttons;
  TkVariable enabled_var;
  TkVariable profile_var;
  TkVariable castle_var;
  TkVariable marches_var;
  std::vector<std::pair<std::string, std::int64_t>> profile_choices;

  std::optional<Widget> import_button;
  std::optional<Widget> export_button;
  std::optional<Widget> profile_combo;
  std::optional<Widget> enabled_check;
  std::optional<Widget> castle_combo;
  std::optional<Widget> castle_status;
  std::optional<Widget> marches_entry;
  // The canvas holding the rows, each built row in a window item of its own.
  std::optional<Widget> farm_rows_frame;
  std::optional<Widget> add_button;
  std::optional<Widget> save_button;

 private:
  void _build();
  // _read_farms and _draft, telling `refused` (when given) which field a refusal
  // of the farm rows is about.
  Json read_farms(std::optional<FarmField>* refused) const;
  Settings draft(std::optional<FarmField>* refused);
  // The parts _build makes, top to bottom: the title with the JSON buttons; the
  // stream choice; the switch, castle and marches rows; the farm table with its
  // label and headings; Add farm and Save.
  void build_header();
  void build_stream_row();
  // Whether the longest stream label fits the box beside the caption, at the row's
  // width; the box placed there (true) or under the caption.
  bool profile_combo_fits() const;
  void place_profile_combo(bool beside);
  void build_form_rows();
  void build_farm_table();
  void build_buttons();
  // The table's scrolling view of the rows, and the binding tag of every farm widget.
  void build_farm_view();
  void bind_farm_tag(const Widget& table);
  // The form's values from the chosen stream (or blank); raises the store's errors.
  void load_form();
  void clear_farm_widgets();
  // Gives every farm entry and Delete button `state`, unless they have it already.
  void set_farm_state(const char* state);
  // Puts the table's own tag first among `widget`'s bind tags.
  void put_farm_tag_first(const Widget& widget);
  // The farm widgets in traversal order: X, Y, attacks and Delete of each row.
  const Widget& farm_widget(std::size_t place) const;
  // The place in that order of the farm widget `path`; none for any other window.
  std::optional<std::size_t> farm_place(const std::string& path) const;
  // Tab (`step` 1) and Shift-Tab (-1) from the farm widget `path`: the next widget
  // in row order, its row built and brought into view; past either end, the widget
  // Tk's traversal finds beyond the table.
  Flow traverse_farms(const std::string& path, int step);
  // Focus that Tk's traversal gave the table from outside (at its first row, `step`
  // 1, or its last, -1) goes on to the first or last farm widget.
  void enter_farms(int step);
  // Moves the focus to `widget` as Tab does, once it is in view (Tk gives no focus
  // to a window that is not mapped).
  void tab_to(const Widget& widget);
  // scroll_into_view of a farm widget (after `first`, when given), its row kept
  // while the views move.
  void bring_into_view(const Widget& widget, const Widget* first = nullptr);
  // The farm widget at `place` (its row built) brought into view and focused.
  void show_farm_widget(std::size_t place);
  // After a save refused for a farm row: that row in view, the focus in `field`.
  void show_refused_farm(const FarmField& field);
  // After the rows were drawn anew: the focus they took with them back in the table
  // (see _render_farms).
  void give_back_farm_focus(bool new_table);
  // --- The rows near the view ---------------------------------------------------------
  // The rows to keep built: those the window and the table's own view show, and a
  // few beyond; none while the table has not been laid out.
  std::optional<std::pair<std::size_t, std::size_t>> farm_band() const;
  // Builds the rows of the band and destroys the built rows far from it, except the
  // one holding the focus.
  void update_farm_band();
  // update_farm_band when Tk is next idle, once however often asked.
  void schedule_farm_band();
  void build_farm_row(std::size_t row);
  void ensure_farm_row(std::size_t row);
  void destroy_farm_row(std::size_t row);
  // The built row `row` shows the variables of farm_rows[row] (after a delete).
  void rebind_farm_row(std::size_t row);
  // The table's height, scroll region and scrollbar for the number of rows.
  void layout_farm_table();
  // The row of the widget that holds the focus, when it is a farm widget.
  std::optional<std::size_t> focused_farm_row() const;
  // Gives the row its variables (see FarmRow), unless it has them.
  void give_farm_variables(FarmRow& row);
  // Parent of every box and file dialog: the Work settings window (else the root).
  Widget dialog_parent() const;

  // Set while the form is filled, so that only the user's writes mark it dirty.
  bool loading_ = false;
  bool dirty_ = false;
  std::optional<Widget> castle_row_;
  std::optional<Widget> stream_row_;
  std::optional<Widget> stream_label_;
  long long stream_row_width_ = 0;
  // Unset until the box is first placed.
  std::optional<bool> stream_combo_beside_;
  // The words every farm row repeats, made once (see _render_farms).
  struct FarmWords;
  std::unique_ptr<FarmWords> farm_words_;
  // The state the farm widgets on screen were given ("" while there are none).
  std::string farm_state_;
  // The table's own scrollbar, shown while its rows are taller than its view.
  std::optional<Widget> farm_scrollbar_;
  bool farm_view_scrolls_ = false;
  long long farm_row_height_ = 0;
  // Which rows are built, by position.
  std::vector<char> farm_built_;
  // The first and last windows of the table in Tk's traversal order: focus that
  // reaches them from outside goes on to the first or last farm widget.
  std::optional<Widget> farm_head_;
  std::optional<Widget> farm_tail_;
  std::optional<TkApp::TimerId> farm_band_timer_;
  // The place (see farm_place) of the farm widget that had the focus when the rows
  // were cleared, until _render_farms gives the focus back.
  std::optional<std::size_t> farm_focus_place_;
  // The stream whose table was drawn last (none: no stream), once one was.
  bool farm_table_drawn_ = false;
  std::optional<std::int64_t> farm_table_stream_;
  // The row of the widget bring_into_view is moving the views to.
  std::optional<std::size_t> farm_arriving_row_;
};

// Installs the main window's `_make_auto_rss_editor`: an AutoRSSSettingsEditor with
// the main window as owner.
void install_auto_rss_editor(MainWindowHooks& hooks);

}  // namespace zuv
