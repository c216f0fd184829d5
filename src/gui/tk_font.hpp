// Fonts: descriptions for the -font option and named fonts that Tk shares.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

#include "gui/tcl_obj.hpp"

namespace zuv {

class TkApp;

// A font description ("Consolas", 10, bold ...) as the -font option takes it. Tk
// falls back to a near family when the named one is missing.
TclObj font_description(std::string_view family, int size,
                        std::initializer_list<std::string_view> styles = {});

// A named font, deleted with this object (widgets using it keep a copy of it).
class TkFont {
 public:
  TkFont(TkApp& app, std::string_view family, int size,
         std::initializer_list<std::string_view> styles = {});
  ~TkFont();
  TkFont(const TkFont&) = delete;
  TkFont& operator=(const TkFont&) = delete;

  const std::string& name() const noexcept { return name_; }
  // Width in pixels of `text` drawn in this font.
  int measure(std::string_view text) const;
  // One metric: "-ascent", "-descent", "-linespace" or "-fixed".
  int metric(std::string_view option) const;
  // The family Tk actually uses.
  std::string actual_family() const;

 private:
  TkApp* app_;
  std::string name_;
};

}  // namespace zuv
