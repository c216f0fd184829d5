#include "gui/gui_theme.hpp"

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <utility>

#include "gui/tcl_obj.hpp"
#include "gui/tk_app.hpp"
#include "gui/tk_font.hpp"
#include "gui/tk_photo.hpp"
#include "gui/ttk_style.hpp"

namespace zuv {

namespace {

// Rounds half to even, as the design coordinates are rounded.
int round_even(double value) {
  const double down = std::floor(value);
  const double rest = value - down;
  auto result = static_cast<int>(down);
  if (rest > 0.5 || (rest == 0.5 && result % 2 != 0)) ++result;
  return result;
}

struct Rgb {
  std::uint8_t r, g, b;
};

Rgb parse_colour(std::string_view hex) {
  const auto channel = [&](std::size_t at) {
    return static_cast<std::uint8_t>(std::stoi(std::string(hex.substr(at, 2)), nullptr, 16));
  };
  return {channel(1), channel(3), channel(5)};
}

double segment_distance(double px, double py, double ax, double ay, double bx, double by) {
  const double dx = bx - ax;
  const double dy = by - ay;
  const double length2 = dx * dx + dy * dy;
  double t = length2 > 0 ? ((px - ax) * dx + (py - ay) * dy) / length2 : 0.0;
  t = std::clamp(t, 0.0, 1.0);
  return std::hypot(px - (ax + t * dx), py - (ay + t * dy));
}

}  // namespace

CheckboxGeometry checkbox_geometry(int size) {
  const double scale = size / 32.0;
  const auto at = [&](double design) { return round_even(design * scale); };
  return {{at(3), at(3), at(29), at(29)},
          {at(8), at(16), at(13), at(21), at(24), at(9)},
          std::max(1, round_even(2 * scale))};
}

std::vector<std::uint8_t> checkbox_pixels(bool checked, int size, bool disabled, bool focused) {
  const CheckboxGeometry geometry = checkbox_geometry(size);
  const Rgb fill = parse_colour(
      disabled ? (checked ? CHECKBOX_DISABLED_CHECKED_FILL : CHECKBOX_DISABLED_UNCHECKED_FILL)
               : (checked ? CHECKBOX_CHECKED_FILL : CHECKBOX_UNCHECKED_FILL));
  const Rgb outline = parse_colour(
      disabled ? (checked ? CHECKBOX_DISABLED_CHECKED_OUTLINE : CHECKBOX_DISABLED_UNCHECKED_OUTLINE)
               : (checked ? CHECKBOX_CHECKED_OUTLINE : CHECKBOX_UNCHECKED_OUTLINE));
  const Rgb tick = parse_colour(CHECKBOX_TICK);
  const auto [x1, y1, x2, y2] = geometry.box;
  const auto& t = geometry.tick;
  const double half_width = geometry.tick_width / 2.0;
  const Rgb ring = parse_colour(gui_theme::FOCUS_RING);
  const int ring_low = round_even(size / 32.0);
  const int ring_high = std::min(size - 1, round_even(31 * size / 32.0));
  const int ring_width = geometry.tick_width;

  std::vector<std::uint8_t> pixels(static_cast<std::size_t>(size) * size * 4, 0);
  const auto put = [&](int x, int y, Rgb colour) {
    std::uint8_t* pixel = &pixels[(static_cast<std::size_t>(y) * size + x) * 4];
    pixel[0] = colour.r;
    pixel[1] = colour.g;
    pixel[2] = colour.b;
    pixel[3] = 255;
  };
  for (int y = 0; y < size; ++y) {
    for (int x = 0; x < size; ++x) {
      if (x < x1 || x > x2 || y < y1 || y > y2) {
        // The focus ring lies around the box, in the part of the image that is
        // clear otherwise.
        const bool in_ring = x >= ring_low && x <= ring_high && y >= ring_low && y <= ring_high &&
                             (x < ring_low + ring_width || x > ring_high - ring_width ||
                              y < ring_low + ring_width || y > ring_high - ring_width);
        if (focused && in_ring) put(x, y, ring);
        continue;
      }
      // A canvas rectangle with a one-pixel outline covers both of its corners:
      // the outline is the ring of pixels through them, the fill lies inside.
      Rgb colour = (x == x1 || x == x2 || y == y1 || y == y2) ? outline : fill;
      if (checked) {
        const double cx = x + 0.5;
        const double cy = y + 0.5;
        const double distance = std::min(segment_distance(cx, cy, t[0], t[1], t[2], t[3]),
                                         segment_distance(cx, cy, t[2], t[3], t[4], t[5]));
        if (distance <= half_width) colour = tick;
      }
      put(x, y, colour);
    }
  }
  return pixels;
}

namespace {

using namespace gui_theme;

constexpr int INDICATOR_SIZE = 32;
constexpr std::string_view DISABLED_TEXT = "#918b92";
constexpr std::string_view SELECTED_TEXT = "#ffffff";

TclObj pad(int x, int y) {
  return TclObj::list({x, y});
}

// The layout `tree` with every "Checkbutton.indicator" element replaced by ours,
// children included, so the theme's padding and label stay as they are. The theme's
// focus ring becomes an empty parcel: it rings only the caption, dotted and dark on
// a dark surface, and a box without a caption has a sliver of it beside the box; the
// indicator's own ring marks the focus.
// A layout is a list of element names, each followed by its "-option value" pairs.
TclObj with_indicator(const TclObj& tree) {
  std::vector<TclObj> items = tree.elements();
  for (std::size_t i = 0; i < items.size(); ++i) {
    const std::string word = items[i].str();
    if (word.starts_with('-')) {
      if (word == "-children" && i + 1 < items.size()) items[i + 1] = with_indicator(items[i + 1]);
      ++i;
    } else if (word == "Checkbutton.indicator") {
      items[i] = TclObj(CHECKBOX_INDICATOR);
    } else if (word == "Checkbutton.focus") {
      items[i] = TclObj("null");
    }
  }
  return TclObj::list(items);
}

void configure_checkbutton(const TtkStyle& style, std::string_view name,
                           std::string_view background, TclObj padding) {
  style.configure(
      name,
      {{"-background", background}, {"-foreground", TEXT_MAIN}, {"-padding", std::move(padding)}});
  style.map(name, "-background", {{"active", background}});
  style.map(name, "-foreground", {{"disabled", DISABLED_TEXT}});
  style.layout(name, with_indicator(style.layout("TCheckbutton")));
}

void configure_dark_tree(const TtkStyle& style, std::string_view name, int row_height,
                         std::initializer_list<Opt> extra) {
  style.configure(name, {{"-background", ROW_DARK},
                         {"-fieldbackground", ROW_DARK},
                         {"-foreground", TEXT_MAIN},
                         {"-rowheight", row_height},
                         {"-borderwidth", 0}});
  if (extra.size() > 0) style.configure(name, extra);
  style.map(name, "-background", {{"selected", ROW_SELECTED}});
  style.map(name, "-foreground", {{"selected", SELECTED_TEXT}});
}

// The ring of a focused field, as the theme draws it round an entry.
void map_focus_ring(const TtkStyle& style, std::string_view name) {
  style.map(name, "-bordercolor", {{"focus", FOCUS_BORDER}});
  style.map(name, "-lightcolor", {{"focus", FOCUS_RING}});
  style.map(name, "-darkcolor", {{"focus", FOCUS_RING}});
}

void configure_styles(const TtkStyle& style) {
  // Spin boxes, drop-downs and trees show the focus as entries do; the theme leaves
  // the first two with only the insert cursor and trees with nothing.
  for (const std::string_view name : {"TSpinbox", "TCombobox", "Treeview"})
    map_focus_ring(style, name);
  // The dotted ring round a radio button's caption, light on the dark panels.
  style.configure("TRadiobutton", {{"-focuscolor", TEXT_MAIN}});
  style.configure("Panel.TFrame", {{"-background", PANEL_BG}});
  style.configure("Panel.TLabel", {{"-background", PANEL_BG},
                                   {"-foreground", TEXT_MAIN},
                                   {"-font", font_description("Segoe UI", 10)}});
  style.configure("PanelTitle.TLabel", {{"-background", ROW_DARK},
                                        {"-foreground", TEXT_MAIN},
                                        {"-font", font_description("Consolas", 10)}});
  // Secondary labels stand on panels: without a background of their own they
  // would show the theme's light grey behind muted text.
  style.configure("Sub.TLabel", {{"-background", PANEL_BG}, {"-foreground", TEXT_MUTED}});
  // Frames, labels and check boxes that stand straight on a window, so the window
  // reads as one dark surface.
  style.configure("Window.TFrame", {{"-background", APP_BG}});
  style.configure("Window.TLabel", {{"-background", APP_BG}, {"-foreground", TEXT_MAIN}});

  style.configure("Profile.TCombobox", {{"-fieldbackground", "#eeeae6"},
                                        {"-background", "#e7e2de"},
                                        {"-foreground", "#201d1e"},
                                        {"-padding", pad(5, 3)}});
  // Focused, a read-only drop-down is filled as the theme fills its own.
  style.map("Profile.TCombobox", "-fieldbackground",
            {{"readonly focus", FOCUS_BORDER}, {"readonly", "#eeeae6"}});
  style.map("Profile.TCombobox", "-foreground",
            {{"readonly focus", SELECTED_TEXT}, {"readonly", "#201d1e"}});

  configure_dark_tree(style, "Emulator.Treeview", 22,
                      {{"-font", font_description("Segoe UI", 10)}});
  configure_dark_tree(style, "TaskOrder.Treeview", 38,
                      {{"-font", font_description("Consolas", 10)}});
  style.configure("TaskOrder.Treeview.Heading", {{"-background", ROW_DARK},
                                                 {"-foreground", TEXT_MAIN},
                                                 {"-font", font_description("Consolas", 9)},
                                                 {"-relief", "flat"}});
  style.map("TaskOrder.Treeview.Heading", "-background", {{"active", ROW_LIGHT}});
  configure_dark_tree(style, "Research.Treeview", 28, {});
  style.configure("Research.Treeview.Heading",
                  {{"-background", ROW_DARK}, {"-foreground", TEXT_MAIN}, {"-relief", "flat"}});

  style.configure("Research.TNotebook", {{"-background", PANEL_BG}, {"-borderwidth", 0}});
  style.configure(
      "Research.TNotebook.Tab",
      {{"-padding", pad(12, 5)}, {"-background", ROW_DARK}, {"-foreground", TEXT_MAIN}});
  style.map("Research.TNotebook.Tab", "-background",
            {{"selected", ROW_SELECTED}, {"active", ROW_LIGHT}});
  style.map("Research.TNotebook.Tab", "-foreground", {{"selected", SELECTED_TEXT}});

  style.configure("Start.TButton", {{"-background", "#24a879"}, {"-foreground", "#ffffff"}});
  style.configure("Pause.TButton", {{"-background", "#cf9b33"}, {"-foreground", "#111111"}});
  style.configure("Stop.TButton", {{"-background", "#ba4a4a"}, {"-foreground", "#ffffff"}});

  configure_checkbutton(style, "TCheckbutton", PANEL_BG, pad(2, 2));
  configure_checkbutton(style, "Window.TCheckbutton", APP_BG, pad(2, 2));
  for (const auto& [kind, colour] : {std::pair{"Even", ROW_DARK}, std::pair{"Odd", ROW_LIGHT}}) {
    const std::string prefix = std::string(kind) + ".Field.";
    style.configure(prefix + "TFrame", {{"-background", colour}});
    style.configure(prefix + "TLabel", {{"-background", colour},
                                        {"-foreground", TEXT_MAIN},
                                        {"-font", font_description("Consolas", 10)}});
    configure_checkbutton(style, prefix + "TCheckbutton", colour, pad(2, 1));
  }
}

}  // namespace

GuiTheme::GuiTheme(TkApp& app)
    : unchecked_(std::make_unique<TkPhoto>(app, INDICATOR_SIZE, INDICATOR_SIZE)),
      checked_(std::make_unique<TkPhoto>(app, INDICATOR_SIZE, INDICATOR_SIZE)),
      disabled_unchecked_(std::make_unique<TkPhoto>(app, INDICATOR_SIZE, INDICATOR_SIZE)),
      disabled_checked_(std::make_unique<TkPhoto>(app, INDICATOR_SIZE, INDICATOR_SIZE)),
      focused_unchecked_(std::make_unique<TkPhoto>(app, INDICATOR_SIZE, INDICATOR_SIZE)),
      focused_checked_(std::make_unique<TkPhoto>(app, INDICATOR_SIZE, INDICATOR_SIZE)) {
  unchecked_->put_rgba(0, 0, INDICATOR_SIZE, INDICATOR_SIZE,
                       checkbox_pixels(false, INDICATOR_SIZE));
  checked_->put_rgba(0, 0, INDICATOR_SIZE, INDICATOR_SIZE, checkbox_pixels(true, INDICATOR_SIZE));
  disabled_unchecked_->put_rgba(0, 0, INDICATOR_SIZE, INDICATOR_SIZE,
                                checkbox_pixels(false, INDICATOR_SIZE, true));
  disabled_checked_->put_rgba(0, 0, INDICATOR_SIZE, INDICATOR_SIZE,
                              checkbox_pixels(true, INDICATOR_SIZE, true));
  focused_unchecked_->put_rgba(0, 0, INDICATOR_SIZE, INDICATOR_SIZE,
                               checkbox_pixels(false, INDICATOR_SIZE, false, true));
  focused_checked_->put_rgba(0, 0, INDICATOR_SIZE, INDICATOR_SIZE,
                             checkbox_pixels(true, INDICATOR_SIZE, false, true));

  const TtkStyle style(app);
  style.theme_use(THEME_NAME);
  // The first state that matches picks the image: a disabled box looks disabled,
  // ticked or not; a focused one has its ring.
  style.element_create_image(CHECKBOX_INDICATOR, unchecked_->name(),
                             {{"disabled selected", disabled_checked_->name()},
                              {"disabled", disabled_unchecked_->name()},
                              {"focus selected", focused_checked_->name()},
                              {"focus", focused_unchecked_->name()},
                              {"selected", checked_->name()}},
                             {{"-border", 0}, {"-sticky", "w"}});
  configure_styles(style);
  // Tk's own widgets (text, canvases that take the focus) ring the focus in black,
  // which the dark surfaces hide.
  app.call({"option", "add", "*highlightColor", FOCUS_RING, "widgetDefault"});
}

GuiTheme::~GuiTheme() = default;

const std::string& GuiTheme::unchecked_image() const noexcept {
  return unchecked_->name();
}
const std::string& GuiTheme::checked_image() const noexcept {
  return checked_->name();
}
const std::string& GuiTheme::disabled_unchecked_image() const noexcept {
  return disabled_unchecked_->name();
}
const std::string& GuiTheme::disabled_checked_image() const noexcept {
  return disabled_checked_->name();
}
const std::string& GuiTheme::focused_unchecked_image() const noexcept {
  return focused_unchecked_->name();
}
const std::string& GuiTheme::focused_checked_image() const noexcept {
  return focused_checked_->name();
}

}  // namespace zuv
