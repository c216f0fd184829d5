// The Tcl interpreter with its Tk root: the one object through which the desktop
// talks to Tk.
//
// Every call passes its words as Tcl values (TclObj); no text from a user, a file or
// the game is ever spliced into a script. C++ callbacks become Tcl commands whose
// closures are freed when the widget that owns them is destroyed (or with the
// application). No C++ exception crosses into Tcl: an exception that leaves a
// callback becomes a Tk background error, reported through the background-error
// handler.
//
// Tk is single-threaded: a TkApp, and everything made from it, is used only on the
// thread that created it. Other threads hand work over through an EventQueue.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "gui/tcl_obj.hpp"

struct Tcl_Interp;

namespace zuv {

class Widget;

// The fields of a Tk event that bindings read. Fields that the event kind lacks
// hold 0 or the empty text.
struct TkEvent {
  std::string widget;  // %W: the window the event was delivered to
  int x = 0;           // %x, %y: pointer position in the window
  int y = 0;
  int x_root = 0;  // %X, %Y: pointer position on the screen
  int y_root = 0;
  int delta = 0;       // wheel delta: %D, or +120 / -120 for Button-4 / Button-5
  std::string keysym;  // %K
  std::string chars;   // %A: the text a key produces
  unsigned state = 0;  // %s: modifier mask
  int button = 0;      // %b
  int width = 0;       // %w, %h
  int height = 0;
};

// What a binding tells Tk once it has run: go on with the window's other binding
// tags, or stop there (Tcl's `break`).
enum class Flow { proceed, stop };

using CommandArgs = std::vector<std::string>;
using BindHandler = std::function<Flow(const TkEvent&)>;

// Wraps a binding handler that returns nothing or a Flow.
template <class F>
BindHandler bind_handler(F handler) {
  if constexpr (std::is_same_v<std::invoke_result_t<F&, const TkEvent&>, Flow>) {
    return BindHandler(std::move(handler));
  } else {
    return [handler = std::move(handler)](const TkEvent& event) mutable {
      handler(event);
      return Flow::proceed;
    };
  }
}

class TkApp {
 public:
  using TimerId = std::uint64_t;

  // Creates an interpreter and its Tk root window on the calling thread, removes Tk's
  // `send` command (on X11 it lets any client of the display run commands here) and
  // selects the ttk theme "clam". `name` is the application name; its class is the
  // name with a capital first letter. Raises TclError when Tcl or Tk cannot start
  // (for example without a display).
  explicit TkApp(std::string_view name = "ferolin");
  // Destroys the root if it still exists, cancels every timer and deletes the
  // interpreter, freeing every closure.
  ~TkApp();
  TkApp(const TkApp&) = delete;
  TkApp& operator=(const TkApp&) = delete;

  Tcl_Interp* interp() const noexcept;
  Widget root();
  // False once the root window has been destroyed.
  bool root_exists() const noexcept;

  // Runs one Tcl command given as words (words[0] is the command name) and returns
  // its result. Raises TclError with the interpreter's message when it fails, and
  // RuntimeError on any thread but the app's own (as do the timers and the event
  // loop).
  TclObj call(std::initializer_list<TclObj> words);
  TclObj call(const std::vector<TclObj>& words);

  // A Tcl command that runs `command` with its arguments as UTF-8 text; its name is
  // returned. The closure lives until the window `owner` is destroyed (an empty
  // owner: until the application ends).
  TclObj create_command(const std::string& owner, std::function<void(const CommandArgs&)> command);
  // As create_command, for a validation command: the command's result is always a
  // boolean; an exception gives false (and a background error).
  TclObj create_validator(const std::string& owner,
                          std::function<bool(const CommandArgs&)> validator);

  // Binds `handler` to `sequence` on the binding tag `tag` (a window path, a class
  // name or "all"); `add` keeps the tag's other scripts for the sequence (Tk's "+").
  // The closure belongs to `owner` (see create_command). `delta` fixes the event's
  // wheel delta (used for Button-4 and Button-5).
  void bind(const std::string& owner, const std::string& tag, std::string_view sequence,
            BindHandler handler, bool add, std::optional<int> delta = std::nullopt);
  // The mouse wheel in both forms: <MouseWheel> with its delta, and the X11 buttons
  // <Button-4> / <Button-5> as delta +120 / -120.
  void bind_wheel(const std::string& owner, const std::string& tag, BindHandler handler, bool add);

  // Runs `callback` once after `milliseconds` on this thread's event loop.
  TimerId after(int milliseconds, std::function<void()> callback);
  // Runs `callback` once when the event loop is next idle.
  TimerId after_idle(std::function<void()> callback);
  // Cancels a timer that has not run yet; unknown or finished ids are ignored.
  void after_cancel(TimerId id) noexcept;

  // Handles one event; with `wait`, blocks until there is one. False when `wait` is
  // off and nothing was pending.
  bool do_one_event(bool wait);
  // Handles every pending event and idle callback (Tcl's `update`).
  void update();
  // Handles events until the root window is destroyed.
  void mainloop();
  // Handles events until `done` returns true (checked after each event) or the root
  // is destroyed: the nested loop of a modal dialog.
  void run_until(const std::function<bool()>& done);

  // Receives the text of every Tk background error. The default writes it to the
  // standard error stream.
  void set_background_error_handler(std::function<void(const std::string&)> handler);
  // Reports `message` as a Tk background error; it reaches the handler when the event
  // loop is next idle.
  void report_background_error(std::string_view message) noexcept;

  // A new window path below `parent` ("." for the root), unique in this application.
  std::string child_path(const std::string& parent, std::string_view kind);

  struct Impl;

 private:
  void check_thread() const;

  std::unique_ptr<Impl> impl_;
};

// Runs the words of `head` followed by `args`: a command prefix called with the
// words Tk appends to it, as a scrollbar's or canvas's scroll command is.
void call_with(TkApp& app, std::vector<TclObj> head, const CommandArgs& args);

}  // namespace zuv
