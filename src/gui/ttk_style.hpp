// The ttk style database of one application: themes, style options, state maps,
// layouts and image elements.
#pragma once

#include <initializer_list>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "gui/tcl_obj.hpp"
#include "gui/tk_widget.hpp"

namespace zuv {

class TtkStyle {
 public:
  explicit TtkStyle(TkApp& app) : app_(&app) {}

  void theme_use(std::string_view theme) const;
  std::string theme_in_use() const;
  // `ttk::style configure style -option value ...`.
  void configure(std::string_view style, std::initializer_list<Opt> options) const;
  // `ttk::style map style -option {states value ...}`; the states are one state
  // ("selected") or several ("!disabled active").
  void map(std::string_view style, std::string_view option,
           const std::vector<std::pair<std::string, TclObj>>& states) const;
  // The option's value for the style in the given state ("" for the normal state),
  // with ttk's fallback to parent styles; `fallback` when nothing defines it.
  TclObj lookup(std::string_view style, std::string_view option, std::string_view state = "",
                std::optional<TclObj> fallback = std::nullopt) const;
  // `ttk::style layout style tree`.
  void layout(std::string_view style, const TclObj& tree) const;
  TclObj layout(std::string_view style) const;
  // An element drawn from images: `default_image` and (states, image) pairs.
  void element_create_image(std::string_view element, std::string_view default_image,
                            const std::vector<std::pair<std::string, std::string>>& state_images,
                            std::initializer_list<Opt> options = {}) const;

 private:
  TkApp* app_;
};

}  // namespace zuv
