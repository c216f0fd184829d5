// The desktop's look: the shared colours, the drawn check box and the ttk styles
// that the main window configures once, on the "clam" theme, before it builds any
// window.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace zuv {

class TkApp;
class TkPhoto;

namespace gui_theme {

inline constexpr std::string_view APP_BG = "#252223";        // window background
inline constexpr std::string_view PANEL_BG = "#292627";      // panel background
inline constexpr std::string_view ROW_DARK = "#211f20";      // dark row, headers, nodes
inline constexpr std::string_view ROW_LIGHT = "#2b282a";     // light row
inline constexpr std::string_view ROW_SELECTED = "#978a9e";  // selected row or tab
inline constexpr std::string_view TEXT_MAIN = "#d5ddea";     // main text
inline constexpr std::string_view TEXT_MUTED = "#b2becb";    // muted text and lines
// The focus mark: the ring of a focused entry, spin box, drop-down, tree or check
// box, and the fill of a focused read-only drop-down. Plain on every surface.
inline constexpr std::string_view FOCUS_RING = "#6f9dc6";
inline constexpr std::string_view FOCUS_BORDER = "#4a6984";

// The theme every style below is configured on.
inline constexpr std::string_view THEME_NAME = "clam";
// The image element that draws the check boxes' indicator.
inline constexpr std::string_view CHECKBOX_INDICATOR = "Zuv.Checkbutton.indicator";

}  // namespace gui_theme

// The drawn check box at one size: a 32 x 32 design scaled by size / 32, every
// coordinate and the tick's width rounded half to even. Shared by the canvas
// painter and the ttk indicator images, so both look alike.
struct CheckboxGeometry {
  std::array<int, 4> box;   // x1, y1, x2, y2 of the box rectangle
  std::array<int, 6> tick;  // the tick polyline: three points x, y
  int tick_width;           // at least 1
};
CheckboxGeometry checkbox_geometry(int size);

inline constexpr std::string_view CHECKBOX_CHECKED_FILL = "#ece9e7";
inline constexpr std::string_view CHECKBOX_CHECKED_OUTLINE = "#d8d6d5";
inline constexpr std::string_view CHECKBOX_UNCHECKED_FILL = "#181617";
inline constexpr std::string_view CHECKBOX_UNCHECKED_OUTLINE = "#bdb9bd";
inline constexpr std::string_view CHECKBOX_TICK = "#262223";
// A disabled box is dimmed towards the panel, its tick still plain to read.
inline constexpr std::string_view CHECKBOX_DISABLED_CHECKED_FILL = "#7d787b";
inline constexpr std::string_view CHECKBOX_DISABLED_CHECKED_OUTLINE = "#6c676a";
inline constexpr std::string_view CHECKBOX_DISABLED_UNCHECKED_FILL = "#1f1d1e";
inline constexpr std::string_view CHECKBOX_DISABLED_UNCHECKED_OUTLINE = "#625d61";

// The drawn check box as size x size RGBA pixels, row by row, as a canvas draws
// it without smoothing: the box's outline one pixel wide through both corners,
// its fill inside, the tick (checked only) as a line with round caps and joins;
// everything outside the box is transparent. A disabled box takes the dimmed
// colours. A focused box has the focus ring around it: from design 1 to 31, as
// wide as the tick, in FOCUS_RING.
std::vector<std::uint8_t> checkbox_pixels(bool checked, int size, bool disabled = false,
                                          bool focused = false);

// The style step of the main window. Selects "clam", creates the six 32 px
// indicator images (unchecked, checked, both disabled and both focused) and the element
// `Zuv.Checkbutton.indicator`, and configures every named style of the desktop: every
// control that takes the focus shows it plainly on the surface it stands on. The images live as
// long as this object: keep it as long as the application; make one per application (the element
// exists once). Tk thread only; raises TclError when Tk refuses.
class GuiTheme {
 public:
  explicit GuiTheme(TkApp& app);
  ~GuiTheme();
  GuiTheme(const GuiTheme&) = delete;
  GuiTheme& operator=(const GuiTheme&) = delete;

  // Image names of the indicator: the default (unchecked) and "selected" images,
  // and those of the "disabled" and "focus" states.
  const std::string& unchecked_image() const noexcept;
  const std::string& checked_image() const noexcept;
  const std::string& disabled_unchecked_image() const noexcept;
  const std::string& disabled_checked_image() const noexcept;
  const std::string& focused_unchecked_image() const noexcept;
  const std::string& focused_checked_image() const noexcept;

 private:
  std::unique_ptr<TkPhoto> unchecked_;
  std::unique_ptr<TkPhoto> checked_;
  std::unique_ptr<TkPhoto> disabled_unchecked_;
  std::unique_ptr<TkPhoto> disabled_checked_;
  std::unique_ptr<TkPhoto> focused_unchecked_;
  std::unique_ptr<TkPhoto> focused_checked_;
};

}  // namespace zuv
