// The desktop theme on a real Tk: the styles after the style step, the drawn check
// box's geometry and pixels, and the indicator element as Tk draws it.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "gui/gui_theme.hpp"
#include "gui/tk_fixture.hpp"
#include "gui/tk_photo.hpp"
#include "gui/tk_variable.hpp"
#include "gui/ttk_style.hpp"

namespace zuv {
namespace {

using GuiThemeTest = testing::TkTest;

TEST(CheckboxGeometry, ScalesTheDesignAndRoundsHalvesToEven) {
  struct Case {
    int size;
    CheckboxGeometry expected;
  };
  const Case cases[] = {
      {32, {{3, 3, 29, 29}, {8, 16, 13, 21, 24, 9}, 2}},
      // s = 0.6875: 8 -> 5.5 -> 6 and 24 -> 16.5 -> 16 (halves to the even neighbour);
      // the tick's width 1.375 rounds to 1.
      {22, {{2, 2, 20, 20}, {6, 11, 9, 14, 16, 6}, 1}},
      // s = 0.5: 3 -> 1.5 -> 2, 29 -> 14.5 -> 14, 13 -> 6.5 -> 6, 9 -> 4.5 -> 4.
      {16, {{2, 2, 14, 14}, {4, 8, 6, 10, 12, 4}, 1}},
      // s = 2: the tick is 4 px wide.
      {64, {{6, 6, 58, 58}, {16, 32, 26, 42, 48, 18}, 4}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    const CheckboxGeometry got = checkbox_geometry(c.size);
    EXPECT_EQ(got.box, c.expected.box);
    EXPECT_EQ(got.tick, c.expected.tick);
    EXPECT_EQ(got.tick_width, c.expected.tick_width);
  }
}

using Rgba = std::array<int, 4>;

Rgba pixel_at(const std::vector<std::uint8_t>& pixels, int size, int x, int y) {
  const std::size_t at = (static_cast<std::size_t>(y) * size + x) * 4;
  return {pixels[at], pixels[at + 1], pixels[at + 2], pixels[at + 3]};
}

TEST(CheckboxPixels, DrawTheBoxOutlineFillAndTickOfEachState) {
  const auto checked = checkbox_pixels(true, 32);
  const auto unchecked = checkbox_pixels(false, 32);
  const auto disabled_checked = checkbox_pixels(true, 32, true);
  const auto disabled_unchecked = checkbox_pixels(false, 32, true);
  ASSERT_EQ(checked.size(), 32u * 32u * 4u);
  const Rgba clear{0, 0, 0, 0};
  const Rgba on_fill{0xec, 0xe9, 0xe7, 255};
  const Rgba on_outline{0xd8, 0xd6, 0xd5, 255};
  const Rgba off_fill{0x18, 0x16, 0x17, 255};
  const Rgba off_outline{0xbd, 0xb9, 0xbd, 255};
  const Rgba tick{0x26, 0x22, 0x23, 255};
  const Rgba dim_on_fill{0x7d, 0x78, 0x7b, 255};
  const Rgba dim_on_outline{0x6c, 0x67, 0x6a, 255};
  const Rgba dim_off_fill{0x1f, 0x1d, 0x1e, 255};
  const Rgba dim_off_outline{0x62, 0x5d, 0x61, 255};
  // The disabled colours in place of the enabled ones; the tick and the clear
  // corners stay.
  const auto dimmed = [&](const Rgba& colour) {
    if (colour == on_fill) return dim_on_fill;
    if (colour == on_outline) return dim_on_outline;
    if (colour == off_fill) return dim_off_fill;
    if (colour == off_outline) return dim_off_outline;
    return colour;
  };
  struct Case {
    int x, y;
    Rgba on, off;
  };
  const Case cases[] = {
      {0, 0, clear, clear},               // outside the box: the row shows through
      {2, 16, clear, clear},              //
      {30, 30, clear, clear},             // past the second corner
      {3, 3, on_outline, off_outline},    // the outline runs through both corners,
      {29, 29, on_outline, off_outline},  // as a canvas draws it
      {29, 10, on_outline, off_outline},
      {4, 4, on_fill, off_fill},
      {28, 28, on_fill, off_fill},
      {28, 10, on_fill, off_fill},
      {5, 16, on_fill, off_fill},
      {10, 18, tick, off_fill},     // on the tick's first stroke
      {13, 20, tick, off_fill},     // at its corner
      {20, 13, tick, off_fill},     // on its second stroke
      {7, 15, tick, off_fill},      // inside the round cap past (8, 16)
      {24, 24, on_fill, off_fill},  // clear of the tick
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.x) + "," + std::to_string(c.y));
    EXPECT_EQ(pixel_at(checked, 32, c.x, c.y), c.on);
    EXPECT_EQ(pixel_at(unchecked, 32, c.x, c.y), c.off);
    EXPECT_EQ(pixel_at(disabled_checked, 32, c.x, c.y), dimmed(c.on));
    EXPECT_EQ(pixel_at(disabled_unchecked, 32, c.x, c.y), dimmed(c.off));
  }
}

TEST_F(GuiThemeTest, TheStyleStepConfiguresEveryNamedStyle) {
  const GuiTheme theme(app());
  const TtkStyle style(app());
  EXPECT_EQ(style.theme_in_use(), "clam");

  struct Case {
    const char* style;
    const char* option;
    const char* state;
    const char* expected;
  };
  const Case cases[] = {
      {"Panel.TFrame", "-background", "", "#292627"},
      {"Panel.TLabel", "-background", "", "#292627"},
      {"Panel.TLabel", "-foreground", "", "#d5ddea"},
      {"Panel.TLabel", "-font", "", "{Segoe UI} 10"},
      {"PanelTitle.TLabel", "-background", "", "#211f20"},
      {"PanelTitle.TLabel", "-foreground", "", "#d5ddea"},
      {"PanelTitle.TLabel", "-font", "", "Consolas 10"},
      {"Sub.TLabel", "-foreground", "", "#b2becb"},
      {"Sub.TLabel", "-background", "", "#292627"},
      {"Window.TFrame", "-background", "", "#252223"},
      {"Window.TLabel", "-background", "", "#252223"},
      {"Window.TLabel", "-foreground", "", "#d5ddea"},
      {"Window.TCheckbutton", "-background", "", "#252223"},
      {"Window.TCheckbutton", "-background", "active", "#252223"},
      {"Window.TCheckbutton", "-foreground", "", "#d5ddea"},
      {"Profile.TCombobox", "-fieldbackground", "", "#eeeae6"},
      {"Profile.TCombobox", "-background", "", "#e7e2de"},
      {"Profile.TCombobox", "-foreground", "", "#201d1e"},
      {"Profile.TCombobox", "-padding", "", "5 3"},
      {"Profile.TCombobox", "-fieldbackground", "readonly", "#eeeae6"},
      {"Profile.TCombobox", "-foreground", "readonly", "#201d1e"},
      {"Emulator.Treeview", "-background", "", "#211f20"},
      {"Emulator.Treeview", "-fieldbackground", "", "#211f20"},
      {"Emulator.Treeview", "-foreground", "", "#d5ddea"},
      {"Emulator.Treeview", "-rowheight", "", "22"},
      {"Emulator.Treeview", "-borderwidth", "", "0"},
      {"Emulator.Treeview", "-font", "", "{Segoe UI} 10"},
      {"Emulator.Treeview", "-background", "selected", "#978a9e"},
      {"Emulator.Treeview", "-foreground", "selected", "#ffffff"},
      {"TaskOrder.Treeview", "-background", "", "#211f20"},
      {"TaskOrder.Treeview", "-fieldbackground", "", "#211f20"},
      {"TaskOrder.Treeview", "-foreground", "", "#d5ddea"},
      {"TaskOrder.Treeview", "-rowheight", "", "38"},
      {"TaskOrder.Treeview", "-borderwidth", "", "0"},
      {"TaskOrder.Treeview", "-font", "", "Consolas 10"},
      {"TaskOrder.Treeview", "-background", "selected", "#978a9e"},
      {"TaskOrder.Treeview", "-foreground", "selected", "#ffffff"},
      {"TaskOrder.Treeview.Heading", "-background", "", "#211f20"},
      {"TaskOrder.Treeview.Heading", "-foreground", "", "#d5ddea"},
      {"TaskOrder.Treeview.Heading", "-font", "", "Consolas 9"},
      {"TaskOrder.Treeview.Heading", "-relief", "", "flat"},
      {"TaskOrder.Treeview.Heading", "-background", "active", "#2b282a"},
      {"Research.Treeview", "-background", "", "#211f20"},
      {"Research.Treeview", "-fieldbackground", "", "#211f20"},
      {"Research.Treeview", "-foreground", "", "#d5ddea"},
      {"Research.Treeview", "-rowheight", "", "28"},
      {"Research.Treeview", "-borderwidth", "", "0"},
      {"Research.Treeview", "-background", "selected", "#978a9e"},
      {"Research.Treeview", "-foreground", "selected", "#ffffff"},
      {"Research.Treeview.Heading", "-background", "", "#211f20"},
      {"Research.Treeview.Heading", "-foreground", "", "#d5ddea"},
      {"Research.Treeview.Heading", "-relief", "", "flat"},
      {"Research.TNotebook", "-background", "", "#292627"},
      {"Research.TNotebook", "-borderwidth", "", "0"},
      {"Research.TNotebook.Tab", "-padding", "", "12 5"},
      {"Research.TNotebook.Tab", "-background", "", "#211f20"},
      {"Research.TNotebook.Tab", "-foreground", "", "#d5ddea"},
      {"Research.TNotebook.Tab", "-background", "selected", "#978a9e"},
      {"Research.TNotebook.Tab", "-foreground", "selected", "#ffffff"},
      {"Research.TNotebook.Tab", "-background", "active", "#2b282a"},
      {"Start.TButton", "-background", "", "#24a879"},
      {"Start.TButton", "-foreground", "", "#ffffff"},
      {"Pause.TButton", "-background", "", "#cf9b33"},
      {"Pause.TButton", "-foreground", "", "#111111"},
      {"Stop.TButton", "-background", "", "#ba4a4a"},
      {"Stop.TButton", "-foreground", "", "#ffffff"},
      {"TCheckbutton", "-background", "", "#292627"},
      {"TCheckbutton", "-foreground", "", "#d5ddea"},
      {"TCheckbutton", "-padding", "", "2 2"},
      {"TCheckbutton", "-background", "active", "#292627"},
      {"TCheckbutton", "-foreground", "disabled", "#918b92"},
      // Not configured: it looks like TCheckbutton.
      {"Panel.TCheckbutton", "-background", "", "#292627"},
      {"Even.Field.TFrame", "-background", "", "#211f20"},
      {"Odd.Field.TFrame", "-background", "", "#2b282a"},
      {"Even.Field.TLabel", "-background", "", "#211f20"},
      {"Even.Field.TLabel", "-foreground", "", "#d5ddea"},
      {"Even.Field.TLabel", "-font", "", "Consolas 10"},
      {"Odd.Field.TLabel", "-background", "", "#2b282a"},
      {"Odd.Field.TLabel", "-foreground", "", "#d5ddea"},
      {"Odd.Field.TLabel", "-font", "", "Consolas 10"},
      {"Even.Field.TCheckbutton", "-background", "", "#211f20"},
      {"Even.Field.TCheckbutton", "-foreground", "", "#d5ddea"},
      {"Even.Field.TCheckbutton", "-padding", "", "2 1"},
      {"Even.Field.TCheckbutton", "-background", "active", "#211f20"},
      {"Even.Field.TCheckbutton", "-foreground", "disabled", "#918b92"},
      {"Odd.Field.TCheckbutton", "-background", "", "#2b282a"},
      {"Odd.Field.TCheckbutton", "-foreground", "", "#d5ddea"},
      {"Odd.Field.TCheckbutton", "-padding", "", "2 1"},
      {"Odd.Field.TCheckbutton", "-background", "active", "#2b282a"},
      {"Odd.Field.TCheckbutton", "-foreground", "disabled", "#918b92"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.style) + " " + c.option + " [" + c.state + "]");
    EXPECT_EQ(style.lookup(c.style, c.option, c.state).str(), c.expected);
  }
  // Named by the tree editors but configured nowhere: the theme's own spin box.
  EXPECT_EQ(style.lookup("Research.TSpinbox", "-arrowsize", "", TclObj("none")).str(),
            style.lookup("TSpinbox", "-arrowsize", "", TclObj("none")).str());
  EXPECT_TRUE(background_errors.empty());
}

TEST_F(GuiThemeTest, CheckButtonsDrawTheIndicatorImagesOfTheirState) {
  const GuiTheme theme(app());
  const TtkStyle style(app());
  for (const char* name : {"TCheckbutton", "Even.Field.TCheckbutton", "Odd.Field.TCheckbutton"}) {
    SCOPED_TRACE(name);
    const std::string layout = style.layout(name).str();
    EXPECT_NE(layout.find("Zuv.Checkbutton.indicator"), std::string::npos) << layout;
    EXPECT_EQ(layout.find(" Checkbutton.indicator"), std::string::npos) << layout;
  }
  for (const std::string& image :
       {theme.unchecked_image(), theme.checked_image(), theme.disabled_unchecked_image(),
        theme.disabled_checked_image()}) {
    EXPECT_EQ(app().call({"image", "width", image}).to_int(), 32);
    EXPECT_EQ(app().call({"image", "height", image}).to_int(), 32);
  }

  const Widget frame = Widget::create(root(), "ttk::frame", {{"-style", "Panel.TFrame"}});
  frame.pack();
  struct Box {
    const char* style;
    bool checked;
    bool disabled;
    const char* row;      // the colour around the box
    const char* inside;   // the box's fill at design (5, 16)
    const char* outline;  // the box's edge at design (3, 16)
  };
  const Box boxes[] = {
      {"TCheckbutton", false, false, "41 38 39", "24 22 23", "189 185 189"},
      {"TCheckbutton", true, false, "41 38 39", "236 233 231", "216 214 213"},
      // Disabled is dimmed, ticked or not.
      {"TCheckbutton", true, true, "41 38 39", "125 120 123", "108 103 106"},
      {"TCheckbutton", false, true, "41 38 39", "31 29 30", "98 93 97"},
      {"Even.Field.TCheckbutton", true, true, "33 31 32", "125 120 123", "108 103 106"},
      {"Even.Field.TCheckbutton", true, false, "33 31 32", "236 233 231", "216 214 213"},
      {"Odd.Field.TCheckbutton", false, false, "43 40 42", "24 22 23", "189 185 189"},
  };
  std::vector<std::unique_ptr<TkVariable>> variables;
  std::vector<Widget> widgets;
  for (const Box& box : boxes) {
    variables.push_back(std::make_unique<TkVariable>(app(), TclObj(box.checked ? "1" : "0")));
    widgets.push_back(Widget::create(
        frame, "ttk::checkbutton",
        {{"-style", box.style}, {"-variable", *variables.back()}, {"-text", box.style}}));
    if (box.disabled) widgets.back().call("state", {"disabled"});
    widgets.back().pack({{"-anchor", "w"}});
  }
  show_and_focus(frame);
  screenshot(frame, "indicators");

  app().call({"package", "require", "img::window"});
  for (std::size_t i = 0; i < std::size(boxes); ++i) {
    const Box& box = boxes[i];
    const Widget& widget = widgets[i];
    SCOPED_TRACE(std::string(box.style) + (box.checked ? " checked" : "") +
                 (box.disabled ? " disabled" : ""));
    const int height = static_cast<int>(widget.winfo("height").to_int());
    const int middle = height / 2;
    // The image's left edge: the first column the indicator element covers.
    int left = -1;
    for (int x = 0; x < 40 && left < 0; ++x) {
      if (widget.call("identify", {"element", x, middle}).str() == "Zuv.Checkbutton.indicator")
        left = x;
    }
    ASSERT_GE(left, 0);
    EXPECT_EQ(left, 2);  // the style's padding; the element has no border of its own
    const TclObj shot =
        app().call({"image", "create", "photo", "-format", "window", "-data", widget.path()});
    const auto colour = [&](int x) { return app().call({shot, "get", x, middle}).str(); };
    EXPECT_EQ(colour(left + 1), box.row);  // transparent corner of the image
    EXPECT_EQ(colour(left + 3), box.outline);
    EXPECT_EQ(colour(left + 5), box.inside);
    app().call({"image", "delete", shot});
  }
  EXPECT_TRUE(background_errors.empty());
}

TEST_F(GuiThemeTest, AWindowOfStyledWidgets) {
  const GuiTheme theme(app());
  root().configure({{"-background", std::string(gui_theme::APP_BG)}});
  const Widget panel =
      Widget::create(root(), "ttk::frame", {{"-style", "Panel.TFrame"}, {"-padding", 0}});
  panel.pack({{"-fill", "both"}, {"-expand", 1}});
  const Widget title = Widget::create(
      panel, "ttk::label", {{"-text", "Recruit Soldiers"}, {"-style", "PanelTitle.TLabel"}});
  title.pack({{"-fill", "x"}});
  TkVariable profile(app(), "Global settings");
  const Widget combo = Widget::create(panel, "ttk::combobox",
                                      {{"-textvariable", profile},
                                       {"-style", "Profile.TCombobox"},
                                       {"-state", "readonly"},
                                       {"-values", TclObj::list({"Global settings"})},
                                       {"-width", 34}});
  combo.pack({{"-anchor", "w"}, {"-pady", 4}});
  std::vector<std::unique_ptr<TkVariable>> variables;
  int n = 0;
  for (const char* label : {"Recruit soldiers", "Use speed-ups", "Heal first"}) {
    ++n;
    const std::string kind = n % 2 == 0 ? "Even" : "Odd";
    const Widget row = Widget::create(panel, "ttk::frame", {{"-style", kind + ".Field.TFrame"}});
    row.pack({{"-fill", "x"}, {"-pady", 1}});
    Widget::create(row, "ttk::label", {{"-text", label}, {"-style", kind + ".Field.TLabel"}})
        .grid({{"-row", 0}, {"-column", 0}, {"-sticky", "w"}, {"-padx", TclObj::list({18, 8})}});
    variables.push_back(std::make_unique<TkVariable>(app(), TclObj(n == 2 ? "0" : "1")));
    const Widget box = Widget::create(
        row, "ttk::checkbutton",
        {{"-variable", *variables.back()}, {"-style", kind + ".Field.TCheckbutton"}});
    if (n == 3) box.call("state", {"disabled"});
    box.grid({{"-row", 0}, {"-column", 1}, {"-sticky", "w"}});
  }
  TkVariable custom(app(), "1");
  Widget::create(panel, "ttk::checkbutton",
                 {{"-text", "Custom settings"}, {"-variable", custom}, {"-style", "TCheckbutton"}})
      .pack({{"-anchor", "w"}});
  const Widget buttons = Widget::create(panel, "ttk::frame", {{"-style", "Panel.TFrame"}});
  buttons.pack({{"-fill", "x"}, {"-pady", 4}});
  for (const auto& [text, style] :
       {std::pair{"Start", "Start.TButton"}, std::pair{"Pause", "Pause.TButton"},
        std::pair{"Stop", "Stop.TButton"}}) {
    Widget::create(buttons, "ttk::button", {{"-text", text}, {"-style", style}})
        .pack({{"-side", "left"}, {"-padx", 2}});
  }
  Widget::create(panel, "ttk::label", {{"-text", "Secondary text"}, {"-style", "Sub.TLabel"}})
      .pack({{"-anchor", "w"}});
  const Widget tree = Widget::create(
      panel, "ttk::treeview",
      {{"-style", "TaskOrder.Treeview"}, {"-columns", TclObj::list({"task"})}, {"-height", 3}});
  tree.call("heading", {"task", "-text", "Task"});
  for (const char* task : {"Recruit Soldiers", "Collect Productions", "Monster Hunt"}) {
    tree.call("insert", {"", "end", "-values", TclObj::list({task})});
  }
  tree.call("selection", {"set", tree.call("children", {""}).elements().at(1)});
  tree.pack({{"-fill", "x"}});
  const Widget notebook =
      Widget::create(panel, "ttk::notebook", {{"-style", "Research.TNotebook"}});
  for (const char* tab : {"Development", "Economy"}) {
    notebook.call("add", {Widget::create(notebook, "ttk::frame",
                                         {{"-style", "Panel.TFrame"}, {"-height", 20}})
                              .path(),
                          "-text", tab});
  }
  notebook.pack({{"-fill", "x"}});
  show_and_focus(panel);
  const auto file = screenshot(panel, "styled-widgets");
  EXPECT_TRUE(std::filesystem::exists(file));
  EXPECT_TRUE(background_errors.empty());
}

}  // namespace
}  // namespace zuv
