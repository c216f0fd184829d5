// The frame of the Gmail & Castle Accounts window, the drawing of the shown queue
// and the scrolling of the account list.
#include <memory>
#include <string>
#include <vector>

#include "core/text.hpp"
#include "gui/account_window.hpp"
#include "gui/gui_panels.hpp"
#include "gui/gui_theme.hpp"
#include "gui/ttk_style.hpp"

namespace zuv {
namespace {

constexpr const char* kRowCheckStyle = "Account.Row.TCheckbutton";
// Rows per list frame: about 40 pixels each, so a frame stays near 800 pixels,
// far below X's limit, however long the queue; a wheel step that brings a frame
// into view maps only its few windows.
constexpr int kRowsPerListFrame = 20;

TclObj pair(int first, int second) {
  return TclObj::list({first, second});
}

std::string castle_count(std::size_t count) {
  return std::to_string(count) + " castle" + (count == 1 ? "" : "s");
}

}  // namespace

void GmailCastleWindow::_build() {
  TkApp& app = window_.app();
  const TtkStyle style(app);
  style.layout(kRowCheckStyle, style.layout("TCheckbutton"));
  style.configure(kRowCheckStyle, {{"-background", TclObj(gui_theme::ROW_DARK)}});
  style.map(kRowCheckStyle, "-background", {{"active", TclObj(gui_theme::ROW_DARK)}});

  const Widget outer =
      Widget::create(window_, "ttk::frame", {{"-style", "Window.TFrame"}, {"-padding", 14}});
  outer.pack({{"-fill", "both"}, {"-expand", true}});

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
  export_menu_ = Widget(app, export_button.cget("-menu").str());

  const Widget target_bar =
      Widget::create(outer, "ttk::frame", {{"-style", "Panel.TFrame"}, {"-padding", pair(10, 7)}});
  target_bar.pack({{"-fill", "x"}, {"-pady", pair(0, 8)}});
  Widget::create(target_bar, "ttk::label",
                 {{"-text", stream_mode_ ? "Stream account queue:" : "LDPlayer account queue:"},
                  {"-style", "Panel.TLabel"}})
      .pack({{"-side", "left"}});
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

  const Widget list_view =
      Widget::create(outer, "ttk::frame", {{"-style", "Panel.TFrame"}, {"-padding", 6}});
  list_view.pack({{"-fill", "both"}, {"-expand", true}});
  const Widget scrollbar = Widget::create(list_view, "ttk::scrollbar", {{"-orient", "vertical"}});
  scrollbar.pack({{"-side", "right"}, {"-fill", "y"}});
  const Widget canvas = Widget::create(list_view, "canvas",
                                       {{"-background", TclObj(gui_theme::APP_BG)},
                                        {"-highlightthickness", 0},
                                        {"-borderwidth", 0}});
  canvas.configure({{"-yscrollcommand", canvas.command([&app, scrollbar](const CommandArgs& args) {
                       call_with(app, {scrollbar.path(), "set"}, args);
                     })}});
  canvas.pack({{"-side", "left"}, {"-fill", "both"}, {"-expand", true}});
  scrollbar.configure({{"-command", scrollbar.command([&app, canvas](const CommandArgs& args) {
                          call_with(app, {canvas.path(), "yview"}, args);
                        })}});
  accounts_canvas_ = canvas;
  accounts_content_ = canvas;
  accounts_window_ = "rows";
  canvas.bind("<Configure>", [this](const TkEvent& event) { _resize_accounts_content(event); });
  canvas.bind_wheel([this](const TkEvent& event) { return _scroll_accounts(event); }, true);
  content_wheel_bound_ = true;
  // The rows reach the wheel through one binding tag: a binding of each widget of
  // its own would make destroying a long list slow in Tk.
  wheel_tag_ = "AccountWheel" + window_.path();
  app.bind_wheel(canvas.path(), wheel_tag_,
                 bind_handler([this](const TkEvent& event) { return _scroll_accounts(event); }),
                 false);
  entry_tag_ = "AccountEntry" + window_.path();
  const auto commit_shown = [this](const TkEvent& event) {
    const auto found = nickname_entries_.find(event.widget);
    if (found == nickname_entries_.end()) return;
    // A redraw during the commit replaces the rows; these stay.
    const CastlePosition position = shown_nicknames_[found->second].position;
    const std::shared_ptr<TkVariable> variable = shown_nicknames_[found->second].variable;
    commit_entry(position, *variable);
  };
  for (const char* sequence : {"<FocusOut>", "<Return>"})
    app.bind(canvas.path(), entry_tag_, sequence, bind_handler(commit_shown), false);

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

  _render_accounts();
}

void GmailCastleWindow::_render_accounts(bool scroll_to_end) {
  TkApp& app = window_.app();
  const Widget& content = *accounts_content_;
  double previous_position = 0.0;
  try {
    previous_position = accounts_canvas_->call("yview").elements().at(0).to_double();
  } catch (const TclError&) {  // NOLINT(bugprone-empty-catch): the top of the list then
  }
  // A destroyed window leaves its canvas item behind.
  accounts_canvas_->call("delete", {accounts_window_});
  list_item_tops_.clear();
  list_frame_heights_.clear();
  for (const TclObj& child : content.winfo("children").elements())
    Widget(app, child.str()).destroy();
  list_frame_.reset();
  list_frame_lines_ = 0;
  castle_vars_.clear();
  shown_nicknames_.clear();
  nickname_entries_.clear();
  castle_enabled_vars_.clear();
  gmail_enabled_vars_.clear();

  if (!selected_index_) {
    add_account_button_->configure({{"-state", "disabled"}});
    Widget::create(list_frame(1), "ttk::label",
                   {{"-text", "No streams configured"}, {"-style", "Panel.TLabel"}})
        .pack({{"-anchor", "w"}, {"-padx", 12}, {"-pady", 10}});
    _update_accounts_scrollregion();
    return;
  }

  if (!account_storage_error_.empty()) {
    Widget::create(list_frame(2), "label",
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
  } else {
    add_account_button_->configure({{"-state", "normal"}});
    const auto pending = account_store_.find("unassigned_legacy");
    if (pending != account_store_.end() && !pending->is_null()) {
      const Widget banner = Widget::create(list_frame(2), "ttk::frame",
                                           {{"-style", "Panel.TFrame"}, {"-padding", 12}});
      banner.pack({{"-fill", "x"}, {"-pady", pair(0, 8)}});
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
    }
  }

  if (account_data_.empty()) {
    const Widget empty =
        Widget::create(list_frame(2), "ttk::frame", {{"-style", "Panel.TFrame"}, {"-padding", 18}});
    empty.pack({{"-fill", "x"}, {"-pady", pair(0, 8)}});
    Widget::create(empty, "ttk::label",
                   {{"-text", "No Gmail accounts yet"}, {"-style", "PanelTitle.TLabel"}})
        .pack({{"-anchor", "w"}});
  }
  for (std::size_t account_index = 0; account_index < account_data_.size(); ++account_index)
    render_account(account_index, account_data_[account_index]);

  _bind_accounts_mousewheel(content);
  const std::weak_ptr<bool> alive = alive_;
  app.after_idle([this, alive, scroll_to_end, previous_position] {
    // The window may have closed before Tk was idle.
    const std::shared_ptr<bool> open = alive.lock();
    if (!open || !*open || !accounts_canvas_->exists()) return;
    // The new rows are laid out first, so the position applies to their extent
    // rather than to the list as it stood before the redraw.
    window_.app().call({"update", "idletasks"});
    if (!*open || !accounts_canvas_->exists()) return;
    _update_accounts_scrollregion();
    accounts_canvas_->call("yview", {"moveto", scroll_to_end ? 1.0 : previous_position});
  });
}

void GmailCastleWindow::render_account(std::size_t account_index, const Json& account) {
  TkApp& app = window_.app();
  const std::string email = account.value("email", std::string());
  const Json castles = account.value("castles", Json::array());
  const bool collapsed = account_collapsed_.contains(casefold(email));

  const int rows = 2 + (collapsed ? 0 : static_cast<int>(castles.size()));
  const Widget panel =
      Widget::create(list_frame(rows), "ttk::frame", {{"-style", "Panel.TFrame"}, {"-padding", 9}});
  panel.pack({{"-fill", "x"}, {"-pady", pair(0, 8)}});
  const Widget header =
      Widget::create(panel, "frame", {{"-background", TclObj(gui_theme::ROW_DARK)}});
  header.pack({{"-fill", "x"}});
  Widget::create(header, "ttk::button",
                 {{"-text", collapsed ? "Show castles" : "Hide castles"},
                  {"-width", 12},
                  {"-command", [this, account_index] { _toggle_account(account_index); }}})
      .pack({{"-side", "left"}, {"-padx", pair(0, 8)}, {"-pady", 5}});

  bool all_enabled = true;
  for (const Json& castle : castles)
    all_enabled = all_enabled && _castle_is_enabled(account, castle.get<std::string>());
  const auto gmail_enabled = std::make_shared<TkVariable>(app, TclObj(all_enabled));
  gmail_enabled_vars_[account_index] = gmail_enabled;
  const Widget group_check =
      Widget::create(header, "ttk::checkbutton",
                     {{"-style", kRowCheckStyle},
                      {"-variable", *gmail_enabled},
                      {"-command", [this, account_index, gmail_enabled] {
                         _set_gmail_castles_enabled(account_index, *gmail_enabled);
                       }}});
  group_check.pack({{"-side", "left"}, {"-padx", pair(0, 6)}, {"-pady", 5}});
  if (castles.empty()) group_check.configure({{"-state", "disabled"}});
  Widget::create(
      header, "ttk::label",
      {{"-text", email}, {"-style", "PanelTitle.TLabel"}, {"-anchor", "w"}, {"-wraplength", 350}})
      .pack({{"-side", "left"},
             {"-fill", "x"},
             {"-expand", true},
             {"-padx", pair(0, 8)},
             {"-pady", 5}});
  Widget::create(header, "ttk::label",
                 {{"-text", castle_count(castles.size())}, {"-style", "PanelTitle.TLabel"}})
      .pack({{"-side", "left"}, {"-padx", pair(0, 7)}});
  Widget::create(header, "ttk::button",
                 {{"-text", "Edit Gmail"},
                  {"-command", [this, account_index] { _edit_gmail(account_index); }}})
      .pack({{"-side", "left"}, {"-padx", 3}, {"-pady", 5}});
  Widget::create(
      header, "ttk::button",
      {{"-text", "Delete"}, {"-command", [this, account_index] { _delete_gmail(account_index); }}})
      .pack({{"-side", "left"}, {"-padx", pair(3, 0)}, {"-pady", 5}});
  if (collapsed) return;

  for (std::size_t castle_index = 0; castle_index < castles.size(); ++castle_index) {
    const std::string nickname = castles[castle_index].get<std::string>();
    const CastlePosition position{account_index, castle_index};
    const Widget row = Widget::create(panel, "ttk::frame", {{"-style", "Panel.TFrame"}});
    row.pack({{"-fill", "x"}, {"-padx", pair(28, 0)}, {"-pady", pair(6, 0)}});
    const auto enabled =
        std::make_shared<TkVariable>(app, TclObj(_castle_is_enabled(account, nickname)));
    castle_enabled_vars_[position] = enabled;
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
    const auto variable = std::make_shared<TkVariable>(app, TclObj(nickname));
    castle_vars_[position] = variable;
    auto written = std::make_shared<bool>(false);
    variable->trace_write([written] { *written = true; });
    const Widget entry = Widget::create(row, "ttk::entry", {{"-textvariable", *variable}});
    entry.pack({{"-side", "left"}, {"-fill", "x"}, {"-expand", true}});
    nickname_entries_.emplace(entry.path(), shown_nicknames_.size());
    shown_nicknames_.push_back({position, variable, nickname, std::move(written)});
    std::vector<TclObj> tags = app.call({"bindtags", entry.path()}).elements();
    tags.insert(tags.begin() + 1, TclObj(entry_tag_));
    app.call({"bindtags", entry.path(), TclObj::list(tags)});
    Widget::create(
        row, "ttk::button",
        {{"-text", "Delete"},
         {"-width", 8},
         {"-command", [this, position] { _delete_castle(position.first, position.second); }}})
        .pack({{"-side", "left"}, {"-padx", pair(8, 0)}});
  }
  Widget::create(panel, "ttk::button",
                 {{"-text", "Add another castle"},
                  {"-command", [this, account_index] { _add_castle(account_index); }}})
      .pack({{"-anchor", "w"}, {"-padx", pair(28, 0)}, {"-pady", pair(8, 1)}});
}

Widget GmailCastleWindow::list_frame(int lines) {
  if (!list_frame_ || (list_frame_lines_ > 0 && list_frame_lines_ + lines > kRowsPerListFrame)) {
    const Widget& canvas = *accounts_canvas_;
    list_frame_ = Widget::create(canvas, "ttk::frame", {{"-style", "Window.TFrame"}});
    list_frame_lines_ = 0;
    const long long width = canvas.winfo("width").to_int();
    canvas.call("create", {"window", 0, 0, "-anchor", "nw", "-window", list_frame_->path(), "-tags",
                           accounts_window_, "-width", width > 1 ? width : 0});
    // A frame below a changed one moves with it. Scrolling moves frames too, and
    // each move reports a <Configure>: only a new height changes the layout.
    list_frame_->bind("<Configure>", [this](const TkEvent& event) {
      const auto [known, fresh] = list_frame_heights_.try_emplace(event.widget, event.height);
      if (!fresh && known->second == event.height) return;
      known->second = event.height;
      _update_accounts_scrollregion();
    });
  }
  list_frame_lines_ += lines;
  return *list_frame_;
}

// --- Scrolling ----------------------------------------------------------------------

void GmailCastleWindow::_update_accounts_scrollregion() {
  const Widget& canvas = *accounts_canvas_;
  long long top = 0;
  for (const TclObj& item : canvas.call("find", {"withtag", accounts_window_}).elements()) {
    const std::string frame = canvas.call("itemcget", {item, "-window"}).str();
    if (frame.empty()) continue;
    // Placing an item where it stands would only redraw it.
    const auto [placed, fresh] = list_item_tops_.try_emplace(item.str(), top);
    if (fresh || placed->second != top) {
      canvas.call("coords", {item, 0, top});
      placed->second = top;
    }
    top += canvas.app().call({"winfo", "reqheight", frame}).to_int();
  }
  const TclObj box = accounts_canvas_->call("bbox", {"all"});
  const TclObj region = box.elements().empty() ? TclObj::list({0, 0, 0, 0}) : box;
  // The same region again would redraw the whole canvas.
  if (accounts_canvas_->cget("-scrollregion").str() == region.str()) return;
  accounts_canvas_->configure({{"-scrollregion", region}});
}

void GmailCastleWindow::_resize_accounts_content(const TkEvent& event) {
  accounts_canvas_->call("itemconfigure", {accounts_window_, "-width", event.width});
}

Flow GmailCastleWindow::_scroll_accounts(const TkEvent& event) {
  int steps = -event.delta / 120;
  if (steps == 0 && event.delta != 0) steps = event.delta > 0 ? -1 : 1;
  if (steps != 0) accounts_canvas_->call("yview", {"scroll", steps, "units"});
  return Flow::stop;
}

void GmailCastleWindow::_bind_accounts_mousewheel(const Widget& widget) {
  // The list's canvas outlives every redraw; binding it once keeps the redraws from
  // piling up handlers (one wheel event scrolls once either way).
  TkApp& app = widget.app();
  const bool is_content = widget.path() == accounts_content_->path();
  if (!is_content) {
    // First, so that its stop keeps the widget's other wheel bindings from running.
    const TclObj tags = app.call({"bindtags", widget.path()});
    bool tagged = false;
    for (const TclObj& tag : tags.elements())
      tagged = tagged || tag.str() == wheel_tag_;
    if (!tagged) {
      std::vector<TclObj> words{TclObj(wheel_tag_)};
      for (const TclObj& tag : tags.elements())
        words.push_back(tag);
      app.call({"bindtags", widget.path(), TclObj::list(words)});
    }
  } else if (!content_wheel_bound_) {
    widget.bind_wheel([this](const TkEvent& event) { return _scroll_accounts(event); }, true);
    content_wheel_bound_ = true;
  }
  for (const TclObj& child : widget.winfo("children").elements())
    _bind_accounts_mousewheel(Widget(app, child.str()));
}

}  // namespace zuv
