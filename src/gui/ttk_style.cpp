/*
 * Builds `ttk::style` commands from C++ arguments and runs them in the application's interpreter.
 * The class caches nothing: settings live in Tk, and the query methods ask Tk each time. State
 * maps and image specifications are flattened into a single Tcl list word before they are passed
 * on.
 */
#include "gui/ttk_style.hpp"

namespace zuv {

void TtkStyle::theme_use(std::string_view theme) const {
  app_->call({"ttk::style", "theme", "use", theme});
}

// Without a theme name, the same subcommand reports the current theme instead of switching.
std::string TtkStyle::theme_in_use() const {
  return app_->call({"ttk::style", "theme", "use"}).str();
}

void TtkStyle::configure(std::string_view style, std::initializer_list<Opt> options) const {
  std::vector<TclObj> words{"ttk::style", "configure", style};
  for (const Opt& option : options) {
    // Closures are registered under an owning window and a style has none, so they are refused
    // before Tk is called.
    if (option.command) throw TclError("a style option cannot be a command");
    words.emplace_back(option.name);
    words.push_back(option.value);
  }
  app_->call(words);
}

// The pairs {"disabled", "#888"} and {"active", "#fff"} become the one word `disabled #888 active
// #fff`. Tk uses the first entry that matches, so narrower states must come before broader ones.
void TtkStyle::map(std::string_view style, std::string_view option,
                   const std::vector<std::pair<std::string, TclObj>>& states) const {
  std::vector<TclObj> items;
  for (const auto& [state, value] : states) {
    items.emplace_back(state);
    items.push_back(value);
  }
  app_->call({"ttk::style", "map", style, option, TclObj::list(items)});
}

TclObj TtkStyle::lookup(std::string_view style, std::string_view option, std::string_view state,
                        std::optional<TclObj> fallback) const {
  std::vector<TclObj> words{"ttk::style", "lookup", style, option, state};
  // The default is a positional word after the state, so the state is passed even when empty;
  // without a fallback the word is left out.
  if (fallback) words.push_back(*fallback);
  return app_->call(words);
}

void TtkStyle::layout(std::string_view style, const TclObj& tree) const {
  app_->call({"ttk::style", "layout", style, tree});
}

TclObj TtkStyle::layout(std::string_view style) const {
  return app_->call({"ttk::style", "layout", style});
}

void TtkStyle::element_create_image(
    std::string_view element, std::string_view default_image,
    const std::vector<std::pair<std::string, std::string>>& state_images,
    std::initializer_list<Opt> options) const {
  // The default image comes first and alone, followed by state and image pairs, of which Tk takes
  // the first match.
  std::vector<TclObj> items{default_image};
  for (const auto& [state, image] : state_images) {
    items.emplace_back(state);
    items.emplace_back(image);
  }
  std::vector<TclObj> words{"ttk::style", "element", "create",
                            element,      "image",   TclObj::list(items)};
  for (const Opt& option : options) {
    words.emplace_back(option.name);
    words.push_back(option.value);
  }
  app_->call(words);
}

}  // namespace zuv
