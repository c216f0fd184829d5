/*
 * Turns operations on a Tk window into Tcl command words and runs them through the application. A
 * Widget holds only the application pointer and the window path, so each call addresses the live
 * window by name. Closures are registered as Tcl commands under that path, and the resulting
 * command word takes the place of the option's value. That is why create() works in two steps when
 * an option carries a closure.
 */
#include "gui/tk_widget.hpp"

#include "gui/tk_variable.hpp"

namespace zuv {

// Only the name is copied; the option does not keep the TkVariable alive, and destroying that
// unsets the Tcl variable.
Opt::Opt(std::string_view option_name, const TkVariable& variable)
    : name(option_name), value(variable.name()) {}

TclObj Widget::command_word(const std::function<void()>& command) const {
  // The closure is copied into the wrapper, so the Opt it came from may be temporary; arguments
  // Tcl appends are dropped.
  return app_->create_command(path_, [command](const CommandArgs&) { command(); });
}

std::vector<TclObj> Widget::option_words(std::initializer_list<Opt> options) const {
  std::vector<TclObj> words;
  for (const Opt& option : options) {
    words.emplace_back(option.name);
    // A non-empty closure marks a command option, whose value member is then unused.
    if (option.command) {
      words.push_back(command_word(option.command));
    } else {
      words.push_back(option.value);
    }
  }
  return words;
}

// For a button with -text and -command this runs `ttk::button path -text ...`, then `path
// configure -command word`.
Widget Widget::create(const Widget& parent, std::string_view type,
                      std::initializer_list<Opt> options) {
  TkApp& app = parent.app();
  // This only settles the path; the window exists once the first call below has run.
  Widget widget(app, app.child_path(parent.path(), type));
  // Created with its plain options in one call; closures are given once the widget,
  // their owner, exists (configuring everything again would size it twice more).
  std::vector<TclObj> words{type, widget.path()};
  bool has_command = false;
  for (const Opt& option : options) {
    if (option.command) {
      has_command = true;
      continue;
    }
    words.emplace_back(option.name);
    words.push_back(option.value);
  }
  app.call(words);
  // Without closures the second call is skipped, as there is nothing left to configure.
  if (!has_command) return widget;
  try {
    std::vector<TclObj> commands{widget.path(), "configure"};
    for (const Opt& option : options) {
      if (!option.command) continue;
      commands.emplace_back(option.name);
      commands.push_back(widget.command_word(option.command));
    }
    app.call(commands);
  } catch (...) {
    // Without this, a failure in the second step would leave a window on screen that the caller
    // has no handle to.
    widget.destroy();
    throw;
  }
  return widget;
}

TclObj Widget::call(std::string_view subcommand, std::initializer_list<TclObj> args) const {
  std::vector<TclObj> words{path_, subcommand};
  words.insert(words.end(), args.begin(), args.end());
  return app_->call(words);
}

void Widget::configure(std::initializer_list<Opt> options) const {
  std::vector<TclObj> words{path_, "configure"};
  std::vector<TclObj> rest = option_words(options);
  words.insert(words.end(), rest.begin(), rest.end());
  app_->call(words);
}

TclObj Widget::cget(std::string_view option) const {
  return call("cget", {option});
}

// Geometry managers are commands of their own, so the path is the second word here, not the first
// as in configure().
void Widget::pack(std::initializer_list<Opt> options) const {
  std::vector<TclObj> words{"pack", path_};
  std::vector<TclObj> rest = option_words(options);
  words.insert(words.end(), rest.begin(), rest.end());
  app_->call(words);
}

void Widget::grid(std::initializer_list<Opt> options) const {
  std::vector<TclObj> words{"grid", path_};
  std::vector<TclObj> rest = option_words(options);
  words.insert(words.end(), rest.begin(), rest.end());
  app_->call(words);
}

void Widget::place(std::initializer_list<Opt> options) const {
  std::vector<TclObj> words{"place", path_};
  std::vector<TclObj> rest = option_words(options);
  words.insert(words.end(), rest.begin(), rest.end());
  app_->call(words);
}

TclObj Widget::command(std::function<void(const CommandArgs&)> command) const {
  return app_->create_command(path_, std::move(command));
}

TclObj Widget::validator(std::function<bool(const CommandArgs&)> validator) const {
  return app_->create_validator(path_, std::move(validator));
}

TclObj Widget::winfo(std::string_view what) const {
  return app_->call({"winfo", what, path_});
}

bool Widget::exists() const {
  // The root is checked first because Tk's commands raise an error once the application window is
  // destroyed.
  return app_->root_exists() && app_->call({"winfo", "exists", path_}).to_bool();
}

void Widget::focus() const {
  app_->call({"focus", path_});
}

void Widget::destroy() const {
  // Does nothing after the root is gone, and Tk ignores a path without a window, so repeated calls
  // are harmless.
  if (app_->root_exists()) app_->call({"destroy", path_});
}

}  // namespace zuv
