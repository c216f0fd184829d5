// A handle on one Tk window: its path and the application it belongs to.
//
// Handles are cheap values, like window paths: copying one copies the name, and
// the window itself lives until it (or an ancestor) is destroyed. Closures a widget
// owns (its commands, validators and bindings) are freed when the window is destroyed.
#pragma once

#include <concepts>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>

#include "gui/tcl_obj.hpp"
#include "gui/tk_app.hpp"

namespace zuv {

class TkVariable;

// One option of a widget or a geometry manager: a value, a command (a closure the
// widget owns) or a Tk variable (its name).
struct Opt {
  Opt(std::string_view option_name, TclObj option_value)
      : name(option_name), value(std::move(option_value)) {}
  template <std::invocable F>
  Opt(std::string_view option_name, F option_command)
      : name(option_name), command(std::move(option_command)) {}
  Opt(std::string_view option_name, const TkVariable& variable);

  std::string name;
  TclObj value;
  std::function<void()> command;
};

class Widget {
 public:
  Widget(TkApp& app, std::string path) : app_(&app), path_(std::move(path)) {}

  // Creates a widget of the Tk command `type` ("ttk::button", "canvas", "toplevel")
  // as a new child of `parent`. Raises TclError when Tk refuses an option.
  static Widget create(const Widget& parent, std::string_view type,
                       std::initializer_list<Opt> options = {});

  TkApp& app() const noexcept { return *app_; }
  const std::string& path() const noexcept { return path_; }

  // `path subcommand args...`; raises TclError.
  TclObj call(std::string_view subcommand, std::initializer_list<TclObj> args = {}) const;
  void configure(std::initializer_list<Opt> options) const;
  TclObj cget(std::string_view option) const;

  void pack(std::initializer_list<Opt> options = {}) const;
  void grid(std::initializer_list<Opt> options = {}) const;
  void place(std::initializer_list<Opt> options = {}) const;

  // A Tcl command running `command` (arguments as text), owned by this window.
  TclObj command(std::function<void(const CommandArgs&)> command) const;
  // A validation command owned by this window; its result is always a boolean.
  TclObj validator(std::function<bool(const CommandArgs&)> validator) const;

  // Binds a handler returning nothing or a Flow (Flow::stop is Tk's `break`);
  // `add` keeps the other scripts bound to the sequence (Tk's "+").
  template <class F>
  void bind(std::string_view sequence, F handler, bool add = false) const {
    app_->bind(path_, path_, sequence, bind_handler(std::move(handler)), add);
  }
  // The wheel in both forms (see TkApp::bind_wheel).
  template <class F>
  void bind_wheel(F handler, bool add = false) const {
    app_->bind_wheel(path_, path_, bind_handler(std::move(handler)), add);
  }

  // Runs `winfo what path`.
  TclObj winfo(std::string_view what) const;
  bool exists() const;
  void focus() const;
  void destroy() const;

 private:
  std::vector<TclObj> option_words(std::initializer_list<Opt> options) const;
  // A Tcl command owned by this widget that runs `command`.
  TclObj command_word(const std::function<void()>& command) const;

  TkApp* app_;
  std::string path_;
};

}  // namespace zuv
