#include "gui/auto_rss_editor.hpp"

#include <algorithm>
#include <charconv>
#include <exception>
#include <functional>
#include <optional>
#include <system_error>
#include <utility>

#include "core/exceptions.hpp"
#include "core/json.hpp"
#include "core/text.hpp"
#include "gui/dialogs.hpp"
#include "gui/flag_scope.hpp"
#include "gui/gui_panels.hpp"
#include "gui/gui_theme.hpp"
#include "gui/profile_editor.hpp"
#include "gui/work_settings_window.hpp"
#include "settings/account_lists.hpp"
#include "settings/account_queues.hpp"
#include "settings/account_store.hpp"
#include "settings/auto_rss_file.hpp"
#include "settings/settings_record.hpp"
#include "settings/settings_store.hpp"
#include "workers/controller.hpp"

namespace zuv {
namespace {

constexpr const char* kFarmKeys[] = {"x", "y", "attacks"};
// The row widgets' names, by row position: the same names on every redraw, as Tk
// keeps every window name it has seen for the life of the program.
constexpr const char* kCellNames[] = {".x", ".y", ".attacks"};
// Rows go in blocks, each a canvas window of its own, and the table's view stops
// growing at a height: no X window may pass 32,767 pixels (the server refuses the
// pixmap it is drawn in, and the program ends).
constexpr std::size_t kRowsPerBlock = 64;
constexpr long long kFarmViewLimit = 16000;

void set_state(const Widget& widget, const char* state) {
  widget.configure({{"-state", state}});
}

std::size_t value_count(const Widget& combo) {
  return combo.cget("-values").elements().size();
}

std::string decimal_text(const Json& value) {
  return value.is_string() ? value.get<std::string>() : value.dump();
}

// int() of a farm field; a value beyond 64 bits counts as not a whole number.
std::int64_t farm_number(const std::string& text) {
  const ParsedInt parsed = parse_int(text);
  if (!parsed.value) throw ValueError("int too large");
  return *parsed.value;
}

// The row of a farm widget, from the number its name ends in.
std::optional<std::size_t> row_of(const std::string& path) {
  std::size_t end = path.size();
  while (end > 0 && path[end - 1] >= '0' && path[end - 1] <= '9')
    --end;
  std::size_t row = 0;
  const auto [ptr, error] = std::from_chars(path.data() + end, path.data() + path.size(), row);
  if (end == path.size() || error != std::errc() || ptr != path.data() + path.size())
    return std::nullopt;
  return row;
}

}  // namespace

// Tcl keeps what it made of a value (an option's place in a widget's table, a
// list) with the value itself: words made once and reused spare that work on each
// of the thousands of calls a long farm table takes.
struct AutoRSSSettingsEditor::FarmWords {
  TclObj entry{"ttk::entry"};
  TclObj button{"ttk::button"};
  TclObj grid{"grid"};
  TclObj configure{"configure"};
  TclObj textvariable{"-textvariable"};
  TclObj width{"-width"};
  TclObj twelve{12};
  TclObj state{"-state"};
  TclObj text{"-text"};
  TclObj remove_text{"Delete"};
  TclObj command{"-command"};
  TclObj row{"-row"};
  TclObj column{"-column"};
  TclObj three{3};
  TclObj sticky{"-sticky"};
  TclObj ew{"ew"};
  TclObj padx{"-padx"};
  TclObj pady{"-pady"};
  TclObj two{2};
  TclObj entry_padx{TclObj::list({2, 7})};
  TclObj button_padx{TclObj::list({2, 4})};
  // The command of every Delete button, given the row's position.
  TclObj remove;
  // The bind tag of every farm widget: the wheel and focus of the table's view.
  TclObj tag;
};

AutoRSSSettingsEditor::AutoRSSSettingsEditor(const Widget& parent, Vezer31Window& owner_)
    : owner(owner_),
      frame(Widget::create(parent, "ttk::frame", {{"-style", "Panel.TFrame"}})),
      enabled_var(owner_.app, TclObj(false)),
      profile_var(owner_.app),
      castle_var(owner_.app),
      marches_var(owner_.app, "1") {
  try {
    _build();
    enabled_var.trace_write([this] { _changed(); });
    castle_var.trace_write([this] { _changed(); });
    marches_var.trace_write([this] { _changed(); });
    refresh();
  } catch (...) {
    // The widgets' closures point at this object, which never finished.
    try {
      frame.destroy();
    } catch (const TclError&) {  // NOLINT(bugprone-empty-catch): already gone
    }
    throw;
  }
}

AutoRSSSettingsEditor::~AutoRSSSettingsEditor() {
  // The widgets own closures over this object: they go first, then the variables
  // (and their traces) with the members.
  try {
    if (owner.app.root_exists() && frame.exists()) frame.destroy();
  } catch (const TclError&) {  // NOLINT(bugprone-empty-catch): the window is gone already
  }
}

Widget AutoRSSSettingsEditor::dialog_parent() const {
  return owner.autonomy_window ? *owner.autonomy_window : owner.root;
}

void AutoRSSSettingsEditor::_build() {
  Widget::create(frame, "ttk::separator", {{"-orient", "horizontal"}})
      .pack({{"-fill", "x"}, {"-pady", TclObj::list({16, 12})}});
  build_header();
  build_stream_row();
  build_form_rows();
  build_farm_table();
  build_buttons();
}

void AutoRSSSettingsEditor::build_header() {
  const Widget header = Widget::create(frame, "ttk::frame", {{"-style", "Panel.TFrame"}});
  header.pack({{"-fill", "x"}});
  const Widget title = Widget::create(header, "ttk::label",
                                      {{"-text", kTitle},
                                       {"-style", "Panel.TLabel"},
                                       {"-font", TclObj::list({"Segoe UI", 12, "bold"})}});
  title.grid({{"-row", 0}, {"-column", 0}, {"-sticky", "w"}});
  const Widget json_bar = Widget::create(header, "ttk::frame", {{"-style", "Panel.TFrame"}});
  json_bar.grid({{"-row", 0}, {"-column", 1}, {"-sticky", "e"}});
  header.app().call({"grid", "columnconfigure", header.path(), 1, "-weight", 1});
  // Where the title and the JSON buttons do not fit side by side (the window's
  // narrower sizes), the buttons go under the title, still at the right.
  header.bind("<Configure>", [title, json_bar](const TkEvent& event) {
    const bool beside =
        event.width >= title.winfo("reqwidth").to_int() + json_bar.winfo("reqwidth").to_int();
    json_bar.grid(
        {{"-row", beside ? 0 : 1}, {"-column", beside ? 1 : 0}, {"-columnspan", beside ? 1 : 2}});
  });
  const auto [import_widget, export_widget] = json_buttons(
      json_bar, [this] { export_(); }, [this] { import_json(); });
  import_button = import_widget;
  export_button = export_widget;
}

void AutoRSSSettingsEditor::build_stream_row() {
  const Widget stream_row = Widget::create(frame, "ttk::frame", {{"-style", "Panel.TFrame"}});
  stream_row.pack({{"-fill", "x"}, {"-pady", TclObj::list({2, 8})}});
  Widget::create(stream_row, "ttk::label",
                 {{"-text", "Configure ZudiDuzarur RSS for"}, {"-style", "Panel.TLabel"}})
      .pack({{"-side", "left"}});
  profile_combo = Widget::create(stream_row, "ttk::combobox",
                                 {{"-textvariable", profile_var},
                                  {"-state", "readonly"},
                                  {"-style", "Profile.TCombobox"},
                                  {"-width", 32}});
  profile_combo->pack(
      {{"-side", "right"}, {"-fill", "x"}, {"-expand", true}, {"-padx", TclObj::list({16, 0})}});
  profile_combo->bind("<<ComboboxSelected>>",
                      [this](const TkEvent&) { return _profile_selected(); });
}

void AutoRSSSettingsEditor::build_form_rows() {
  enabled_check = Widget::create(frame, "ttk::checkbutton",
                                 {{"-text", "Enable ZudiDuzarur RSS"},
                                  {"-variable", enabled_var},
                                  {"-style", "TCheckbutton"}});
  enabled_check->pack({{"-anchor", "w"}, {"-pady", TclObj::list({0, 8})}});

  castle_combo = castle_dropdown(frame, "Attack from castle", castle_var);
  castle_row_ = Widget(owner.app, castle_combo->winfo("parent").str());
  castle_status = Widget::create(frame, "ttk::label", {{"-style", "Sub.TLabel"}, {"-text", ""}});

  const Widget marches_row = Widget::create(frame, "ttk::frame", {{"-style", "Panel.TFrame"}});
  marches_row.pack({{"-fill", "x"}, {"-pady", 3}});
  Widget::create(marches_row, "ttk::label",
                 {{"-text", "Maximum active marches (1\u20135)"}, {"-style", "Panel.TLabel"}})
      .pack({{"-side", "left"}});
  marches_entry =
      Widget::create(marches_row, "ttk::entry", {{"-textvariable", marches_var}, {"-width", 7}});
  // Owned by the entry, so it goes with the editor's widgets.
  const TclObj validator = marches_entry->validator(
      [](const CommandArgs& args) { return !args.empty() && _valid_marches(args[0]); });
  marches_entry->configure(
      {{"-validate", "key"}, {"-validatecommand", TclObj::list({validator, "%P"})}});
  marches_entry->pack({{"-side", "right"}, {"-padx", TclObj::list({16, 0})}});
}

void AutoRSSSettingsEditor::build_farm_table() {
  Widget::create(frame, "ttk::label", {{"-text", "Farms, in order"}, {"-style", "Panel.TLabel"}})
      .pack({{"-anchor", "w"}, {"-pady", TclObj::list({9, 4})}});

  const Widget farm_header = Widget::create(frame, "ttk::frame", {{"-style", "Panel.TFrame"}});
  farm_header.pack({{"-fill", "x"}});
  const char* headings[] = {"X", "Y", "Number of attacks", ""};
  const int weights[] = {1, 1, 2, 0};
  for (int column = 0; column < 4; ++column) {
    farm_header.app().call({"grid", "columnconfigure", farm_header.path(), column, "-weight",
                            weights[column], "-minsize", weights[column] ? 70 : 62});
    Widget::create(farm_header, "ttk::label",
                   {{"-text", headings[column]}, {"-style", "Panel.TLabel"}})
        .grid({{"-row", 0},
               {"-column", column},
               {"-sticky", "w"},
               {"-padx", TclObj::list({4, 8})},
               {"-pady", TclObj::list({2, 3})}});
  }

  build_farm_view();
}

void AutoRSSSettingsEditor::build_farm_view() {
  const Widget table = Widget::create(frame, "ttk::frame", {{"-style", "Panel.TFrame"}});
  table.pack({{"-fill", "x"}});
  farm_scrollbar_ = Widget::create(table, "ttk::scrollbar", {{"-orient", "vertical"}});
  const Widget rows_view = Widget::create(table, "canvas",
                                          {{"-background", TclObj(gui_theme::PANEL_BG)},
                                           {"-highlightthickness", 0},
                                           {"-borderwidth", 0},
                                           {"-width", 0},
                                           {"-height", 0}});
  farm_rows_frame = rows_view;
  TkApp& app = owner.app;
  const Widget scrollbar = *farm_scrollbar_;
  scrollbar.configure({{"-command", scrollbar.command([&app, rows_view](const CommandArgs& args) {
                          call_with(app, {rows_view.path(), "yview"}, args);
                        })}});
  rows_view.configure(
      {{"-yscrollcommand", rows_view.command([&app, scrollbar](const CommandArgs& args) {
          call_with(app, {scrollbar.path(), "set"}, args);
        })}});
  rows_view.pack({{"-side", "left"}, {"-fill", "x"}, {"-expand", true}});
  rows_view.bind("<Configure>", [rows_view](const TkEvent& event) {
    rows_view.call("itemconfigure", {"all", "-width", event.width});
  });
  farm_words_ = std::make_unique<FarmWords>();
  bind_farm_tag(table);
}

void AutoRSSSettingsEditor::bind_farm_tag(const Widget& table) {
  // Never shown; it goes with the editor, and its bindings with it.
  const Widget tag = Widget::create(table, "frame");
  farm_words_->tag = TclObj(tag.path());
  tag.bind_wheel([this](const TkEvent& event) {
    // Cut toward zero, as a small delta of a fine wheel scrolls nothing.
    const int units = -event.delta / 120;
    if (units == 0) return Flow::stop;
    const Widget& view = *farm_rows_frame;
    const std::string before = view.call("yview").str();
    if (farm_view_scrolls_) view.call("yview", {"scroll", units, "units"});
    // At either end of its own view the wheel scrolls the window.
    if (view.call("yview").str() == before && owner.autonomy_settings_canvas)
      owner.autonomy_settings_canvas->call("yview", {"scroll", units, "units"});
    return Flow::stop;
  });
  tag.bind("<FocusIn>", [this](const TkEvent& event) { show_farm_widget(event.widget); });
  // Tk's traversal skips the rows of blocks scrolled out of the view (not mapped).
  tag.bind("<Key-Tab>", [this](const TkEvent& event) { return traverse_farms(event.widget, 1); });
  for (const char* backward : {"<Shift-Key-Tab>", "<<PrevWindow>>"}) {
    tag.bind(backward, [this](const TkEvent& event) { return traverse_farms(event.widget, -1); });
  }
  put_farm_tag_first(*farm_rows_frame);
  put_farm_tag_first(*farm_scrollbar_);
  // Owned by the rows' frame, which outlives every redraw of the rows.
  farm_words_->remove = farm_rows_frame->command([this](const CommandArgs& args) {
    std::size_t index = 0;
    if (args.size() != 1) return;
    const std::string& text = args[0];
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), index);
    if (error == std::errc() && end == text.data() + text.size()) _remove_farm(index);
  });
}

void AutoRSSSettingsEditor::build_buttons() {
  const Widget buttons = Widget::create(frame, "ttk::frame", {{"-style", "Panel.TFrame"}});
  buttons.pack({{"-fill", "x"}, {"-pady", TclObj::list({4, 2})}});
  add_button = Widget::create(buttons, "ttk::button",
                              {{"-text", "Add farm"}, {"-command", [this] { _add_farm(); }}});
  add_button->pack({{"-side", "left"}});
  save_button =
      Widget::create(buttons, "ttk::button", {{"-text", "Save"}, {"-command", [this] { save(); }}});
  save_button->pack({{"-side", "right"}});
}

// --- Control state -----------------------------------------------------------------

void AutoRSSSettingsEditor::_sync_controls() {
  const char* state = profile_index ? "normal" : "disabled";
  set_state(*profile_combo, profile_choices.empty() ? "disabled" : "readonly");
  set_state(*enabled_check, state);
  set_state(*castle_combo,
            profile_index && value_count(*castle_combo) > 0 ? "readonly" : "disabled");
  set_state(*marches_entry, state);
  set_farm_state(state);
  for (const Widget* widget : {&*add_button, &*export_button, &*import_button})
    set_state(*widget, state);
}

void AutoRSSSettingsEditor::_sync_buttons() {
  set_state(*save_button, profile_index && dirty_ ? "normal" : "disabled");
}

// --- Stream and castle choices ------------------------------------------------------

void AutoRSSSettingsEditor::_refresh_profile_choices() {
  std::vector<std::pair<std::string, std::int64_t>> choices;
  bool listed = false;
  for (const auto& [label, index] : owner.profile_choices) {
    if (!index) continue;
    choices.emplace_back(label, *index);
    if (index == profile_index) listed = true;
  }
  if (profile_index && !listed)
    choices.emplace_back(owner._worker_label(*profile_index) + " - not listed", *profile_index);
  profile_choices = std::move(choices);
  std::vector<TclObj> labels;
  labels.reserve(profile_choices.size());
  std::string shown;
  bool found = false;
  for (const auto& [label, index] : profile_choices) {
    labels.emplace_back(label);
    if (!found && profile_index == index) {
      shown = label;
      found = true;
    }
  }
  profile_combo->configure({{"-values", TclObj::list(labels)}});
  profile_var.set(shown);
}

void AutoRSSSettingsEditor::refresh_profile_choices() {
  _refresh_profile_choices();
  _sync_controls();
}

void AutoRSSSettingsEditor::load_form() {
  _refresh_profile_choices();
  if (!profile_index) {
    enabled_var.set(TclObj(false));
    castle_var.set("");
    marches_var.set("1");
    _set_farms(Json::array());
    owner.app.call({"pack", "forget", castle_status->path()});
  } else {
    const Settings settings = owner.store->effective_settings(Json(*profile_index));
    enabled_var.set(TclObj(settings.auto_rss_enabled()));
    castle_var.set(settings.auto_rss_castle());
    marches_var.set(decimal_text(settings.auto_rss_marches()));
    _set_farms(settings.auto_rss_farms());
    _refresh_castles();
  }
  _render_farms();
}

void AutoRSSSettingsEditor::refresh() {
  profile_index = owner.auto_rss_profile_index;
  std::optional<std::string> failure;
  {
    const FlagScope guard(loading_);
    try {
      load_form();
    } catch (const ValueError& e) {
      failure = e.what();
    } catch (const TypeError& e) {
      failure = e.what();
    } catch (const OSError& e) {
      failure = e.what();
    }
    if (failure) {
      // The form may hold the previous stream's values: back to no stream chosen,
      // so that Save can never write them onto the stream that failed to load.
      owner.set_auto_rss_profile_index(std::nullopt);
      profile_index.reset();
      load_form();
    }
    dirty_ = false;
  }
  _sync_controls();
  _sync_buttons();
  if (failure) owner.dialogs.show_message(dialog_parent(), MessageIcon::error, kTitle, *failure);
}

Flow AutoRSSSettingsEditor::_profile_selected() {
  const std::string text = profile_var.text();
  std::optional<std::int64_t> chosen;
  for (const auto& [label, index] : profile_choices) {
    if (label == text) {
      chosen = index;
      break;
    }
  }
  if (chosen == profile_index) return Flow::proceed;
  if (!confirm_profile_change()) {
    _refresh_profile_choices();
    return Flow::stop;
  }
  profile_index = chosen;
  owner.set_auto_rss_profile_index(chosen);
  refresh();
  return Flow::proceed;
}

std::vector<std::string> AutoRSSSettingsEditor::_accounts() {
  std::vector<std::string> labels;
  if (!profile_index) return labels;
  try {
    const Json accounts = load_accounts(owner.controller->accounts_path(), *profile_index);
    Json emulators = Json::object();
    emulators[std::to_string(*profile_index)] = accounts;
    for (const CastleTarget& target : castle_targets(emulators, *profile_index))
      labels.push_back(castle_target_label(target.email, target.castle));
  } catch (const AccountDataError&) {
    return {};
  } catch (const OSError&) {
    return {};
  }
  return labels;
}

void AutoRSSSettingsEditor::_refresh_castles() {
  std::vector<std::string> castles = _accounts();
  const std::string current = castle_var.text();
  bool missing = !current.empty();
  for (const std::string& castle : castles) {
    if (castle == current) missing = false;
  }
  std::string message;
  if (missing) {
    message = "Selected castle is unavailable";
  } else if (castles.empty()) {
    message = "No castles configured";
  }
  if (missing) castles.push_back(current);
  std::vector<TclObj> values(castles.begin(), castles.end());
  castle_combo->configure({{"-values", TclObj::list(values)}});
  if (!message.empty()) {
    castle_status->configure({{"-text", message}});
    castle_status->pack({{"-anchor", "w"}, {"-after", castle_row_->path()}});
  } else {
    owner.app.call({"pack", "forget", castle_status->path()});
  }
  _sync_controls();
}

void AutoRSSSettingsEditor::refresh_castles() {
  if (profile_index) _refresh_castles();
}

void AutoRSSSettingsEditor::rename_target(const std::string& old_label,
                                          const std::string& new_label) {
  if (name_identity(castle_var.text()) == name_identity(old_label)) {
    const FlagScope guard(loading_);
    castle_var.set(new_label);
  }
  refresh_castles();
}

// --- Farm table ----------------------------------------------------------------------

AutoRSSSettingsEditor::FarmRow AutoRSSSettingsEditor::make_row(const std::string& x,
                                                               const std::string& y,
                                                               const std::string& attacks) {
  // Each variable holds its text before its trace exists.
  FarmRow row{std::make_unique<TkVariable>(owner.app, x),
              std::make_unique<TkVariable>(owner.app, y),
              std::make_unique<TkVariable>(owner.app, attacks)};
  for (TkVariable* variable : {row.x.get(), row.y.get(), row.attacks.get()})
    variable->trace_write([this] { _changed(); });
  return row;
}

void AutoRSSSettingsEditor::_set_farms(const Json& farms) {
  std::vector<FarmRow> rows;
  for (const Json& farm : farms) {
    rows.push_back(make_row(decimal_text(farm.at("x")), decimal_text(farm.at("y")),
                            decimal_text(farm.at("attacks"))));
  }
  // The old rows' widgets go before their variables; _render_farms draws the new.
  clear_farm_widgets();
  farm_rows = std::move(rows);
}

void AutoRSSSettingsEditor::clear_farm_widgets() {
  std::vector<TclObj> words{"destroy"};
  for (TclObj& child : farm_rows_frame->winfo("children").elements())
    words.push_back(std::move(child));
  if (words.size() > 1) owner.app.call(words);
  farm_rows_frame->call("delete", {"all"});
  farm_entry_widgets.clear();
  farm_delete_buttons.clear();
  farm_state_.clear();
}

void AutoRSSSettingsEditor::set_farm_state(const char* state) {
  // Widgets made with the state, or given it before, need no second configure.
  if (farm_state_ == state) return;
  const FarmWords& w = *farm_words_;
  const TclObj state_word(state);
  for (const std::vector<Widget>* widgets : {&farm_entry_widgets, &farm_delete_buttons}) {
    for (const Widget& widget : *widgets)
      owner.app.call({TclObj(widget.path()), w.configure, w.state, state_word});
  }
  farm_state_ = state;
}

void AutoRSSSettingsEditor::put_farm_tag_first(const Widget& widget) {
  TkApp& app = owner.app;
  const TclObj path(widget.path());
  std::vector<TclObj> tags = app.call({"bindtags", path}).elements();
  const std::string tag = farm_words_->tag.str();
  for (const TclObj& existing : tags)
    if (existing.str() == tag) return;
  // Before the widget's own tag, so that the window's wheel tag, put after it when
  // the window opens, never sees an event of the table.
  tags.insert(tags.begin(), farm_words_->tag);
  app.call({"bindtags", path, TclObj::list(tags)});
}

void AutoRSSSettingsEditor::show_farm_widget(const std::string& path) {
  if (!farm_view_scrolls_ || farm_row_height_ <= 0) return;
  // The table's canvas and blocks take no focus, though their names end in digits.
  const std::optional<std::size_t> place = farm_place(path);
  if (!place) return;
  const std::size_t row = *place / 4;
  const Widget& view = *farm_rows_frame;
  const double total =
      static_cast<double>(farm_row_height_) * static_cast<double>(farm_rows.size());
  const std::vector<TclObj> span = view.call("yview").elements();
  const double top = span.at(0).to_double() * total;
  const double bottom = span.at(1).to_double() * total;
  const double row_top = static_cast<double>(farm_row_height_) * static_cast<double>(row);
  const double row_bottom = row_top + static_cast<double>(farm_row_height_);
  if (row_top < top) {
    view.call("yview", {"moveto", row_top / total});
  } else if (row_bottom > bottom) {
    view.call("yview", {"moveto", (row_bottom - (bottom - top)) / total});
  }
}

const Widget& AutoRSSSettingsEditor::farm_widget(std::size_t place) const {
  return place % 4 == 3 ? farm_delete_buttons[place / 4]
                        : farm_entry_widgets[place / 4 * 3 + place % 4];
}

std::optional<std::size_t> AutoRSSSettingsEditor::farm_place(const std::string& path) const {
  const std::optional<std::size_t> row = row_of(path);
  if (!row || *row >= farm_delete_buttons.size()) return std::nullopt;
  for (std::size_t place = 4 * *row; place < 4 * *row + 4; ++place)
    if (farm_widget(place).path() == path) return place;
  return std::nullopt;
}

Flow AutoRSSSettingsEditor::traverse_farms(const std::string& path, int step) {
  if (!farm_view_scrolls_ || farm_state_ != "normal") return Flow::proceed;
  const std::optional<std::size_t> found = farm_place(path);
  if (!found) return Flow::proceed;
  const std::size_t place = *found;
  const std::size_t count = 4 * farm_delete_buttons.size();
  // Past either end of the table, Tk's own traversal goes on.
  if ((step < 0 && place == 0) || (step > 0 && place + 1 == count)) return Flow::proceed;
  const Widget& next = farm_widget(step < 0 ? place - 1 : place + 1);
  bring_farm_widget(next);
  owner.app.call({"tk::TabToWindow", next.path()});
  return Flow::stop;
}

void AutoRSSSettingsEditor::bring_farm_widget(const Widget& widget) {
  if (!farm_view_scrolls_) return;
  show_farm_widget(widget.path());
  // Its block is mapped when the view redraws; an unmapped window takes no focus.
  owner.app.call({"update", "idletasks"});
}

void AutoRSSSettingsEditor::_render_farms() {
  const Widget& rows_view = *farm_rows_frame;
  clear_farm_widgets();
  const int weights[] = {1, 1, 2, 0};
  // Each widget is made in the control state _sync_controls gives it below.
  const char* state = profile_index ? "normal" : "disabled";
  const TclObj state_word(state);
  const FarmWords& w = *farm_words_;
  TkApp& app = owner.app;
  const TclObj top_level = rows_view.winfo("toplevel");
  const TclObj entry_class("TEntry");
  const TclObj button_class("TButton");
  const TclObj all("all");
  const long long view_width = rows_view.winfo("width").to_int();
  farm_entry_widgets.reserve(3 * farm_rows.size());
  farm_delete_buttons.reserve(farm_rows.size());
  long long block_top = 0;
  for (std::size_t first = 0; first < farm_rows.size(); first += kRowsPerBlock) {
    const std::size_t last = std::min(farm_rows.size(), first + kRowsPerBlock);
    const Widget block(app, rows_view.path() + ".b" + std::to_string(first / kRowsPerBlock));
    app.call({"ttk::frame", block.path(), "-style", "Panel.TFrame"});
    // The columns of the header row above, so that the rows line up under it.
    for (int column = 0; column < 4; ++column) {
      app.call({"grid", "columnconfigure", block.path(), column, "-weight", weights[column],
                "-minsize", weights[column] ? 70 : 62});
    }
    put_farm_tag_first(block);
    for (std::size_t i = first; i < last; ++i) {
      const FarmRow& row = farm_rows[i];
      const TclObj row_number(i);
      const TkVariable* variables[] = {row.x.get(), row.y.get(), row.attacks.get()};
      TclObj cells[3];
      const std::string number = std::to_string(i);
      for (int column = 0; column < 3; ++column) {
        std::string path = block.path() + kCellNames[column] + number;
        cells[column] = TclObj(path);
        app.call({w.entry, cells[column], w.textvariable, TclObj(variables[column]->name()),
                  w.width, w.twelve, w.state, state_word});
        app.call({"bindtags", cells[column],
                  TclObj::list({w.tag, cells[column], entry_class, top_level, all})});
        farm_entry_widgets.emplace_back(app, std::move(path));
      }
      // Fresh widgets given together fill columns 0, 1 and 2 of the row.
      app.call({w.grid, cells[0], cells[1], cells[2], w.row, TclObj(i - first), w.sticky, w.ew,
                w.padx, w.entry_padx, w.pady, w.two});
      std::string path = block.path() + ".delete" + number;
      const TclObj button(path);
      app.call({w.button, button, w.text, w.remove_text, w.command,
                TclObj::list({w.remove, row_number}), w.state, state_word});
      app.call({"bindtags", button, TclObj::list({w.tag, button, button_class, top_level, all})});
      app.call({w.grid, button, w.row, TclObj(i - first), w.column, w.three, w.sticky, w.ew, w.padx,
                w.button_padx, w.pady, w.two});
      farm_delete_buttons.emplace_back(app, std::move(path));
      if (i == 0) {
        // Every row is as tall as the first: the same entries and button.
        farm_row_height_ = std::max(app.call({"winfo", "reqheight", cells[0]}).to_int(),
                                    app.call({"winfo", "reqheight", button}).to_int()) +
                           4;
      }
    }
    const long long height = farm_row_height_ * static_cast<long long>(last - first);
    rows_view.call("create", {"window", 0, block_top, "-anchor", "nw", "-window", block.path(),
                              "-height", height});
    if (view_width > 1) rows_view.call("itemconfigure", {"all", "-width", view_width});
    block_top += height;
  }
  farm_view_scrolls_ = block_top > kFarmViewLimit;
  rows_view.configure({{"-height", std::min(block_top, kFarmViewLimit)},
                       {"-scrollregion", TclObj::list({0, 0, 0, block_top})},
                       {"-yscrollincrement", std::max(farm_row_height_, 1LL)}});
  if (farm_view_scrolls_) {
    farm_scrollbar_->pack({{"-side", "right"}, {"-fill", "y"}, {"-before", rows_view.path()}});
  } else {
    app.call({"pack", "forget", farm_scrollbar_->path()});
    rows_view.call("yview", {"moveto", 0});
  }
  farm_state_ = state;
  _sync_controls();
}

Json AutoRSSSettingsEditor::_read_farms() const {
  Json farms = Json::array();
  std::size_t number = 0;
  for (const FarmRow& row : farm_rows) {
    ++number;
    std::int64_t values[3] = {0, 0, 0};
    const TkVariable* variables[] = {row.x.get(), row.y.get(), row.attacks.get()};
    try {
      for (int k = 0; k < 3; ++k)
        values[k] = farm_number(variables[k]->text());
    } catch (const ValueError&) {
      std::throw_with_nested(ValueError("Farm row " + std::to_string(number) +
                                        " needs whole-number X, Y, and attack values"));
    }
    if (values[2] < 1)
      throw ValueError("Farm row " + std::to_string(number) + " needs at least one attack");
    Json farm = Json::object();
    for (int k = 0; k < 3; ++k)
      farm[kFarmKeys[k]] = values[k];
    farms.push_back(std::move(farm));
  }
  return farms;
}

void AutoRSSSettingsEditor::_add_farm() {
  if (!profile_index) return;
  farm_rows.push_back(make_row("", "", "1"));
  _render_farms();
  _changed();
  if (!farm_entry_widgets.empty()) {
    const Widget& new_x = farm_entry_widgets[farm_entry_widgets.size() - 3];
    bring_farm_widget(new_x);
    new_x.focus();
  }
}

void AutoRSSSettingsEditor::_remove_farm(std::size_t index) {
  if (!profile_index || index >= farm_rows.size()) return;
  // The row's widgets go before its variables.
  FarmRow removed = std::move(farm_rows[index]);
  farm_rows.erase(farm_rows.begin() + static_cast<std::ptrdiff_t>(index));
  _render_farms();
  _changed();
}

// --- Draft, saving, closing and JSON exchange ---------------------------------------

bool AutoRSSSettingsEditor::_valid_marches(std::string_view proposed) {
  if (proposed.empty()) return true;
  int value = 0;
  for (const char c : proposed) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
    if (value > 5) return false;
  }
  return value >= 1;
}

void AutoRSSSettingsEditor::_changed() {
  if (loading_) return;
  dirty_ = true;
  _sync_buttons();
}

Settings AutoRSSSettingsEditor::_draft() {
  if (!profile_index) throw ValueError("Select a profile in Work Settings first.");
  Settings settings = owner.store->effective_settings(Json(*profile_index));
  settings.set(SettingField::auto_rss_enabled, Json(enabled_var.get().to_bool()));
  settings.set(SettingField::auto_rss_castle, Json(castle_var.text()));
  std::int64_t marches = 0;
  try {
    marches = farm_number(marches_var.text());
  } catch (const ValueError&) {
    std::throw_with_nested(ValueError("March limit must be a number from 1 to 5"));
  }
  settings.set(SettingField::auto_rss_marches, Json(marches));
  settings.set(SettingField::auto_rss_farms, _read_farms());
  settings.validate();
  return settings;
}

bool AutoRSSSettingsEditor::save(bool show_error) {
  if (!profile_index) return false;
  const std::int64_t index = *profile_index;
  std::optional<std::string> failure;
  try {
    const Settings draft = _draft();
    Json update = Json::object();
    for (const std::string_view field : AUTO_RSS_SETTINGS_FIELDS)
      update[std::string(field)] = draft.get(field);
    owner.store->update_overrides(Json(index), update);
  } catch (const TypeError& e) {
    failure = e.what();
  } catch (const ValueError& e) {
    failure = e.what();
  } catch (const OSError& e) {
    failure = e.what();
  }
  if (failure) {
    if (show_error)
      owner.dialogs.show_message(dialog_parent(), MessageIcon::error, kTitle, *failure);
    return false;
  }
  owner.controller->settings_changed();
  refresh();
  owner.status_var.set("ZudiDuzarur RSS settings saved for " + owner._worker_label(index));
  return true;
}

bool AutoRSSSettingsEditor::confirm_profile_change() {
  if (!dirty_) return true;
  const std::optional<bool> answer = owner.dialogs.ask_yes_no_cancel(
      dialog_parent(), kTitle, "Save ZudiDuzarur RSS settings before switching profiles?");
  if (!answer) return false;
  if (*answer) return save();
  refresh();
  return true;
}

void AutoRSSSettingsEditor::save_for_termination() {
  // No box: nobody may be there to read it.
  if (dirty_) (void)save(false);
}

bool AutoRSSSettingsEditor::confirm_close() {
  if (!dirty_) return true;
  const std::optional<bool> answer =
      owner.dialogs.ask_yes_no_cancel(dialog_parent(), kTitle, "Save ZudiDuzarur RSS changes?");
  if (!answer) return false;
  if (*answer) return save();
  return true;
}

void AutoRSSSettingsEditor::export_() {
  if (!profile_index) return;
  ProfileEditor::of(owner)._export_profile_json(
      "Auto RSS", "auto-rss", [this] { return auto_rss_settings_json(_draft()); },
      {dialog_parent(), "ldplayer-" + std::to_string(*profile_index)});
}

void AutoRSSSettingsEditor::import_json() {
  if (!profile_index) return;
  const std::int64_t index = *profile_index;
  const std::string scope = owner._worker_label(index);
  ProfileEditor::ImportOptions options;
  options.parent = dialog_parent();
  options.scope = scope;
  options.dirty = dirty_;
  options.refresh = [this, scope] {
    refresh();
    owner.status_var.set("Auto RSS settings imported for " + scope);
  };
  ProfileEditor::of(owner)._import_profile_json(
      "Auto RSS", [](const std::string& text) { return parse_auto_rss_settings_json(text); },
      [this, index](const Json& imported) { owner.store->update_overrides(Json(index), imported); },
      options);
}

void install_auto_rss_editor(MainWindowHooks& hooks) {
  hooks._make_auto_rss_editor = [](Vezer31Window& owner,
                                   const Widget& parent) -> std::shared_ptr<AutoRSSEditorView> {
    return std::make_shared<AutoRSSSettingsEditor>(parent, owner);
  };
}

}  // namespace zuv
