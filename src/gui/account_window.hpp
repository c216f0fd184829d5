// The Gmail & Castle Accounts window: a separate top-level window in which the
// user keeps, one queue at a time, the ordered Gmail accounts of a stream (or, in
// the LDPlayer mode, of an LDPlayer instance) with their castle nicknames and
// enable flags.
//
// Every edit is made on a copy of the shown queue and handed whole to
// `_save_account_changes`, which validates it, writes it with an optimistic check
// against `account_data` and only then takes it over; a refused save changes
// nothing in memory. Every action that changes or leaves the shown queue first
// commits the pending nickname edits (`_commit_all_castle_edits`) and stops when
// one cannot be saved.
//
// Tk thread only. The window starts no thread and holds no lock; the account
// store and the controller take their own. Addresses, nicknames and error texts
// reach Tk only as Tcl values. The window must not outlive its TkApp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/json.hpp"
#include "gui/main_window.hpp"
#include "gui/streams_window.hpp"
#include "gui/tk_app.hpp"
#include "gui/tk_variable.hpp"
#include "gui/tk_widget.hpp"

namespace zuv {

class Dialogs;
class MultiEmulatorController;

// --- Functions of the window's component ------------------------------------------

// A new list of new account records in the same order, each holding exactly
// "email", a new "castles" list and, only when the source's is non-empty, a new
// "disabled_castles" list; any other key is dropped.
Json _copy_accounts(const Json& accounts);
// True unless the nickname's name identity equals that of an entry of the
// account's "disabled_castles" (missing: none).
bool _castle_is_enabled(const Json& account, std::string_view nickname);

// "ui-preferences.json" beside the default settings file; computed anew each call.
std::filesystem::path _ui_preferences_path();
// The preference map of the window preferences file; an empty object for a file
// that is missing, unreadable, not strict UTF-8, not JSON (a byte-order mark
// included), or not {"version": 1, "preferences": {...}}. Raises nothing.
Json _load_ui_preferences();
// Writes {"version": 1, "preferences": preferences} (two-blank indentation,
// non-ASCII as it is, one final line feed) through the durable replacement.
// Raises the OSError of the write.
void _save_ui_preferences(const Json& preferences);

// The accounts file's data and an empty text; for a file that is not valid
// accounts data, an empty store and the AccountDataError's message. Raises the
// other errors of the read.
std::pair<Json, std::string> _read_account_store(const std::filesystem::path& accounts_path);

// A position in the shown queue: (account position, castle position), both from 0.
using CastlePosition = std::pair<std::size_t, std::size_t>;

// What the window holds when it opens.
struct AccountWindowState {
  Json ui_preferences = Json::object();
  // The accounts file's data, and the message of its read failure (the store is
  // empty then).
  Json account_store = Json::object();
  std::string account_storage_error;
  std::optional<std::int64_t> selected_index;
  // Case-folded addresses of the Gmail panels shown collapsed.
  std::set<std::string> account_collapsed;
};
// Reads the window preferences and the accounts file of `controller` (an
// AccountDataError gives an empty store and its message) and takes the settings
// store's last selected queue (0 when it holds none). Raises the other errors of
// the accounts file's read.
AccountWindowState load_account_window_state(const MultiEmulatorController& controller);

class GmailCastleWindow final : public AccountWindowView {
 public:
  static constexpr const char* kTitle = "Ferolin \u2014 Gmail & Castle Accounts";
  static constexpr const char* kBoxTitle = "Gmail & Castle Accounts";
  // The window class of the deletion confirmation, by which tests find it.
  static constexpr const char* kConfirmClass = "ZuvConfirm";

  // Builds and shows the window over `parent` (the main window's root) on what
  // `load_account_window_state` reads, lays the window out and draws the queue.
  // Missing hooks stand for callbacks that do nothing (`before_config_export`:
  // always true). Raises every other failure (TclError included) after removing
  // what it had built.
  GmailCastleWindow(const Widget& parent,
                    const std::shared_ptr<MultiEmulatorController>& controller, Dialogs& dialogs,
                    AccountWindowHooks hooks = {});
  // The same on a state already at hand.
  GmailCastleWindow(const Widget& parent, std::shared_ptr<MultiEmulatorController> controller,
                    Dialogs& dialogs, AccountWindowState state, AccountWindowHooks hooks = {});
  // Destroys the Toplevel when it still exists (its closures point here).
  ~GmailCastleWindow() override;
  GmailCastleWindow(const GmailCastleWindow&) = delete;
  GmailCastleWindow& operator=(const GmailCastleWindow&) = delete;

  // --- Lifecycle: what the main window calls --------------------------------------
  // False once the Toplevel or the Tk root is gone; never raises.
  bool exists() const override;
  // Commits the pending nickname edits; false (the window stays, the typed text in
  // its row) when one cannot be saved. Otherwise destroys the window, calls
  // `on_close` with this window and answers true.
  bool close() override;
  // Restores, raises and focuses the window.
  void show() override;
  // Stream mode: commits the pending edits, then rebuilds the choices and redraws.
  // LDPlayer mode: refreshes the controller's instances (its failure shown in a
  // box "Refresh LDPlayer list") and rebuilds the choices.
  void _refresh_target_list() override;
  // Re-reads the accounts file and redraws without committing pending edits: text
  // typed into an entry stays in the row of the same castle, still to be
  // committed (it goes with a castle the file no longer holds). A successful read
  // clears `account_storage_error`; a failed one changes nothing and raises.
  void reload_castle_names() override;

  // load_account_data of `accounts_path`; raises what it raises.
  Json _load_account_data() const;

  // --- Layout, drawing and scrolling ------------------------------------------------
  // Lays out the header, the queue selector, the scrollable list and the footer;
  // called once by the constructor, last step a first `_render_accounts`.
  void _build();
  // Redraws the whole shown queue from the window state into `accounts_content`;
  // with `scroll_to_end` the list then shows its end, else the first panel in view
  // stays where it stood on screen (the panel acted on stays under the pointer).
  void _render_accounts(bool scroll_to_end = false);
  // Stacks the list's blocks by their heights, moving the drawn ones; the canvas's
  // scroll region spans them all.
  void _update_accounts_scrollregion();
  // The rows span the canvas's width.
  void _resize_accounts_content(const TkEvent& event);
  // Scrolls the list by the wheel's steps; always Flow::stop.
  Flow _scroll_accounts(const TkEvent& event);
  // Adds the wheel binding to `widget` and every widget below it.
  void _bind_accounts_mousewheel(const Widget& widget);

  // --- Queue selector --------------------------------------------------------------
  // Rebuilds the choices from the controller; in stream mode it may move
  // `selected_index` (and `account_data`) to the first stream. Never redraws.
  void _refresh_emulator_choices();
  // "<<ComboboxSelected>>": commits pending edits, then switches the shown queue.
  void _emulator_changed();
  // The display label of the selected queue ("Stream" when the controller has none).
  std::string _target_label() const;

  // --- Gmail account editing -------------------------------------------------------
  void _add_gmail();
  void _edit_gmail(std::size_t account_index);
  void _delete_gmail(std::size_t account_index);
  void _toggle_account(std::size_t account_index);
  // `variable` already holds the state the user asks for.
  void _set_gmail_castles_enabled(std::size_t account_index, TkVariable& variable);
  // The Gmail's check box follows its castles' flags.
  void _sync_gmail_enabled(std::size_t account_index);

  // --- Castle nicknames and pending edits ------------------------------------------
  void _add_castle(std::size_t account_index);
  // Commits every shown nickname entry in list order; false at the first that
  // cannot be saved (its box has been shown), also while a commit is under way.
  bool _commit_all_castle_edits();
  // Commits one nickname entry; true when it holds the stored nickname (trimmed) or
  // its change was saved; false, the typed text kept, when the save was refused.
  bool _commit_castle_value(std::size_t account_index, std::size_t castle_index,
                            TkVariable& variable);
  // The command of a castle's enable check box.
  void _set_castle_enabled(std::size_t account_index, std::size_t castle_index,
                           TkVariable& variable);
  // The command of a castle's "Delete" button (after a confirmation).
  void _delete_castle(std::size_t account_index, std::size_t castle_index);

  // --- Saving ----------------------------------------------------------------------
  // The one way a changed queue reaches the accounts file: checks the stream still
  // exists, validates, writes with `account_data` as the expected stored list, then
  // adopts the normalised list and clears `account_storage_error`. An
  // AccountDataError or OSError is shown in a box "Gmail & Castle Accounts" and
  // gives false with nothing changed; other errors pass up.
  bool _save_account_changes(Json accounts, bool render = true, bool scroll_to_end = false);
  // The shown queue to edit and hand to _save_account_changes straight away.
  Json _edited_accounts();
  Json* _stored_shown_queue();  // in account_store_, or null

  // --- Deletion confirmation and preferences ---------------------------------------
  // True when the deletion may go ahead: at once when "confirm_account_deletions"
  // is false, else after the user's "Yes" in the modal dialog.
  bool _confirm_account_deletion(const std::string& title, const std::string& prompt);

  // --- Legacy list, export and import ----------------------------------------------
  void _assign_legacy();
  void _export_config();
  void _export_accounts_only();
  void _import_accounts();

  // --- State, read only --------------------------------------------------------------
  const Widget& window() const { return window_; }
  bool stream_mode() const { return stream_mode_; }
  const Json& ui_preferences() const { return ui_preferences_; }
  const Json& account_store() const { return account_store_; }
  // The read failure of the accounts file met at opening or at an import's reload;
  // empty once a read or a save succeeded. While it is set, no edit is saved.
  const std::string& account_storage_error() const { return account_storage_error_; }
  const std::optional<std::int64_t>& selected_index() const { return selected_index_; }
  // The shown queue as the accounts file held it when last read or saved.
  const Json& account_data() const { return account_data_; }
  const std::set<std::string>& account_collapsed() const { return account_collapsed_; }
  // Choice text to queue number, in the selector's order.
  const std::vector<std::pair<std::string, std::int64_t>>& emulator_labels() const {
    return emulator_labels_;
  }
  // The Tk variables of the drawn rows (their entries and check boxes write them).
  const std::map<CastlePosition, std::shared_ptr<TkVariable>>& castle_vars() const {
    return castle_vars_;
  }
  const std::map<CastlePosition, std::shared_ptr<TkVariable>>& castle_enabled_vars() const {
    return castle_enabled_vars_;
  }
  const std::map<std::size_t, std::shared_ptr<TkVariable>>& gmail_enabled_vars() const {
    return gmail_enabled_vars_;
  }
  const TkVariable& emulator_var() const { return *emulator_var_; }
  const std::optional<Widget>& emulator_combo() const { return emulator_combo_; }
  const std::optional<Widget>& export_menu() const { return export_menu_; }
  const std::optional<Widget>& accounts_canvas() const { return accounts_canvas_; }
  const std::optional<Widget>& accounts_content() const { return accounts_content_; }
  const std::optional<Widget>& add_account_button() const { return add_account_button_; }

 private:
  Widget parent_;
  std::shared_ptr<MultiEmulatorController> controller_;
  Dialogs& dialogs_;
  bool stream_mode_ = false;
  std::filesystem::path accounts_path_;
  std::function<void(const AccountWindowView* closed)> on_close_;
  std::function<void()> on_config_import_;
  std::function<bool()> before_config_export_;
  Widget window_;
  // Case-folded addresses of the Gmail panels shown collapsed.
  std::set<std::string> account_collapsed_;
  // Variables of the drawn rows; replaced by every redraw. Shared so that a commit
  // under way keeps its variable while a redraw replaces the map.
  std::map<CastlePosition, std::shared_ptr<TkVariable>> castle_vars_;
  std::map<CastlePosition, std::shared_ptr<TkVariable>> castle_enabled_vars_;
  std::map<std::size_t, std::shared_ptr<TkVariable>> gmail_enabled_vars_;
  Json ui_preferences_ = Json::object();
  Json account_store_ = Json::object();
  std::string account_storage_error_;
  std::optional<std::int64_t> selected_index_;
  std::vector<std::pair<std::string, std::int64_t>> emulator_labels_;
  Json account_data_ = Json::array();
  // account_data_ is what a save of this window validated, so the next save
  // checks again only the accounts changed since.
  bool account_data_checked_ = false;

  // Widgets laid out by `_build`.
  std::optional<Widget> import_json_button_;
  std::optional<Widget> export_json_button_;
  std::optional<Widget> export_menu_;
  std::unique_ptr<TkVariable> emulator_var_;
  std::optional<Widget> emulator_combo_;
  std::optional<Widget> accounts_canvas_;
  // The widget holding the drawn list: the canvas itself. Each block of rows is a
  // frame in a canvas window item of its own, so that no X window of a long queue
  // passes X's size limit (32,767 pixels).
  std::optional<Widget> accounts_content_;
  std::string accounts_window_;  // the tag of the canvas's window items
  std::optional<Widget> add_account_button_;

  // The selected queue's list in `account_store` (an empty list when absent).
  Json selected_queue() const;
  // Shows `error`'s text in an error box titled `title` over the window.
  void show_error(std::string_view title, std::string_view message);
  // Whether the Gmail at `account_index` is still `email` (a nested wait may have
  // reloaded the list).
  bool still_holds(std::size_t account_index, const std::string& email) const;
  // A nickname entry's <FocusOut> and <Return>: commits it unless a commit runs.
  void commit_entry(const CastlePosition& position, TkVariable& variable);
  // One block of the list: a banner, or one Gmail's panel. Only the panels near the
  // view are drawn, each a frame in a canvas window item of its own: under X every
  // window that sees an event holds an input context, and making one walks the list
  // of all of them, so a long queue drawn whole would freeze the desktop.
  struct ListBlock {
    std::optional<std::size_t> account;  // none: a banner, drawn for the whole render
    // What fixes a panel's height: its castle rows (-1: collapsed) and the lines
    // its address takes.
    std::pair<long long, long long> shape{0, 1};
    long long top = 0;
    long long height = 0;
    std::optional<Widget> frame;
    std::string item;
    std::vector<std::string> entries;  // paths of its nickname entries
    std::size_t first_nickname = 0;    // its first place in `shown_nicknames_`
  };
  // Makes the variables of one Gmail's rows and appends its block, not drawn.
  void add_account_block(std::size_t account_index, const Json& account);
  // Draws one Gmail panel into `frame`; its nickname entries' paths go to `entries`
  // (none: a probe, measured and destroyed before anything shows it).
  void render_account(const Widget& frame, std::size_t account_index, const Json& account,
                      bool collapsed, std::vector<std::string>* entries);
  // Where a redraw puts the list's view.
  enum class ListPlace { kept, top, end };
  // Redraws the list (`draw_rows`) and puts the focus back where the redraw took
  // it from; the nickname entries keep what they showed (`carry_entry_views`).
  void draw_list(ListPlace place);
  void draw_rows(ListPlace place);
  // The parts of a redraw, in turn: the old rows gone with their variables; the
  // banners above the panels (true when any was drawn); the panels' blocks stacked
  // by their heights; the view's top put at `top` pixels of the list (or its end),
  // which ends the redraw, and again once Tk has laid the rows out.
  void clear_list();
  bool draw_banners();
  void stack_panels(bool measure);
  void place_view(double top, bool scroll_to_end);
  // The parts of the frame `_build` lays out, top to bottom; the list's view is
  // returned for the footer to be packed before it.
  void build_toolbar(const Widget& outer);
  void build_queue_selector(const Widget& outer);
  Widget build_list_view(const Widget& outer);
  void build_footer(const Widget& outer, const Widget& list_view);
  // The binding tags through which every row scrolls the list, walks it with Tab,
  // commits its nickname and fits its address.
  void bind_row_tags();
  // The first panel in view and how far its top stands below the view's top, in
  // pixels; none: the view's top in pixels of the list is kept.
  struct ListAnchor {
    std::optional<std::size_t> account;
    double offset = 0.0;
    double view_top = 0.0;
  };
  ListAnchor list_anchor() const;
  // Where the view's top goes, in pixels of the list as now stacked.
  double anchored_top(const ListAnchor& anchor) const;
  // The block whose frame holds the widget at `path`, if any.
  std::optional<std::size_t> block_holding(const std::string& path) const;
  // Tab (`forward`) or Shift-Tab from the list's widget `from`: focuses the next or
  // the previous stop of the list, drawing its panel where needed, and brings it
  // into view; Flow::proceed past either end of the list.
  Flow step_focus(const std::string& from, bool forward);
  // A control of one Gmail's panel that the keyboard focus is put on.
  enum class PanelStop {
    toggle,
    gmail_check,
    edit_gmail,
    delete_gmail,
    add_castle,
    castle_check,
    castle_entry,
    castle_delete
  };
  // Puts the keyboard focus on that control of the Gmail at `account_index` (of
  // its castle at `castle_index`), drawing the panel where needed, and brings it
  // into view, with its whole panel first where `whole_panel` and the panel fits
  // the list; false (nothing changed) when the list shows no such control.
  bool focus_panel(std::size_t account_index, PanelStop stop, std::size_t castle_index = 0,
                   bool whole_panel = false);
  // Where the keyboard focus of the window stood in the list before a redraw
  // destroyed its control: the queue, the Gmail (none: a banner), the control's
  // part in the panel and, in a castle row, that castle.
  struct FocusSpot {
    std::optional<std::int64_t> queue;
    std::optional<std::size_t> account;
    std::string email;  // case-folded
    PanelStop stop = PanelStop::toggle;
    std::size_t castle = 0;
    std::string nickname;  // the castle's stored nickname
    // The redraw shows the list's end for a Gmail just added: the focus goes to
    // "Add another Gmail", and the view stays at the end.
    bool to_add_gmail = false;
  };
  // The spot of the window's focus (the last it had when another window holds
  // the application's focus), when it is a control of the list.
  std::optional<FocusSpot> focus_spot() const;
  // After a redraw: the focus goes back to the same control of the same Gmail
  // (by its address, else its place) and the same castle (by its nickname, else
  // its place), or to the nearest control the redrawn panel shows; in another
  // queue, to the list's first control. While another window of the application
  // holds the focus, that waits until the window gets it back.
  void restore_focus(const FocusSpot& spot);
  void place_focus(const FocusSpot& spot);
  // The toplevel's <FocusIn>: a focus spot left waiting is taken now.
  void take_pending_focus(const TkEvent& event);
  std::optional<FocusSpot> pending_focus_;
  // What a nickname entry shows beyond its stored nickname, which a redraw carries
  // into the entry redrawn for the same castle: the text typed and not yet
  // committed (none: it shows the stored nickname), the insert cursor, the
  // selection and the horizontal view (the fraction of the text left of it).
  struct EntryView {
    std::optional<std::string> text;
    long long insert = 0;
    std::optional<std::pair<long long, long long>> selection;
    double xview = 0.0;
  };
  // The views of the castles whose entries a redraw has not drawn yet, by their
  // places in `drawn_queue_`: made by `carry_entry_views`, their text put into the
  // rows' variables as the rows are made, the rest applied and dropped as the
  // entries are drawn.
  std::map<CastlePosition, EntryView> entry_views_;
  // Before a redraw replaces the rows: reads every drawn entry's view and every
  // row's uncommitted text, and keeps them with the views still waiting, at the
  // places their castles take in `account_data_` (by the Gmail's address and the
  // castle's nickname, else at their own places where a Gmail's address or a
  // castle's nickname changed in place). A castle gone, or another queue, takes
  // its view with it.
  void carry_entry_views();
  // The waiting view of the castle at `position` applied to its entry drawn at
  // `path`.
  void apply_entry_view(const CastlePosition& position, const std::string& path);
  // Binds Tab and Shift-Tab on the list's binding tag and makes the tag that keeps
  // a focused widget of the list in view.
  void bind_list_keys();
  // A new frame for a banner block, drawn at once.
  Widget banner_frame();
  // Draws and drops the panels so that those near the view are drawn.
  void fill_view();
  void draw_block(std::size_t index);
  void drop_block(std::size_t index);
  // The width of the list's items: the canvas's (0, the rows' own, before it has one).
  long long item_width() const;
  // The canvas's vertical view in pixels of the list.
  std::pair<double, double> view_span() const;
  // After a committed bundle the window could not follow: reloads the accounts
  // file, redraws what it can and says so in a box.
  void _reload_after_import_failure(const std::string& error);

  // True while a nickname commit runs: a commit its error box's focus change
  // would start again is ignored.
  bool committing_ = false;
  // The nickname rows of the expanded panels in list order, drawn or not, each with
  // the text it showed when last known and a flag its variable's write trace sets:
  // the commit of pending edits reads from Tk only the rows written since, not
  // thousands of them.
  struct ShownNickname {
    CastlePosition position;
    std::shared_ptr<TkVariable> variable;
    std::string text;
    std::shared_ptr<bool> written;
  };
  std::vector<ShownNickname> shown_nicknames_;
  // The drawn nickname entries by path, as places in `shown_nicknames_`: their
  // <FocusOut> and <Return> are bound once to `entry_tag_`, since a binding of
  // each entry's own would make destroying a long list slow in Tk.
  std::unordered_map<std::string, std::size_t> nickname_entries_;
  std::string entry_tag_;
  // The drawn address labels by path, with their whole address: a binding tag
  // fits the text to the label's width whenever that changes.
  std::unordered_map<std::string, std::string> titles_;
  std::string title_tag_;
  // The width the addresses are wrapped to, in pixels of the title font (0: not
  // known yet, every address on one line), and that font's width of each
  // character met so far.
  long long title_room_ = 0;
  std::string title_font_;
  std::unordered_map<char32_t, long long> title_char_widths_;
  // `address` cut into the lines it takes at `title_room_`: whole on its own line
  // where it fits, else broken where a line is full, after a dot or before the "@"
  // where one is near the line's end.
  std::vector<std::string> address_lines(const std::string& address);
  // `text`'s width in the address labels' font, in pixels.
  long long title_text_width(const std::string& text);
  // An address label's <Configure>: its text follows its width; a new width
  // restacks the list when it changes how many lines any address takes, keeping
  // the first panel in view where it stood.
  void refit_title(const TkEvent& event);
  void fit_titles(long long room);
  // Measures one probe panel of every shape of the list not yet known (Tk's idle
  // work runs first when any was made, or when `measure`), then gives every block
  // its height.
  void measure_shapes(bool measure);
  // The list's canvas outlives redraws: its wheel binding is made once.
  bool content_wheel_bound_ = false;
  // The binding tag through which every row of the list scrolls it, and walks it
  // with Tab.
  std::string wheel_tag_;
  // The binding tag that keeps a focused row in view, on every row beside it.
  std::string focus_tag_;
  // The list's blocks in order, their drawn frames by path, the known height of
  // each panel shape, and the list's height.
  std::vector<ListBlock> blocks_;
  // The queue as the last redraw saw it: panels drawn later show it, as their
  // variables do, whatever a save without a redraw or a refreshed selector changed;
  // only a committed nickname is taken into it, so that it tells what each row's
  // entry holds uncommitted.
  Json drawn_queue_ = Json::array();
  std::optional<std::int64_t> drawn_index_;
  std::unordered_map<std::string, std::size_t> block_of_frame_;
  std::map<std::pair<long long, long long>, long long> shape_heights_;
  long long list_height_ = 0;
  // A redraw is under way: the view is filled once it is done.
  bool rendering_ = false;
  // A fill of the view waits for Tk's next idle moment.
  bool fill_pending_ = false;
  // Lets idle callbacks of redraws outlive the window harmlessly.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// Puts the factory of this window into the Streams window's neighbours: the
// toolbar's "Gmail & Castles" then opens it over the main window's root.
void install_account_window(StreamsWindowNeighbours& neighbours);

}  // namespace zuv
