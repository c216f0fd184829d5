// The frame of the Gmail & Castle Accounts window and the drawing of the shown
// queue.
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/text.hpp"
#include "core/utf8.hpp"
#include "gui/account_window.hpp"
#include "gui/flag_scope.hpp"
#include "gui/gui_panels.hpp"
#include "gui/gui_theme.hpp"
#include "gui/ttk_style.hpp"

namespace zuv {
namespace {

// Style of the check box in a panel's header, which stands on the dark header bar. _build gives it
// the ordinary check box layout before a panel is drawn with it.
constexpr const char* kRowCheckStyle = "Account.Row.TCheckbutton";

// Tk reads two numbers by option: for -padx and -pady they are the space before and after, so
// pair(0, 10) leaves 10 pixels below; for a ttk -padding they are the horizontal and the vertical
// space.
TclObj pair(int first, int second) {
  return TclObj::list({first, second});
}

// Zero takes the plural as well: 0 gives "0 castles", 1 gives "1 castle".
std::string castle_count(std::size_t count) {
  return std::to_string(count) + " castle" + (count == 1 ? "" : "s");
}

}  // namespace

// Builds the window once, from top to bottom. The first drawing comes last because it needs the
// canvas, the binding tags and the add button that the steps before it make.
void GmailCastleWindow::_build() {
  const TtkStyle style(window_.app());
  style.layout(kRowCheckStyle, style.layout("TCheckbutton"));
  style.configure(kRowCheckStyle, {{"-background", TclObj(gui_theme::ROW_DARK)}});
  // A state map wins over a configured value, and the base style's map is inherited, so the dark
  // colour is set for the active state too; else the box could change colour under the pointer.
  style.map(kRowCheckStyle, "-background", {{"active", TclObj(gui_theme::ROW_DARK)}});

  const Widget outer =
      Widget::create(window_, "ttk::frame", {{"-style", "Window.TFrame"}, {"-padding", 14}});
  outer.pack({{"-fill", "both"}, {"-expand", true}});
  build_toolbar(outer);
  build_queue_selector(outer);
  const Widget list_view = build_list_view(outer);
  bind_row_tags();
  build_footer(outer, list_view);
  window_.bind(
      "<FocusIn>", [this](const TkEvent& event) { take_pending_focus(event); }, true);
  _render_accounts();
}

void GmailCastleWindow::build_toolbar(const Widget& outer) {
  TkApp& app = window_.app();
  const Widget toolbar =
      Widget::create(outer, "ttk::frame", {{"-style", "Panel.TFrame"}, {"-padding", 12}});
  toolbar.pack({{"-fill", "x"}, {"-pady", pair(0, 10)}});
  Widget::create(toolbar, "ttk::label",
                 {{"-text", kBoxTitle},
                  {"-style", "Panel.TLabel"},
                  {"-font", TclObj::list({"Segoe UI Semibold", 15})}})
      .pack({{"-side", "left"}});
  const auto [import_button, export_button] = json_buttons(
      toolbar,
      std::vector<ExportChoice>{{"With settings", [this] { _export_config(); }},
                                {"Without settings", [this] { _export_accounts_only(); }}},
      [this] { _import_accounts(); });
  import_json_button_ = import_button;
  export_json_button_ = export_button;
  // The menu is looked up through the button's own -menu option, so this member and the button
  // refer to the same widget.
  export_menu_ = Widget(app, export_button.cget("-menu").str());
}

void GmailCastleWindow::build_queue_selector(const Widget& outer) {
  TkApp& app = window_.app();
  const Widget target_bar =
      Widget::create(outer, "ttk::frame", {{"-style", "Panel.TFrame"}, {"-padding", pair(10, 7)}});
  target_bar.pack({{"-fill", "x"}, {"-pady", pair(0, 8)}});
  Widget::create(target_bar, "ttk::label",
                 {{"-text", stream_mode_ ? "Stream account queue:" : "LDPlayer account queue:"},
                  {"-style", "Panel.TLabel"}})
      .pack({{"-side", "left"}});
  // The combobox stays linked to this variable for as long as it stands, so the window owns it
  // rather than this function.
  emulator_var_ = std::make_unique<TkVariable>(app, TclObj(""));
  emulator_combo_ = Widget::create(target_bar, "ttk::combobox",
                                   {{"-state", "readonly"},
                                    {"-width", 40},
                                    {"-style", "Profile.TCombobox"},
                                    {"-textvariable", *emulator_var_}});
  emulator_combo_->bind("<<ComboboxSelected>>", [this](const TkEvent&) { _emulator_changed(); });
  // The button is packed before the list, so a narrow window narrows the list and
  // never hides the button.
  Widget::create(target_bar, "ttk::button",
                 {{"-text", "Refresh list"}, {"-command", [this] { _refresh_target_list(); }}})
      .pack({{"-side", "right"}});
  emulator_combo_->pack(
      {{"-side", "left"}, {"-fill", "x"}, {"-expand", true}, {"-padx", pair(10, 8)}});
  _refresh_emulator_choices();
}

// Makes the canvas and its scroll bar and joins them both ways: the canvas reports its view to the
// bar, and the bar moves the canvas. Panels in the view are filled in by fill_view, so both paths
// have to lead to it.
Widget GmailCastleWindow::build_list_view(const Widget& outer) {
  TkApp& app = window_.app();
  const Widget list_view =
      Widget::create(outer, "ttk::frame", {{"-style", "Panel.TFrame"}, {"-padding", 6}});
  list_view.pack({{"-fill", "both"}, {"-expand", true}});
  const Widget scrollbar = Widget::create(list_view, "ttk::scrollbar", {{"-orient", "vertical"}});
  scrollbar.pack({{"-side", "right"}, {"-fill", "y"}});
  const Widget canvas = Widget::create(list_view, "canvas",
                                       {{"-background", TclObj(gui_theme::APP_BG)},
                                        {"-highlightthickness", 0},
                                        {"-borderwidth", 0}});
  // Tk adds the first and last visible fractions to this command, and they go on to the scroll bar
  // unchanged. During a redraw no fill is queued, since place_view fills the view itself.
  canvas.configure(
      {{"-yscrollcommand", canvas.command([this, &app, scrollbar](const CommandArgs& args) {
          call_with(app, {scrollbar.path(), "set"}, args);
          // The view moved some other way than through the window's own handlers.
          if (fill_pending_ || rendering_) return;
          // Many view changes before Tk is idle share one queued fill. While this flag stays set,
          // no further fill is queued from here.
          fill_pending_ = true;
          // The idle call can outlive the window, so it holds a weak reference and touches the
          // window's members only after the flag is found alive and true.
          const std::weak_ptr<bool> alive = alive_;
          app.after_idle([this, alive] {
            const std::shared_ptr<bool> open = alive.lock();
            if (open && *open) fill_view();
          });
        })}});
  canvas.pack({{"-side", "left"}, {"-fill", "both"}, {"-expand", true}});
  // Dragging the bar fills the view within the same call and does not wait for the idle fill, so
  // the panels scrolled to are there at once.
  scrollbar.configure(
      {{"-command", scrollbar.command([this, &app, canvas](const CommandArgs& args) {
          call_with(app, {canvas.path(), "yview"}, args);
          fill_view();
        })}});
  // Panels are children of the canvas itself, so the canvas and the content are one widget. "rows"
  // is not a widget but the canvas tag shared by the list's items, by which clear_list deletes
  // them together.
  accounts_canvas_ = canvas;
  accounts_content_ = canvas;
  accounts_window_ = "rows";
  canvas.bind("<Configure>", [this](const TkEvent& event) { _resize_accounts_content(event); });
  canvas.bind_wheel([this](const TkEvent& event) { return _scroll_accounts(event); }, true);
  content_wheel_bound_ = true;
  return list_view;
}

// Sets up the binding tags that list widgets share. A tag's handlers run for a widget only when
// the tag is among that widget's bindtags; render_account adds the entry and title tags. The
// window's path in each name keeps two windows' handlers apart.
void GmailCastleWindow::bind_row_tags() {
  TkApp& app = window_.app();
  const Widget& canvas = *accounts_canvas_;
  // The rows reach the wheel through one binding tag: a binding of each widget of
  // its own would make destroying a long list slow in Tk.
  wheel_tag_ = "AccountWheel" + window_.path();
  app.bind_wheel(canvas.path(), wheel_tag_,
                 bind_handler([this](const TkEvent& event) { return _scroll_accounts(event); }),
                 false);
  // Has to follow the naming of wheel_tag_, because the Tab handlers are bound to that same tag.
  bind_list_keys();
  entry_tag_ = "AccountEntry" + window_.path();
  const auto commit_shown = [this](const TkEvent& event) {
    // One handler serves all nickname entries, so the row is found from the path of the widget
    // that sent the event. A path no longer registered belongs to a replaced row and is ignored.
    const auto found = nickname_entries_.find(event.widget);
    if (found == nickname_entries_.end()) return;
    // A redraw during the commit replaces the rows; these stay.
    const CastlePosition position = shown_nicknames_[found->second].position;
    const std::shared_ptr<TkVariable> variable = shown_nicknames_[found->second].variable;
    commit_entry(position, *variable);
  };
  for (const char* sequence : {"<FocusOut>", "<Return>"})
    app.bind(canvas.path(), entry_tag_, sequence, bind_handler(commit_shown), false);
  title_tag_ = "AccountTitle" + window_.path();
  // Tk sends this event when a title's width changes, which is when its address may need other
  // line breaks.
  app.bind(canvas.path(), title_tag_, "<Configure>",
           bind_handler([this](const TkEvent& event) { refit_title(event); }), false);
}

// Makes the button that draw_rows and draw_banners switch on and off, so it must run before the
// first drawing.
void GmailCastleWindow::build_footer(const Widget& outer, const Widget& list_view) {
  const Widget footer =
      Widget::create(outer, "ttk::frame", {{"-style", "Panel.TFrame"}, {"-padding", pair(8, 6)}});
  // Packed before the list, which expands: at the smallest size the list gives
  // up its height and the footer stays.
  footer.pack(
      {{"-side", "bottom"}, {"-fill", "x"}, {"-pady", pair(10, 0)}, {"-before", list_view.path()}});
  add_account_button_ =
      Widget::create(footer, "ttk::button",
                     {{"-text", "Add another Gmail"}, {"-command", [this] { _add_gmail(); }}});
  add_account_button_->pack({{"-side", "left"}});
}

void GmailCastleWindow::_render_accounts(bool scroll_to_end) {
  draw_list(scroll_to_end ? ListPlace::end : ListPlace::kept);
}

// The one way to redraw the list with the focus kept: the spot is noted while the old widgets
// exist, the rows are replaced, and the focus is put back on the new ones. Without a spot the
// focus is left alone.
void GmailCastleWindow::draw_list(ListPlace place) {
  // Every redraw destroys the control that holds the focus.
  std::optional<FocusSpot> spot = focus_spot();
  if (spot) spot->to_add_gmail = place == ListPlace::end;
  draw_rows(place);
  if (spot) restore_focus(*spot);
  // A selection is the user's only while it is shown: an entry drawn later, when
  // another widget may hold one, gets none.
  for (auto& [position, view] : entry_views_)
    view.selection.reset();
}

// Replaces the whole list: clear, banners, panels, then the view. Banners go first because blocks
// stand in the list in the order they are added.
void GmailCastleWindow::draw_rows(ListPlace place) {
  // Read before clear_list, since the blocks it refers to are gone afterwards. With any other
  // place the anchor stays empty.
  const ListAnchor anchor = place == ListPlace::kept ? list_anchor() : ListAnchor{};
  // While this flag is up, the canvas's scroll command queues no fill against a half-built list.
  // place_view lowers it early, once the blocks have their heights.
  const FlagScope scope(rendering_);
  clear_list();
  // Without a chosen queue the list is one banner and nothing can be added. clear_list has emptied
  // the blocks, so the front one is this banner.
  if (!selected_index_) {
    add_account_button_->configure({{"-state", "disabled"}});
    Widget::create(banner_frame(), "ttk::label",
                   {{"-text", "No streams configured"}, {"-style", "Panel.TLabel"}})
        .pack({{"-anchor", "w"}, {"-padx", 12}, {"-pady", 10}});
    // A packed frame learns its requested height when Tk runs its idle work; read earlier, the
    // height would not yet count the label.
    window_.app().call({"update", "idletasks"});
    blocks_.front().height = blocks_.front().frame->winfo("reqheight").to_int();
    _update_accounts_scrollregion();
    return;
  }
  const bool measure = draw_banners();
  stack_panels(measure);
  place_view(anchored_top(anchor), place == ListPlace::end);
}

// Takes down the drawn list and leaves the containers empty for the next one. Entry state is
// carried over first, while the old entries and their variables still exist; add_account_block
// picks up the kept text later.
void GmailCastleWindow::clear_list() {
  TkApp& app = window_.app();
  carry_entry_views();
  for (std::size_t index = 0; index < blocks_.size(); ++index)
    drop_block(index);
  blocks_.clear();
  block_of_frame_.clear();
  // A destroyed window leaves its canvas item behind.
  accounts_canvas_->call("delete", {accounts_window_});
  for (const TclObj& child : accounts_content_->winfo("children").elements())
    Widget(app, child.str()).destroy();
  // The variables are let go after the widgets linked to them have been destroyed.
  castle_vars_.clear();
  titles_.clear();
  shown_nicknames_.clear();
  nickname_entries_.clear();
  castle_enabled_vars_.clear();
  gmail_enabled_vars_.clear();
  // The queue as drawn is noted before the panels are added, because measure_shapes reads accounts
  // from it by the index stored in each block.
  drawn_queue_ = account_data_;
  drawn_index_ = selected_index_;
}

// Adds the notices above the panels and tells whether there are any, since their heights then need
// measuring. A storage error takes the place of the unassigned accounts notice, while the notice
// for an empty queue can stand beside either.
bool GmailCastleWindow::draw_banners() {
  bool drawn = false;
  if (!account_storage_error_.empty()) {
    Widget::create(banner_frame(), "label",
                   {{"-text", "Saved account data could not be loaded: " + account_storage_error_},
                    {"-background", "#3b2929"},
                    {"-foreground", "#f0b4ae"},
                    {"-justify", "left"},
                    {"-anchor", "w"},
                    {"-wraplength", 680},
                    {"-padx", 12},
                    {"-pady", 10}})
        .pack({{"-fill", "x"}, {"-pady", pair(0, 8)}});
    add_account_button_->configure({{"-state", "disabled"}});
    drawn = true;
  } else {
    // Undoes the disabling left by an earlier drawing that had an error or no chosen queue.
    add_account_button_->configure({{"-state", "normal"}});
    const auto pending = account_store_.find("unassigned_legacy");
    if (pending != account_store_.end() && !pending->is_null()) {
      const Widget banner = Widget::create(banner_frame(), "ttk::frame",
                                           {{"-style", "Panel.TFrame"}, {"-padding", 12}});
      banner.pack({{"-fill", "x"}, {"-pady", pair(0, 8)}});
      // A value that is not an array still gets the notice, with a count of 0.
      const std::size_t count = pending->is_array() ? pending->size() : 0;
      Widget::create(banner, "ttk::label",
                     {{"-text", "Unassigned Gmail accounts (" + std::to_string(count) + ")"},
                      {"-style", "Panel.TLabel"},
                      {"-wraplength", 610},
                      {"-justify", "left"}})
          .pack({{"-side", "left"}, {"-fill", "x"}, {"-expand", true}});
      Widget::create(
          banner, "ttk::button",
          {{"-text", "Assign to " + _target_label()}, {"-command", [this] { _assign_legacy(); }}})
          .pack({{"-side", "right"}, {"-padx", pair(10, 0)}});
      drawn = true;
    }
  }
  if (account_data_.empty()) {
    const Widget empty = Widget::create(banner_frame(), "ttk::frame",
                                        {{"-style", "Panel.TFrame"}, {"-padding", 18}});
    empty.pack({{"-fill", "x"}, {"-pady", pair(0, 8)}});
    Widget::create(empty, "ttk::label",
                   {{"-text", "No Gmail accounts yet"}, {"-style", "PanelTitle.TLabel"}})
        .pack({{"-anchor", "w"}});
    drawn = true;
  }
  return drawn;
}

// First gives every account a block without drawing its panel, then finds the heights, then
// updates the scroll region, which depends on them.
void GmailCastleWindow::stack_panels(bool measure) {
  for (std::size_t account_index = 0; account_index < account_data_.size(); ++account_index)
    add_account_block(account_index, account_data_[account_index]);
  measure_shapes(measure);
  _update_accounts_scrollregion();
}

// Gives each block its height without drawing every panel. Panels of equal shape are equally high:
// fifty open accounts with three castles and a one-line address share the shape {3, 1} and need
// one probe. Heights are kept between redraws, so a known shape is not probed again.
void GmailCastleWindow::measure_shapes(bool measure) {
  std::map<std::pair<long long, long long>, Widget> probes;
  for (const ListBlock& block : blocks_) {
    // Banners have no account and no shape; their own frames are measured below.
    if (!block.account) continue;
    if (shape_heights_.contains(block.shape) || probes.contains(block.shape)) continue;
    // One panel of each new shape, never shown, tells the height of all of them.
    const Widget probe =
        Widget::create(*accounts_canvas_, "ttk::frame", {{"-style", "Window.TFrame"}});
    // The probe uses the account's check box and nickname variables, so add_account_block must
    // have made them. Passing no entry list keeps the probe out of the title and entry
    // bookkeeping.
    render_account(probe, *block.account, drawn_queue_[*block.account], block.shape.first < 0,
                   nullptr);
    probes.emplace(block.shape, probe);
  }
  // One layout pass serves all probes and banners together. It is skipped when there are no
  // banners and every shape is known.
  if (measure || !probes.empty()) window_.app().call({"update", "idletasks"});
  for (const auto& [shape, probe] : probes) {
    shape_heights_[shape] = probe.winfo("reqheight").to_int();
    probe.destroy();
  }
  for (ListBlock& block : blocks_) {
    // The lookup cannot miss: each account's shape was either known already or has just been
    // probed.
    block.height =
        block.account ? shape_heights_.at(block.shape) : block.frame->winfo("reqheight").to_int();
  }
}

// Moves the view to a distance in pixels from the top of the list, or to its end, and does it
// twice: at once, and again when Tk is idle and the new rows have been laid out.
void GmailCastleWindow::place_view(double top, bool scroll_to_end) {
  TkApp& app = window_.app();
  const auto move_view = [this, scroll_to_end, top] {
    // Tk wants a share of the whole: top 500 in a list 2000 high gives 0.25. An empty list gives 0
    // and avoids dividing by zero. The height is read at each call, so the later move uses the
    // current one.
    const double fraction = list_height_ > 0 ? top / static_cast<double>(list_height_) : 0.0;
    accounts_canvas_->call("yview", {"moveto", scroll_to_end ? 1.0 : fraction});
  };
  // Drawn at once where the list will stand, so that the view fills in one go.
  move_view();
  rendering_ = false;
  fill_view();

  _bind_accounts_mousewheel(*accounts_content_);
  const std::weak_ptr<bool> alive = alive_;
  app.after_idle([this, alive, move_view] {
    // The window may have closed before Tk was idle.
    const std::shared_ptr<bool> open = alive.lock();
    if (!open || !*open || !accounts_canvas_->exists()) return;
    // The new rows are laid out first, so the position applies to their extent
    // rather than to the list as it stood before the redraw.
    window_.app().call({"update", "idletasks"});
    // The idle work just run can include other callbacks, so the window and the canvas are checked
    // again before they are used.
    if (!*open || !accounts_canvas_->exists()) return;
    _update_accounts_scrollregion();
    move_view();
    fill_view();
  });
}

// Adds a block that is drawn from the start and returns its empty frame for the caller to fill.
// Its height is not known until the caller's content has been laid out.
Widget GmailCastleWindow::banner_frame() {
  const Widget& canvas = *accounts_canvas_;
  Widget frame = Widget::create(canvas, "ttk::frame", {{"-style", "Window.TFrame"}});
  ListBlock block;
  // The item carries two tags: the shared one, for acting on all rows, and the frame's path, for
  // finding this one.
  block.item =
      canvas
          .call("create", {"window", 0, 0, "-anchor", "nw", "-window", frame.path(), "-tags",
                           TclObj::list({accounts_window_, frame.path()}), "-width", item_width()})
          .str();
  block.frame = frame;
  // The size before the push is the index the new block is about to get, so this line must stay
  // ahead of it.
  block_of_frame_.emplace(frame.path(), blocks_.size());
  blocks_.push_back(std::move(block));
  return frame;
}

// Prepares an account without making widgets: its variables, its nicknames and a block with a
// shape. The account must hold a "castles" array; a missing email counts as empty text.
void GmailCastleWindow::add_account_block(std::size_t account_index, const Json& account) {
  TkApp& app = window_.app();
  const std::string email = account.value("email", std::string());
  const Json& castles = account["castles"];
  // Collapsed accounts are remembered by address with letter case folded, so they stay collapsed
  // when only the case differs.
  const bool collapsed = account_collapsed_.contains(casefold(email));
  // The header's box is ticked when no castle is off. With no castles that is true as well, and
  // render_account then disables the box.
  bool all_enabled = true;
  for (const Json& castle : castles)
    all_enabled = all_enabled && _castle_is_enabled(account, castle.get<std::string>());
  gmail_enabled_vars_[account_index] = std::make_shared<TkVariable>(app, TclObj(all_enabled));
  // Nicknames of all open accounts share one vector, and this is where this account's begin. If
  // the first account has two castles and is open, the second starts at 2; a collapsed account
  // adds none.
  const std::size_t first_nickname = shown_nicknames_.size();
  if (!collapsed) {
    for (std::size_t castle_index = 0; castle_index < castles.size(); ++castle_index) {
      const std::string nickname = castles[castle_index].get<std::string>();
      const CastlePosition position{account_index, castle_index};
      castle_enabled_vars_[position] =
          std::make_shared<TkVariable>(app, TclObj(_castle_is_enabled(account, nickname)));
      const auto variable = std::make_shared<TkVariable>(app, TclObj(nickname));
      castle_vars_[position] = variable;
      // The trace is attached after the variable has its first value, so the flag tells of later
      // writes only.
      auto written = std::make_shared<bool>(false);
      variable->trace_write([written] { *written = true; });
      // Text typed before the redraw, still to be committed: the trace marks it.
      const auto kept = entry_views_.find(position);
      if (kept != entry_views_.end() && kept->second.text) {
        variable->set(*kept->second.text);
        // Kept text is used once; left in place, it would overwrite the nickname again at the next
        // redraw.
        kept->second.text.reset();
      }
      shown_nicknames_.push_back({position, variable, nickname, std::move(written)});
    }
  }
  ListBlock block;
  block.account = account_index;
  block.first_nickname = first_nickname;
  // A collapsed panel is -1 rather than 0 because an open panel without castles is a different
  // height: it still shows the button for adding one. With a one-line address these are {-1, 1}
  // and {0, 1}.
  block.shape = {collapsed ? -1 : static_cast<long long>(castles.size()),
                 static_cast<long long>(address_lines(email).size())};
  blocks_.push_back(std::move(block));
}

// Builds one account's panel inside the given frame, for the list or as a probe. With an entry
// list the panel's title and entries are registered and tagged; with a null one it is only there
// to be measured. Both build the same widgets, or the measured height would be wrong.
void GmailCastleWindow::render_account(const Widget& frame, std::size_t account_index,
                                       const Json& account, bool collapsed,
                                       std::vector<std::string>* entries) {
  TkApp& app = window_.app();
  const std::string email = account.value("email", std::string());
  const Json& castles = account["castles"];

  const Widget panel =
      Widget::create(frame, "ttk::frame", {{"-style", "Panel.TFrame"}, {"-padding", 9}});
  panel.pack({{"-fill", "x"}, {"-pady", pair(0, 8)}});
  const Widget header =
      Widget::create(panel, "frame", {{"-background", TclObj(gui_theme::ROW_DARK)}});
  header.pack({{"-fill", "x"}});
  // Made first, so that the address reads before its castle count. One
  // character wide: the address asks for no room and is wrapped to what the
  // panel gives it, so that every Gmail shows its whole address.
  std::string lines;
  // The same split gives the second number of the shape, so the title starts with as many lines as
  // its height was measured for.
  for (const std::string& line : address_lines(email))
    lines += (lines.empty() ? "" : "\n") + line;
  const Widget title = Widget::create(header, "ttk::label",
                                      {{"-text", lines},
                                       {"-style", "PanelTitle.TLabel"},
                                       {"-anchor", "w"},
                                       {"-justify", "left"},
                                       {"-width", 1}});
  title.pack({{"-side", "bottom"}, {"-fill", "x"}, {"-padx", pair(2, 8)}, {"-pady", pair(0, 6)}});
  // The controls on a line of their own, made in the order Tab walks them: the
  // address below them has the panel's whole width, at every size.
  const Widget bar =
      Widget::create(header, "frame", {{"-background", TclObj(gui_theme::ROW_DARK)}});
  bar.pack({{"-fill", "x"}});
  const Widget toggle =
      Widget::create(bar, "ttk::button",
                     {{"-text", collapsed ? "Show castles" : "Hide castles"},
                      {"-width", 12},
                      {"-command", [this, account_index] { _toggle_account(account_index); }}});
  // The command below holds its own share of this variable, so a redraw that empties the map
  // cannot free it while the command runs.
  const std::shared_ptr<TkVariable> gmail_enabled = gmail_enabled_vars_.at(account_index);
  const Widget group_check =
      Widget::create(bar, "ttk::checkbutton",
                     {{"-style", kRowCheckStyle},
                      {"-variable", *gmail_enabled},
                      {"-command", [this, account_index, gmail_enabled] {
                         _set_gmail_castles_enabled(account_index, *gmail_enabled);
                       }}});
  if (castles.empty()) group_check.configure({{"-state", "disabled"}});
  const Widget count =
      Widget::create(bar, "ttk::label",
                     {{"-text", castle_count(castles.size())}, {"-style", "PanelTitle.TLabel"}});
  // As wide as their captions, not the theme's least button width: at the
  // window's smallest size the castle count needs the room.
  const Widget edit =
      Widget::create(bar, "ttk::button",
                     {{"-text", "Edit Gmail"}, {"-width", 0}, {"-command", [this, account_index] {
                                                                 _edit_gmail(account_index);
                                                               }}});
  const Widget remove = Widget::create(
      bar, "ttk::button", {{"-text", "Delete"}, {"-width", 0}, {"-command", [this, account_index] {
                                                                  _delete_gmail(account_index);
                                                                }}});
  toggle.pack({{"-side", "left"}, {"-padx", pair(0, 8)}, {"-pady", 5}});
  group_check.pack({{"-side", "left"}, {"-padx", pair(0, 6)}, {"-pady", 5}});
  // Packed from the right, the first stands outermost: the row reads count, "Edit Gmail",
  // "Delete". Tab follows the order of making instead, which is why "Edit Gmail" is made first.
  remove.pack({{"-side", "right"}, {"-padx", pair(3, 0)}, {"-pady", 5}});
  edit.pack({{"-side", "right"}, {"-padx", 3}, {"-pady", 5}});
  count.pack({{"-side", "right"}, {"-padx", pair(0, 7)}});
  if (entries != nullptr) {
    titles_.emplace(title.path(), email);
    std::vector<TclObj> tags = app.call({"bindtags", title.path()}).elements();
    // Placed second, the tag runs after the widget's own bindings and before those of its class.
    tags.insert(tags.begin() + 1, TclObj(title_tag_));
    app.call({"bindtags", title.path(), TclObj::list(tags)});
  }
  if (collapsed) return;

  for (std::size_t castle_index = 0; castle_index < castles.size(); ++castle_index) {
    // The row's commands carry positions, not nicknames. Once a castle is added or removed these
    // may point at another row, so the list has to be redrawn after such a change.
    const CastlePosition position{account_index, castle_index};
    const Widget row = Widget::create(panel, "ttk::frame", {{"-style", "Panel.TFrame"}});
    row.pack({{"-fill", "x"}, {"-padx", pair(28, 0)}, {"-pady", pair(6, 0)}});
    const std::shared_ptr<TkVariable> enabled = castle_enabled_vars_.at(position);
    Widget::create(row, "ttk::checkbutton",
                   {{"-style", "TCheckbutton"},
                    {"-variable", *enabled},
                    {"-command",
                     [this, position, enabled] {
                       _set_castle_enabled(position.first, position.second, *enabled);
                     }}})
        .pack({{"-side", "left"}, {"-padx", pair(0, 4)}});
    Widget::create(row, "ttk::label", {{"-text", "Castle nickname"}, {"-style", "Panel.TLabel"}})
        .pack({{"-side", "left"}, {"-padx", pair(0, 8)}});
    const Widget entry =
        Widget::create(row, "ttk::entry", {{"-textvariable", *castle_vars_.at(position)}});
    entry.pack({{"-side", "left"}, {"-fill", "x"}, {"-expand", true}});
    if (entries != nullptr) {
      // Paths are added in castle order, so an entry can be found by its castle index.
      entries->push_back(entry.path());
      std::vector<TclObj> tags = app.call({"bindtags", entry.path()}).elements();
      tags.insert(tags.begin() + 1, TclObj(entry_tag_));
      app.call({"bindtags", entry.path(), TclObj::list(tags)});
    }
    Widget::create(
        row, "ttk::button",
        {{"-text", "Delete"},
         {"-width", 8},
         {"-command", [this, position] { _delete_castle(position.first, position.second); }}})
        .pack({{"-side", "left"}, {"-padx", pair(8, 0)}});
  }
  // Made after the castle rows, so Tab reaches it last in the panel; its left space of 28 lines it
  // up with them.
  Widget::create(panel, "ttk::button",
                 {{"-text", "Add another castle"},
                  {"-command", [this, account_index] { _add_castle(account_index); }}})
      .pack({{"-anchor", "w"}, {"-padx", pair(28, 0)}, {"-pady", pair(8, 1)}});
}

}  // namespace zuv
