/*
 * Puts modal questions to the user through Tk and turns what comes back into C++ values. The plain
 * boxes and the file dialogs are one Tcl command each, and the word or path it returns is
 * converted. The string prompt and the live question build a toplevel here: buttons, keys and the
 * window manager's close set flags in the calling function's frame, while a nested event loop runs
 * until a flag is set or the window is gone. Those callbacks hold references to that frame's
 * locals, so the toplevel has to be gone before the function ends.
 */
#include "gui/dialogs.hpp"

#include <exception>
#include <functional>

#include "gui/gui_theme.hpp"
#include "gui/modal_focus.hpp"
#include "gui/tk_variable.hpp"

namespace zuv {

namespace {

const char* icon_name(MessageIcon icon) {
  switch (icon) {
    case MessageIcon::warning:
      return "warning";
    case MessageIcon::error:
      return "error";
    case MessageIcon::info:
      break;
  }
  // Reached by info, and by any value that is not an enumerator, so Tk is never given an unknown
  // icon word.
  return "info";
}

// Builds Tk's -filetypes value, a list of pairs. One entry of "JSON files" and "*.json" becomes
// {{JSON files} *.json}: as a list object the label stays one element in spite of its space.
TclObj file_types(const std::vector<FileType>& types) {
  std::vector<TclObj> items;
  items.reserve(types.size());
  for (const FileType& type : types)
    items.push_back(TclObj::list({type.label, type.pattern}));
  return TclObj::list(items);
}

// One of Tk's own dialogs, which takes the grab itself; the focus stays with it.
TclObj ask_tk(const Widget& parent, const std::vector<TclObj>& words) {
  // Lives until the return, so it spans the whole time the dialog is open.
  const ModalFocus keep(parent.app());
  return parent.app().call(words);
}

// The frame of a box of our own in `top`: of a fixed size, closed through the window
// manager as `dismiss` answers, and the padded body the box is built in.
Widget box_body(const Widget& top, const std::function<void()>& dismiss) {
  TkApp& app = top.app();
  app.call({"wm", "resizable", top.path(), 0, 0});
  // Tk's default for a close by the window manager is to destroy the window at once. Here the
  // close only reports a dismissal, and the asking function does the destroying. The lambda owns a
  // copy of `dismiss`, since the parameter is gone long before the click.
  app.call({"wm", "protocol", top.path(), "WM_DELETE_WINDOW",
            top.command([dismiss](const CommandArgs&) { dismiss(); })});
  const Widget body =
      Widget::create(top, "ttk::frame", {{"-style", "Window.TFrame"}, {"-padding", 12}});
  body.pack({{"-fill", "both"}, {"-expand", 1}});
  return body;
}

// Tk's file dialogs return an empty string when cancelled, which becomes no value here.
std::optional<std::string> chosen(const TclObj& answer) {
  std::string path = answer.str();
  if (path.empty()) return std::nullopt;
  return path;
}

}  // namespace

void TkDialogs::show_message(const Widget& parent, MessageIcon icon, std::string_view title,
                             std::string_view message) {
  ask_tk(parent, {"tk_messageBox", "-parent", parent.path(), "-title", title, "-message", message,
                  "-icon", icon_name(icon), "-type", "ok"});
}

bool TkDialogs::ask_yes_no(const Widget& parent, std::string_view title, std::string_view message) {
  return ask_tk(parent, {"tk_messageBox", "-parent", parent.path(), "-title", title, "-message",
                         message, "-icon", "question", "-type", "yesno"})
             .str() == "yes";
}

bool TkDialogs::ask_yes_no_default_no(const Widget& parent, std::string_view title,
                                      std::string_view message) {
  // With -default no, pressing Return straight away answers No, where the plain question leaves
  // the choice of default to Tk.
  return ask_tk(parent, {"tk_messageBox", "-parent", parent.path(), "-title", title, "-message",
                         message, "-icon", "question", "-type", "yesno", "-default", "no"})
             .str() == "yes";
}

std::optional<bool> TkDialogs::ask_yes_no_cancel(const Widget& parent, std::string_view title,
                                                 std::string_view message) {
  const std::string answer =
      ask_tk(parent, {"tk_messageBox", "-parent", parent.path(), "-title", title, "-message",
                      message, "-icon", "question", "-type", "yesnocancel"})
          .str();
  if (answer == "yes") return true;
  if (answer == "no") return false;
  // Reached for "cancel", which is also what Tk answers when this type of box is closed.
  return std::nullopt;
}

std::optional<std::string> TkDialogs::ask_open_file(const Widget& parent, std::string_view title,
                                                    const std::vector<FileType>& types) {
  std::vector<TclObj> words{"tk_getOpenFile", "-parent", parent.path(), "-title", title};
  // Without types the option is left out altogether, and Tk then offers all files.
  if (!types.empty()) {
    words.emplace_back("-filetypes");
    words.push_back(file_types(types));
  }
  return chosen(ask_tk(parent, words));
}

std::optional<std::string> TkDialogs::ask_save_file(const Widget& parent, std::string_view title,
                                                    std::string_view initial_file,
                                                    std::string_view default_extension,
                                                    const std::vector<FileType>& types) {
  std::vector<TclObj> words{
      "tk_getSaveFile", "-parent",    parent.path(),       "-title",         title,
      "-initialfile",   initial_file, "-defaultextension", default_extension};
  if (!types.empty()) {
    words.emplace_back("-filetypes");
    words.push_back(file_types(types));
  }
  return chosen(ask_tk(parent, words));
}

std::optional<std::string> TkDialogs::ask_string(const Widget& parent, std::string_view title,
                                                 std::string_view prompt,
                                                 std::string_view initial) {
  TkApp& app = parent.app();
  const Widget top =
      Widget::create(parent, "toplevel",
                     {{"-class", kPromptClass}, {"-background", std::string(gui_theme::APP_BG)}});
  TkVariable text(app, initial);
  std::optional<std::string> answer;
  bool done = false;
  // The text is read at the moment of acceptance, while the entry still exists. OK on an emptied
  // entry gives an empty string, which callers can tell from the no value of a cancel.
  const auto finish = [&](bool accepted) {
    if (accepted) answer = text.text();
    done = true;
  };
  try {
    app.call({"wm", "title", top.path(), title});
    // A window can be transient only for a toplevel, and `parent` may be a widget inside one.
    app.call({"wm", "transient", top.path(), parent.winfo("toplevel")});
    const Widget body = box_body(top, [&] { finish(false); });
    Widget::create(body, "ttk::label",
                   {{"-text", prompt}, {"-anchor", "w"}, {"-style", "Window.TLabel"}})
        .pack({{"-fill", "x"}, {"-pady", TclObj::list({0, 6})}});
    const Widget entry =
        Widget::create(body, "ttk::entry", {{"-textvariable", text}, {"-width", 40}});
    entry.pack({{"-fill", "x"}});
    const Widget buttons = Widget::create(body, "ttk::frame", {{"-style", "Window.TFrame"}});
    buttons.pack({{"-fill", "x"}, {"-pady", TclObj::list({10, 0})}});
    // Packed first from the right, Cancel takes the outer edge; OK then lands to its left with a
    // gap of 6 pixels.
    Widget::create(buttons, "ttk::button",
                   {{"-text", "Cancel"}, {"-command", [&] { finish(false); }}})
        .pack({{"-side", "right"}});
    Widget::create(buttons, "ttk::button", {{"-text", "OK"}, {"-command", [&] { finish(true); }}})
        .pack({{"-side", "right"}, {"-padx", TclObj::list({0, 6})}});
    top.bind("<Return>", [&](const TkEvent&) { finish(true); });
    top.bind("<Escape>", [&](const TkEvent&) { finish(false); });
    // With the initial text selected, the first key typed replaces it.
    entry.call("selection", {"range", 0, "end"});
    entry.call("icursor", {"end"});
    // Tk refuses a grab on a window that is not viewable, so the wait must come before it.
    app.call({"tkwait", "visibility", top.path()});
    app.call({"grab", "set", top.path()});
    entry.focus();
    const ModalFocus keep(app);
    // The second condition ends the loop when something else destroys the window. `answer` is then
    // still unset, which reads as a cancel.
    app.run_until([&] { return done || !top.exists(); });
  } catch (...) {
    top.destroy();
    throw;
  }
  if (top.exists()) {
    app.call({"grab", "release", top.path()});
    top.destroy();
  }
  return answer;
}

std::optional<bool> TkDialogs::ask_yes_no_live(const Widget& parent, std::string_view title,
                                               const LiveQuestion& current) {
  // Asked before any window is made, so a question that is already void never flashes up.
  std::optional<std::string> shown = current();
  if (!shown) return std::nullopt;
  TkApp& app = parent.app();
  // Read before the new toplevel exists, because the focus moves once the box is up. It is empty
  // when no window of the program has the focus.
  const std::string focus_before = app.call({"focus"}).str();
  const Widget top = Widget::create(
      parent, "toplevel",
      {{"-class", kLiveQuestionClass}, {"-background", std::string(gui_theme::APP_BG)}});
  // A question asked over another dialog takes its grab, and gives it back.
  const std::string grab_before = app.call({"grab", "current", top.path()}).str();
  // Whether the earlier grab is local or global can only be asked while it is still held; it is
  // needed to set the same kind again at the end.
  const std::string grab_status =
      grab_before.empty() ? "" : app.call({"grab", "status", grab_before}).str();
  bool answer = false;  // No, also for a box destroyed from outside (a dismissal)
  bool done = false;
  bool withdrawn = false;
  // An error raised by `current` inside the timer is kept here, so that it leaves this function
  // after the box is cleaned up and not through the event loop.
  std::exception_ptr failed;
  std::optional<TkApp::TimerId> check;
  // A named function object, because each timer callback has to call it again to arrange the next
  // check.
  std::function<void()> schedule_check;
  const auto finish = [&](bool yes) {
    answer = yes;
    done = true;
  };
  try {
    // Hidden while it is built and measured; ::tk::PlaceWindow shows it once its position is
    // known.
    app.call({"wm", "withdraw", top.path()});
    app.call({"wm", "title", top.path(), title});
    const TclObj parent_top = parent.winfo("toplevel");
    // Tk keeps a transient window withdrawn while its master is, so with a hidden parent the box
    // would never appear and the visibility wait below would not end.
    if (app.call({"winfo", "viewable", parent_top}).to_bool())
      app.call({"wm", "transient", top.path(), parent_top});
    const Widget body = box_body(top, [&] { finish(false); });
    const Widget words = Widget::create(body, "ttk::frame", {{"-style", "Window.TFrame"}});
    words.pack({{"-fill", "both"}, {"-expand", 1}});
    Widget::create(words, "ttk::label",
                   {{"-image", "::tk::icons::question"}, {"-style", "Window.TLabel"}})
        .pack({{"-side", "left"}, {"-anchor", "n"}, {"-padx", TclObj::list({0, 12})}});
    const Widget message = Widget::create(words, "ttk::label",
                                          {{"-text", *shown},
                                           {"-justify", "left"},
                                           {"-anchor", "nw"},
                                           {"-wraplength", 380},
                                           {"-style", "Window.TLabel"}});
    message.pack({{"-side", "left"}, {"-fill", "both"}, {"-expand", 1}});
    const Widget buttons = Widget::create(body, "ttk::frame", {{"-style", "Window.TFrame"}});
    buttons.pack({{"-fill", "x"}, {"-pady", TclObj::list({12, 0})}});
    // Made in Tab's order; packed from the right.
    const Widget yes = Widget::create(
        buttons, "ttk::button",
        {{"-text", "Yes"}, {"-underline", 0}, {"-default", "active"}, {"-command", [&] {
                                                                         finish(true);
                                                                       }}});
    const Widget no = Widget::create(
        buttons, "ttk::button",
        {{"-text", "No"}, {"-underline", 0}, {"-default", "normal"}, {"-command", [&] {
                                                                        finish(false);
                                                                      }}});
    no.pack({{"-side", "right"}});
    yes.pack({{"-side", "right"}, {"-padx", TclObj::list({0, 6})}});
    // The default ring follows the focus, as in Tk's box.
    for (const Widget& button : {yes, no}) {
      // Captures the button by value, since the loop's own copies are gone before any focus event
      // arrives.
      button.bind("<FocusIn>", [button](const TkEvent&) {
        button.configure({{"-default", "active"}});
      });
      button.bind("<FocusOut>", [button](const TkEvent&) {
        button.configure({{"-default", "normal"}});
      });
    }
    const std::string no_path = no.path();
    // Bindings on a toplevel also get the keys of the widgets inside it, and event.widget names
    // the one that had the focus. Only the path of No gives No.
    top.bind("<Return>", [&, no_path](const TkEvent& event) { finish(event.widget != no_path); });
    top.bind("<Escape>", [&](const TkEvent&) { finish(false); });
    // Tk reports the upper-case key when Shift or Caps Lock is on, so both forms are bound.
    for (const char* key : {"<Alt-Key-y>", "<Alt-Key-Y>"})
      top.bind(key, [&](const TkEvent&) { finish(true); });
    for (const char* key : {"<Alt-Key-n>", "<Alt-Key-N>"})
      top.bind(key, [&](const TkEvent&) { finish(false); });

    schedule_check = [&] {
      check = app.after(kLiveQuestionCheckMs, [&] {
        // This timer has fired, so its id is dropped; `check` holds an id only while a timer is
        // pending, which is what the cancelling below relies on.
        check.reset();
        if (done) return;
        try {
          std::optional<std::string> now = current();
          if (!now) {
            withdrawn = true;
            done = true;
            return;
          }
          // The label is touched only on a change: if "Stop 3 tasks?" becomes "Stop 2 tasks?", it
          // is redrawn once and later equal checks do nothing.
          if (*now != *shown) {
            shown = std::move(now);
            message.configure({{"-text", *shown}});
          }
        } catch (...) {
          failed = std::current_exception();
          done = true;
          return;
        }
        // Scheduled only after `current` has returned, so two checks never overlap, however long
        // one takes.
        schedule_check();
      });
    };
    // Started before the box is shown, because the visibility wait runs the event loop and the
    // question may lapse during it.
    schedule_check();
    app.call({"::tk::PlaceWindow", top.path(), "widget", parent_top});
    app.call({"tkwait", "visibility", top.path()});
    // The wait may have ended with an answer, a withdrawal or a destroyed window, and then there
    // is nothing left to grab.
    if (!done && top.exists()) {
      // A shorter text later leaves the box, and its buttons under the pointer, where
      // they are.
      app.call({"wm", "minsize", top.path(), top.winfo("width"), top.winfo("height")});
      app.call({"grab", "set", top.path()});
      yes.focus();
    }
    const ModalFocus keep(app);
    app.run_until([&] { return done || !top.exists(); });
  } catch (...) {
    // A pending timer refers to locals of this frame and must not fire once they are gone.
    if (check) app.after_cancel(*check);
    if (top.exists()) top.destroy();
    throw;
  }
  if (check) app.after_cancel(*check);
  // The loop also ends when the whole program's root is destroyed, and then there is no window
  // left to give focus or grab back to.
  if (app.root_exists()) {
    if (top.exists()) app.call({"grab", "release", top.path()});
    // Before the box goes, so that no window manager moves the focus meanwhile.
    if (!focus_before.empty() && app.call({"winfo", "exists", focus_before}).to_bool())
      app.call({"focus", focus_before});
    if (top.exists()) top.destroy();
    if (!grab_before.empty() && app.call({"winfo", "exists", grab_before}).to_bool() &&
        app.call({"winfo", "ismapped", grab_before}).to_bool()) {
      // A plain "grab set" makes a local grab, so a global one needs its option again.
      if (grab_status == "global") {
        app.call({"grab", "set", "-global", grab_before});
      } else {
        app.call({"grab", "set", grab_before});
      }
    }
  }
  // Checked in this order after the cleanup: an error wins, then a withdrawal gives no value, and
  // otherwise `answer` holds, false unless Yes was chosen.
  if (failed) std::rethrow_exception(failed);
  if (withdrawn) return std::nullopt;
  return answer;
}

}  // namespace zuv
