// ttk styles, image elements, photos and fonts through the layer, on a real Tk.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "gui/tk_fixture.hpp"
#include "gui/tk_font.hpp"
#include "gui/tk_photo.hpp"
#include "gui/tk_variable.hpp"
#include "gui/ttk_style.hpp"

namespace zuv {
namespace {

using TkStyleTest = testing::TkTest;

// Row-major RGBA bytes, four per pixel, in the form put_rgba takes: a 32 by 32 image gives 4096
// bytes, and a zero width or height gives an empty vector.
std::vector<std::uint8_t> solid(int width, int height, std::array<std::uint8_t, 4> rgba) {
  std::vector<std::uint8_t> pixels;
  for (int i = 0; i < width * height; ++i)
    pixels.insert(pixels.end(), rgba.begin(), rgba.end());
  return pixels;
}

TEST_F(TkStyleTest, LookupsFollowConfigureMapAndTheStyleHierarchy) {
  const TtkStyle style(app());
  style.configure("TCheckbutton", {{"-background", "#292627"}, {"-foreground", "#d5ddea"}});
  // A state map outranks the configured value only while its state holds: "disabled" looks up
  // #918b92, no state falls back to #d5ddea.
  style.map("TCheckbutton", "-foreground", {{"disabled", "#918b92"}});
  style.configure("Even.Field.TCheckbutton", {{"-background", "#211f20"}});
  // ttk searches the maps of the whole parent chain before any configured value, so this entry
  // keeps an inherited "active" colour from replacing the style's own background.
  style.map("Even.Field.TCheckbutton", "-background", {{"active", "#211f20"}});
  style.configure("Emulator.Treeview",
                  {{"-rowheight", 22}, {"-font", font_description("Segoe UI", 10)}});
  // No plain background is configured here; "!selected" matches an empty state, which is why that
  // lookup still yields #211f20.
  style.map("Emulator.Treeview", "-background",
            {{"selected", "#978a9e"}, {"!selected", "#211f20"}});

  struct Case {
    const char* style;
    const char* option;
    const char* state;
    std::string expected;
  };
  const Case cases[] = {
      {"TCheckbutton", "-background", "", "#292627"},
      {"TCheckbutton", "-foreground", "disabled", "#918b92"},
      {"TCheckbutton", "-foreground", "", "#d5ddea"},
      // A derived style takes what it does not set from its parent.
      {"Even.Field.TCheckbutton", "-foreground", "", "#d5ddea"},
      {"Even.Field.TCheckbutton", "-foreground", "disabled", "#918b92"},
      {"Even.Field.TCheckbutton", "-background", "", "#211f20"},
      {"Even.Field.TCheckbutton", "-background", "active", "#211f20"},
      {"Emulator.Treeview", "-background", "selected", "#978a9e"},
      {"Emulator.Treeview", "-background", "", "#211f20"},
      {"Emulator.Treeview", "-rowheight", "", "22"},
      {"Emulator.Treeview", "-font", "", "{Segoe UI} 10"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.style) + " " + c.option + " [" + c.state + "]");
    EXPECT_EQ(style.lookup(c.style, c.option, c.state).str(), c.expected);
  }
  // The last argument comes back only when neither the style nor its parents set the option.
  EXPECT_EQ(style.lookup("Unset.TLabel", "-padding", "", TclObj("fallback")).str(), "fallback");
  EXPECT_EQ(style.theme_in_use(), "clam");
}

TEST_F(TkStyleTest, PhotoPixelsKeepTheirChannelOrderAndTransparency) {
  TkPhoto photo(app(), 2, 1);
  // Two pixels of four bytes. The first one's channels all differ, so a swapped order would show;
  // the second has alpha 0, and only its alpha is compared.
  const std::vector<std::uint8_t> pixels = {0x12, 0x34, 0x56, 255, 0xAA, 0xBB, 0xCC, 0};
  photo.put_rgba(0, 0, 2, 1, pixels);
  EXPECT_EQ(photo.pixel(0, 0), (std::array<int, 4>{0x12, 0x34, 0x56, 255}));
  EXPECT_EQ(photo.pixel(1, 0)[3], 0);
  // A 2 by 2 block needs 16 bytes and the vector holds 8, so the call must throw.
  EXPECT_THROW(photo.put_rgba(0, 0, 2, 2, pixels), TclError);

  const std::filesystem::path file =
      std::filesystem::path(ZUV_BINARY_DIR) / "gui-screenshots" / "photo-write.png";
  std::filesystem::create_directories(file.parent_path());
  photo.write_png(file);
  // Binary mode matters because the signature contains CR LF and LF, which text mode may
  // translate. If the file can't be read, the string stays eight NULs and the comparison fails.
  std::ifstream in(file, std::ios::binary);
  std::string signature(8, '\0');
  in.read(signature.data(), 8);
  EXPECT_EQ(signature, "\x89PNG\r\n\x1a\n");
}

TEST_F(TkStyleTest, AnImageElementDrawsTheIndicatorOfEachState) {
  // A check box whose indicator is two photos, as the drawn check box is built:
  // the selected state's image, and the default image for every other state.
  TkPhoto off(app(), 32, 32);
  TkPhoto on(app(), 32, 32);
  off.put_rgba(0, 0, 32, 32, solid(32, 32, {0x20, 0x40, 0x60, 255}));
  on.put_rgba(0, 0, 32, 32, solid(32, 32, {0xE0, 0x30, 0x10, 255}));
  const TtkStyle style(app());
  // The element refers to the photos by name, so both must exist for as long as the box is drawn.
  style.element_create_image("Test.indicator", off.name(), {{"selected", on.name()}},
                             {{"-border", 0}, {"-sticky", "w"}});
  style.layout("Test.TCheckbutton",
               TclObj("Checkbutton.padding -sticky nswe -children {Test.indicator -side left "
                      "-sticky {} Checkbutton.label -side left -sticky nswe}"));
  // With no padding here or around the packed box, the indicator starts at the left edge, so pixel
  // 16,16 falls inside the 32 by 32 photo.
  style.configure("Test.TCheckbutton", {{"-padding", 0}});

  // Starts at the off value, since a ttk check button with an unset variable shows the "alternate"
  // state instead.
  TkVariable checked(app(), "0");
  const Widget box = Widget::create(
      root(), "ttk::checkbutton",
      {{"-style", "Test.TCheckbutton"}, {"-variable", checked}, {"-text", "Collect"}});
  box.pack({{"-padx", 0}, {"-pady", 0}});
  root().configure({{"-padx", 0}, {"-pady", 0}});

  const auto center_colour = [&] {
    // Pending redraws must finish first, or the capture could show the previous state.
    app().update();
    app().call({"package", "require", "img::window"});
    const TclObj shot =
        app().call({"image", "create", "photo", "-format", "window", "-data", box.path()});
    const std::string colour = app().call({shot, "get", 16, 16}).str();
    app().call({"image", "delete", shot});
    return colour;
  };
  show_and_focus(box);
  EXPECT_EQ(center_colour(), "32 64 96");
  screenshot(box, "unchecked");
  // Invoking sets the variable to 1 and the "selected" state, which switches photos: 0xE0, 0x30,
  // 0x10 reads back as 224 48 16.
  box.call("invoke");
  EXPECT_EQ(checked.text(), "1");
  EXPECT_EQ(center_colour(), "224 48 16");
  screenshot(box, "checked");
}

TEST_F(TkStyleTest, FontsMeasureTextAndFallBackToAnInstalledFamily) {
  const TkFont font(app(), "Consolas", 10);
  // Widths are compared with each other because exact pixels depend on the installed font and the
  // screen scaling.
  EXPECT_GT(font.measure("WWWW"), font.measure("W"));
  EXPECT_GT(font.metric("-linespace"), 0);
  EXPECT_FALSE(font.actual_family().empty());
  const TkFont bold(app(), "Segoe UI", 10, {"bold"});
  EXPECT_EQ(app().call({"font", "actual", bold.name(), "-weight"}).str(), "bold");
  EXPECT_THROW(TkFont(app(), "Segoe UI", 10, {"wavy"}), TclError);
  const Widget label =
      Widget::create(root(), "ttk::label",
                     {{"-text", "Consolas 10"}, {"-font", font_description("Consolas", 10)}});
  // A one-word family needs no braces, unlike "{Segoe UI} 10", where the space must be quoted in
  // the Tcl list.
  EXPECT_EQ(label.cget("-font").str(), "Consolas 10");
}

}  // namespace
}  // namespace zuv
