// The ZudiDuzarur RSS editor's farm table: its rows, the widgets of the rows near
// the view, reading the rows, adding and deleting one.
//
// Every row keeps its variables; only the rows near what the window shows have
// widgets, each row a frame in a window item of the table's canvas at its
// position. Under X each window that sees an event gets an input context, and
// making or destroying one walks the list of all the others: a table that built
// every row would grow slower with each farm.
#include "gui/auto_rss_editor_farms.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "core/exceptions.hpp"
#include "core/json.hpp"
#include "core/text.hpp"
#include "gui/focus_view.hpp"
#include "gui/gui_theme.hpp"
#include "gui/work_settings_window.hpp"

namespace zuv {
namespace {

constexpr const char* kFarmKeys[] = {"x", "y", "attacks"};
// The widgets of a row in traversal order, by their names in the row's frame.
constexpr std::string_view kCellNames[] = {".x", ".y", ".attacks", ".delete"};
// The table's view stops growing at this many rows and scrolls on its own beyond:
// a canvas and a themed frame are drawn through a pixmap of their whole height, so
// a view as tall as a long table costs the X server tens of milliseconds at every
// change (and past 32,767 pixels the server refuses the pixmap and the program
// ends).
constexpr long long kFarmViewRows = 15;
// Rows built beyond either edge of what is shown, so that a short scroll finds
// them ready.
constexpr std::size_t kFarmMargin = 1;
// The columns of the headings and of every row: weights, and the minimum widths.
constexpr int kWeights[] = {1, 1, 2, 0};
constexpr int kMinimumWidths[] = {70, 70, 70, 62};

}  // namespace

std::int64_t auto_rss_whole_number(const std::string& text) {
  const ParsedInt parsed = parse_int(text);
  if (!parsed.value) throw ValueError("int too large");
  return *parsed.value;
}

std::string auto_rss_decimal_text(const Json& value) {
  if (value.is_string()) return value.get<std::string>();
  // What dump() writes for a whole number, without a serializer for each of the
  // thousands of values a long table loads.
  if (value.is_number_unsigned()) return std::to_string(value.get<std::uint64_t>());
  if (value.is_number_integer()) return std::to_string(value.get<std::int64_t>());
  return value.dump();
}

// --- Building the table ----------------------------------------------------------------

void AutoRSSSettingsEditor::build_farm_table() {
  Widget::create(frame, "ttk::label", {{"-text", "Farms, in order"}, {"-style", "Panel.TLabel"}})
      .pack({{"-anchor", "w"}, {"-pady", TclObj::list({9, 4})}});

  const Widget farm_header = Widget::create(frame, "ttk::frame", {{"-style", "Panel.TFrame"}});
  farm_header.pack({{"-fill", "x"}});
  const char* headings[] = {"X", "Y", "Number of attacks", ""};
  for (int column = 0; column < 4; ++column) {
    farm_header.app().call({"grid", "columnconfigure", farm_header.path(), column, "-weight",
                            kWeights[column], "-minsize", kMinimumWidths[column]});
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
      {{"-yscrollcommand", rows_view.command([this, &app, scrollbar](const CommandArgs& args) {
          call_with(app, {scrollbar.path(), "set"}, args);
          schedule_farm_band();
        })}});
  rows_view.pack({{"-side", "left"}, {"-fill", "x"}, {"-expand", true}});
  rows_view.bind("<Configure>", [this, rows_view](const TkEvent& event) {
    rows_view.call("itemconfigure", {"all", "-width", event.width});
    schedule_farm_band();
  });
  // The window around the table scrolled or changed its size.
  frame.bind(kAutonomyViewChanged, [this](const TkEvent&) { schedule_farm_band(); });

  // Every row is as tall as its entries and button with their padding.
  {
    const Widget entry = Widget::create(table, "ttk::entry", {{"-width", 12}});
    const Widget button = Widget::create(table, "ttk::button", {{"-text", "Delete"}});
    farm_row_height_ =
        std::max(entry.winfo("reqheight").to_int(), button.winfo("reqheight").to_int()) + 4;
    app.call({"destroy", entry.path(), button.path()});
  }
  farm_words_ = std::make_unique<FarmWords>();
  // The first and the last child of the table's canvas: Tk's traversal from outside
  // the table stops there, whichever rows are built (see enter_farms).
  farm_head_ = Widget::create(rows_view, "ttk::frame", {{"-style", "Panel.TFrame"}});
  farm_tail_ = Widget::create(rows_view, "ttk::frame", {{"-style", "Panel.TFrame"}});
  for (const Widget* end : {&*farm_head_, &*farm_tail_}) {
    end->configure({{"-takefocus", 0}});
    end->place({{"-x", 0}, {"-y", 0}, {"-width", 1}, {"-height", 1}});
  }
  farm_head_->bind("<FocusIn>", [this](const TkEvent&) { enter_farms(1); });
  farm_tail_->bind("<FocusIn>", [this](const TkEvent&) { enter_farms(-1); });
  bind_farm_tag(table);
}

void AutoRSSSettingsEditor::bind_farm_tag(const Widget& table) {
  // Never shown; it goes with the editor, and its bindings with it.
  const Widget tag = Widget::create(table, "frame");
  farm_words_->tag = TclObj(tag.path());
  farm_words_->focus_tag = TclObj(focus_view_tag(frame));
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
  // Tk's traversal knows only the rows that are built and in view.
  tag.bind("<Key-Tab>", [this](const TkEvent& event) { return traverse_farms(event.widget, 1); });
  for (const char* backward : {"<Shift-Key-Tab>", "<<PrevWindow>>"}) {
    tag.bind(backward, [this](const TkEvent& event) { return traverse_farms(event.widget, -1); });
  }
  put_farm_tag_first(*farm_rows_frame);
  put_farm_tag_first(*farm_scrollbar_);
  // Owned by the rows' canvas, which outlives every row.
  farm_words_->remove = farm_rows_frame->command([this](const CommandArgs& args) {
    std::size_t index = 0;
    if (args.size() != 1) return;
    const std::string& text = args[0];
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), index);
    if (error == std::errc() && end == text.data() + text.size()) _remove_farm(index);
  });
}

// --- Rows ----------------------------------------------------------------------------

std::string AutoRSSSettingsEditor::FarmRow::text(std::size_t column) const {
  const TkVariable* variable = column == 0 ? x.get() : column == 1 ? y.get() : attacks.get();
  return variable ? variable->text() : texts[column];
}

void AutoRSSSettingsEditor::give_farm_variables(FarmRow& row) {
  if (row.x) return;
  // Each variable holds its text before its trace exists.
  row.x = std::make_unique<TkVariable>(owner.app, row.texts[0]);
  row.y = std::make_unique<TkVariable>(owner.app, row.texts[1]);
  row.attacks = std::make_unique<TkVariable>(owner.app, row.texts[2]);
  for (TkVariable* variable : {row.x.get(), row.y.get(), row.attacks.get()})
    variable->trace_write([this] { _changed(); });
}

void AutoRSSSettingsEditor::_set_farms(const Json& farms) {
  std::vector<FarmRow> rows;
  rows.reserve(farms.size());
  for (const Json& farm : farms) {
    FarmRow& row = rows.emplace_back();
    for (std::size_t column = 0; column < 3; ++column)
      row.texts[column] = auto_rss_decimal_text(farm.at(kFarmKeys[column]));
  }
  // The old rows' widgets go before their variables; _render_farms draws the new.
  clear_farm_widgets();
  farm_rows = std::move(rows);
}

void AutoRSSSettingsEditor::clear_farm_widgets() {
  // Tk gives the focus of a destroyed widget to its toplevel: _render_farms puts it
  // back in the table.
  if (const std::optional<std::size_t> place = farm_place(owner.app.call({"focus"}).str()))
    farm_focus_place_ = place;
  std::vector<TclObj> words{"destroy"};
  const std::string prefix = farm_rows_frame->path() + ".r";
  for (std::size_t row = 0; row < farm_built_.size(); ++row) {
    if (farm_built_[row]) words.emplace_back(prefix + std::to_string(row));
  }
  if (words.size() > 1) owner.app.call(words);
  farm_rows_frame->call("delete", {"all"});
  farm_built_.clear();
  farm_entry_widgets.clear();
  farm_delete_buttons.clear();
  farm_state_.clear();
}

void AutoRSSSettingsEditor::set_farm_state(const char* state) {
  // Tk's traversal enters the table only where there is a widget to focus.
  const bool enterable = !farm_rows.empty() && std::string_view(state) == "normal";
  for (const Widget* end : {&*farm_head_, &*farm_tail_})
    end->configure({{"-takefocus", enterable}});
  // Widgets made with the state, or given it before, need no second configure.
  if (farm_state_ == state) return;
  const FarmWords& w = *farm_words_;
  const TclObj state_word(state);
  for (std::size_t row = 0; row < farm_built_.size(); ++row) {
    if (!farm_built_[row]) continue;
    for (std::size_t place = 4 * row; place < 4 * row + 4; ++place)
      owner.app.call({TclObj(farm_widget(place).path()), w.configure, w.state, state_word});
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

const Widget& AutoRSSSettingsEditor::farm_widget(std::size_t place) const {
  return place % 4 == 3 ? farm_delete_buttons[place / 4]
                        : farm_entry_widgets[place / 4 * 3 + place % 4];
}

std::optional<std::size_t> AutoRSSSettingsEditor::farm_place(const std::string& path) const {
  const std::string prefix = farm_rows_frame->path() + ".r";
  if (path.size() <= prefix.size() || path.compare(0, prefix.size(), prefix) != 0)
    return std::nullopt;
  std::size_t row = 0;
  const char* const last = path.data() + path.size();
  const auto [end, error] = std::from_chars(path.data() + prefix.size(), last, row);
  if (error != std::errc() || row >= farm_delete_buttons.size()) return std::nullopt;
  const std::string_view cell(end, static_cast<std::size_t>(last - end));
  for (std::size_t column = 0; column < 4; ++column) {
    if (cell == kCellNames[column]) return 4 * row + column;
  }
  return std::nullopt;
}

std::optional<std::size_t> AutoRSSSettingsEditor::focused_farm_row() const {
  const std::optional<std::size_t> place = farm_place(owner.app.call({"focus"}).str());
  if (!place) return std::nullopt;
  return *place / 4;
}

// --- The rows near the view ------------------------------------------------------------

std::optional<std::pair<std::size_t, std::size_t>> AutoRSSSettingsEditor::farm_band() const {
  const std::size_t count = farm_rows.size();
  if (count == 0) return std::pair<std::size_t, std::size_t>{0, 0};
  const Widget& view = *farm_rows_frame;
  const long long view_height = view.winfo("height").to_int();
  if (view_height <= 1 || farm_row_height_ <= 0) return std::nullopt;
  // What is shown of the table's canvas, in its window's coordinates.
  double top = 0;
  double bottom = static_cast<double>(view_height);
  if (owner.autonomy_settings_canvas && owner.autonomy_settings_canvas->exists()) {
    const Widget& window = *owner.autonomy_settings_canvas;
    const long long window_height = window.winfo("height").to_int();
    if (window_height <= 1) return std::nullopt;
    const double offset =
        static_cast<double>(view.winfo("rooty").to_int() - window.winfo("rooty").to_int());
    top = std::max(top, -offset);
    bottom = std::min(bottom, static_cast<double>(window_height) - offset);
  }
  if (bottom <= top) return std::pair<std::size_t, std::size_t>{0, 0};
  const double origin = view.call("canvasy", {0}).to_double();
  const double row_height = static_cast<double>(farm_row_height_);
  const auto first =
      static_cast<std::size_t>(std::max(0.0, std::floor((origin + top) / row_height)));
  const auto last =
      static_cast<std::size_t>(std::max(0.0, std::ceil((origin + bottom) / row_height)));
  return std::pair<std::size_t, std::size_t>{first > kFarmMargin ? first - kFarmMargin : 0,
                                             std::min(count, last + kFarmMargin)};
}

void AutoRSSSettingsEditor::schedule_farm_band() {
  if (farm_band_timer_) return;
  farm_band_timer_ = owner.app.after_idle([this] {
    farm_band_timer_.reset();
    update_farm_band();
  });
}

void AutoRSSSettingsEditor::update_farm_band() {
  const std::optional<std::pair<std::size_t, std::size_t>> band = farm_band();
  if (!band) return;
  const auto [first, last] = *band;
  // Rows as far again beyond the band stay: scrolling back and forth builds nothing.
  const std::size_t reach = std::max(last - first, kFarmMargin);
  const std::size_t keep_first = first > reach ? first - reach : 0;
  const std::size_t keep_last = last + reach;
  const std::optional<std::size_t> focused = focused_farm_row();
  for (std::size_t row = 0; row < farm_built_.size(); ++row) {
    if (farm_built_[row] && (row < keep_first || row >= keep_last) && row != focused &&
        row != farm_arriving_row_)
      destroy_farm_row(row);
  }
  for (std::size_t row = first; row < last; ++row)
    ensure_farm_row(row);
}

void AutoRSSSettingsEditor::ensure_farm_row(std::size_t row) {
  if (!farm_built_[row]) build_farm_row(row);
}

void AutoRSSSettingsEditor::build_farm_row(std::size_t row) {
  const FarmWords& w = *farm_words_;
  TkApp& app = owner.app;
  const Widget& rows_view = *farm_rows_frame;
  // Made in the control state _sync_controls gives the table.
  const TclObj state_word(profile_index ? "normal" : "disabled");
  const TclObj frame_path(rows_view.path() + ".r" + std::to_string(row));
  const TclObj top_level = rows_view.winfo("toplevel");
  app.call({w.frame, frame_path, w.style, w.panel});
  // The columns of the headings above, so that the rows line up under them.
  for (int column = 0; column < 4; ++column) {
    app.call({w.grid, w.columnconfigure, frame_path, TclObj(column), w.weight,
              TclObj(kWeights[column]), w.minsize, TclObj(kMinimumWidths[column])});
  }
  app.call({w.bindtags, frame_path, TclObj::list({w.tag, frame_path, "TFrame", top_level, w.all})});
  FarmRow& farm = farm_rows[row];
  give_farm_variables(farm);
  const TkVariable* variables[] = {farm.x.get(), farm.y.get(), farm.attacks.get()};
  TclObj cells[3];
  for (int column = 0; column < 3; ++column) {
    cells[column] = TclObj(farm_entry_widgets[3 * row + static_cast<std::size_t>(column)].path());
    app.call({w.entry, cells[column], w.textvariable, TclObj(variables[column]->name()), w.width,
              w.twelve, w.state, state_word});
    app.call({w.bindtags, cells[column],
              TclObj::list({w.tag, w.focus_tag, cells[column], w.entry_class, top_level, w.all})});
  }
  // Fresh widgets given together fill columns 0, 1 and 2 of the row.
  app.call({w.grid, cells[0], cells[1], cells[2], w.row, w.zero, w.sticky, w.ew, w.padx,
            w.entry_padx, w.pady, w.two});
  const TclObj button(farm_delete_buttons[row].path());
  app.call({w.button, button, w.text, w.remove_text, w.command,
            TclObj::list({w.remove, TclObj(row)}), w.state, state_word});
  app.call({w.bindtags, button,
            TclObj::list({w.tag, w.focus_tag, button, w.button_class, top_level, w.all})});
  app.call({w.grid, button, w.row, w.zero, w.column, w.three, w.sticky, w.ew, w.padx, w.button_padx,
            w.pady, w.two});
  const long long width = rows_view.winfo("width").to_int();
  std::vector<TclObj> item{TclObj(rows_view.path()),
                           w.create,
                           w.window,
                           TclObj(0),
                           TclObj(farm_row_height_ * static_cast<long long>(row)),
                           w.anchor,
                           w.nw,
                           w.window_option,
                           frame_path,
                           w.height,
                           TclObj(farm_row_height_),
                           w.tags,
                           frame_path};
  if (width > 1) {
    item.push_back(w.width);
    item.emplace_back(width);
  }
  app.call(item);
  // Built rows stand in row order among the canvas's children, between the table's
  // two ends: the order of Tk's own traversal.
  std::size_t next = row + 1;
  while (next < farm_built_.size() && !farm_built_[next])
    ++next;
  const TclObj above = next < farm_built_.size()
                           ? TclObj(rows_view.path() + ".r" + std::to_string(next))
                           : TclObj(farm_tail_->path());
  app.call({w.lower, frame_path, above});
  farm_built_[row] = 1;
}

void AutoRSSSettingsEditor::destroy_farm_row(std::size_t row) {
  const std::string path = farm_rows_frame->path() + ".r" + std::to_string(row);
  owner.app.call({"destroy", path});
  farm_rows_frame->call("delete", {path});
  farm_built_[row] = 0;
}

void AutoRSSSettingsEditor::rebind_farm_row(std::size_t row) {
  const FarmWords& w = *farm_words_;
  FarmRow& farm = farm_rows[row];
  give_farm_variables(farm);
  const TkVariable* variables[] = {farm.x.get(), farm.y.get(), farm.attacks.get()};
  for (std::size_t column = 0; column < 3; ++column) {
    owner.app.call({TclObj(farm_entry_widgets[3 * row + column].path()), w.configure,
                    w.textvariable, TclObj(variables[column]->name())});
  }
}

void AutoRSSSettingsEditor::layout_farm_table() {
  const Widget& rows_view = *farm_rows_frame;
  const long long height = farm_row_height_ * static_cast<long long>(farm_rows.size());
  const long long limit = kFarmViewRows * farm_row_height_;
  const bool scrolls = height > limit;
  rows_view.configure({{"-height", std::min(height, limit)},
                       {"-scrollregion", TclObj::list({0, 0, 0, height})},
                       {"-yscrollincrement", std::max(farm_row_height_, 1LL)}});
  if (scrolls && !farm_view_scrolls_) {
    farm_scrollbar_->pack({{"-side", "right"}, {"-fill", "y"}, {"-before", rows_view.path()}});
  } else if (!scrolls) {
    if (farm_view_scrolls_) owner.app.call({"pack", "forget", farm_scrollbar_->path()});
    rows_view.call("yview", {"moveto", 0});
  }
  farm_view_scrolls_ = scrolls;
}

void AutoRSSSettingsEditor::give_back_farm_focus(bool new_table) {
  const std::optional<std::size_t> place = std::exchange(farm_focus_place_, std::nullopt);
  if (!place) return;
  if (!farm_rows.empty() && farm_state_ == "normal") {
    // Another stream's rows are other farms: its first row, in the same column.
    const std::size_t row = new_table ? 0 : std::min(*place / 4, farm_rows.size() - 1);
    ensure_farm_row(row);
    show_farm_widget(4 * row + *place % 4);
    return;
  }
  // No row to hold it: Add farm, else the stream choice, where the page without
  // the rows puts it.
  for (const Widget* onward : {&*add_button, &*profile_combo}) {
    if (onward->cget("-state").holds_text("disabled")) continue;
    bring_into_view(*onward);
    onward->focus();
    return;
  }
}

void AutoRSSSettingsEditor::_render_farms() {
  clear_farm_widgets();
  const std::size_t count = farm_rows.size();
  const std::string prefix = farm_rows_frame->path() + ".r";
  farm_entry_widgets.reserve(3 * count);
  farm_delete_buttons.reserve(count);
  for (std::size_t row = 0; row < count; ++row) {
    const std::string frame_path = prefix + std::to_string(row);
    for (std::size_t column = 0; column < 3; ++column)
      farm_entry_widgets.emplace_back(owner.app, frame_path + std::string(kCellNames[column]));
    farm_delete_buttons.emplace_back(owner.app, frame_path + std::string(kCellNames[3]));
  }
  farm_built_.assign(count, 0);
  farm_state_ = profile_index ? "normal" : "disabled";
  layout_farm_table();
  const bool new_table = !farm_table_drawn_ || farm_table_stream_ != profile_index;
  farm_table_drawn_ = true;
  farm_table_stream_ = profile_index;
  // The view a longer table of the last stream left would open this one mid-way.
  if (new_table) farm_rows_frame->call("yview", {"moveto", 0});
  // Before the window is first laid out its views have no size: the rows come when
  // they have one.
  update_farm_band();
  _sync_controls();
  give_back_farm_focus(new_table);
}

Json AutoRSSSettingsEditor::_read_farms() const {
  return read_farms(nullptr);
}

Json AutoRSSSettingsEditor::read_farms(std::optional<FarmField>* refused) const {
  Json farms = Json::array();
  std::size_t number = 0;
  for (const FarmRow& row : farm_rows) {
    ++number;
    std::int64_t values[3] = {0, 0, 0};
    std::size_t column = 0;
    try {
      for (; column < 3; ++column)
        values[column] = auto_rss_whole_number(row.text(column));
    } catch (const ValueError&) {
      if (refused != nullptr) refused->emplace(number - 1, column);
      std::throw_with_nested(ValueError("Farm row " + std::to_string(number) +
                                        " needs whole-number X, Y, and attack values"));
    }
    if (values[2] < 1) {
      if (refused != nullptr) refused->emplace(number - 1, 2);
      throw ValueError("Farm row " + std::to_string(number) + " needs at least one attack");
    }
    Json farm = Json::object();
    for (int k = 0; k < 3; ++k)
      farm[kFarmKeys[k]] = values[k];
    farms.push_back(std::move(farm));
  }
  return farms;
}

void AutoRSSSettingsEditor::_add_farm() {
  if (!profile_index) return;
  FarmRow& added = farm_rows.emplace_back();
  added.texts[2] = "1";
  const std::size_t row = farm_rows.size() - 1;
  const std::string frame_path = farm_rows_frame->path() + ".r" + std::to_string(row);
  for (std::size_t column = 0; column < 3; ++column)
    farm_entry_widgets.emplace_back(owner.app, frame_path + std::string(kCellNames[column]));
  farm_delete_buttons.emplace_back(owner.app, frame_path + std::string(kCellNames[3]));
  farm_built_.push_back(0);
  layout_farm_table();
  // Only the new row is built; the rows the view shows stay as they are.
  build_farm_row(row);
  _sync_controls();
  _changed();
  const Widget& new_x = farm_entry_widgets[3 * row];
  // The focus goes to the new row's X, on screen: what is typed there is seen.
  // Add farm and Save below it stay in view, where the next click goes.
  const Widget buttons(owner.app, add_button->winfo("parent").str());
  bring_into_view(new_x, &buttons);
  new_x.focus();
}

void AutoRSSSettingsEditor::_remove_farm(std::size_t index) {
  if (!profile_index || index >= farm_rows.size()) return;
  const std::size_t last = farm_rows.size() - 1;
  // The row's variables go after every widget bound to them.
  FarmRow removed = std::move(farm_rows[index]);
  farm_rows.erase(farm_rows.begin() + static_cast<std::ptrdiff_t>(index));
  // Each built row from `index` on shows the farm below it; the last position goes.
  // A Delete button keeps its position, which is the position of its row again.
  if (farm_built_[last]) destroy_farm_row(last);
  for (std::size_t row = index; row < last; ++row) {
    if (farm_built_[row]) rebind_farm_row(row);
  }
  farm_built_.pop_back();
  farm_entry_widgets.erase(farm_entry_widgets.end() - 3, farm_entry_widgets.end());
  farm_delete_buttons.pop_back();
  layout_farm_table();
  update_farm_band();
  _sync_controls();
  _changed();
  // The focus stays at the same place in the list: the Delete of the farm that
  // moved up, of the row above when the last went, Add farm when none is left.
  if (farm_rows.empty()) {
    add_button->focus();
    return;
  }
  const std::size_t row = std::min(index, farm_rows.size() - 1);
  ensure_farm_row(row);
  show_farm_widget(4 * row + 3);
}

}  // namespace zuv
