#include "gui/dialogs.hpp"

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
  return "info";
}

TclObj file_types(const std::vector<FileType>& types) {
  std::vector<TclObj> items;
  items.reserve(types.size());
  for (const FileType& type : types)
    items.push_back(TclObj::list({type.label, type.pattern}));
  return TclObj::list(items);
}

// One of Tk's own dialogs, which takes the grab itself; the focus stays with it.
TclObj ask_tk(const Widget& parent, const std::vector<TclObj>& words) {
  const ModalFocus keep(parent.app());
  return parent.app().call(words);
}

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
  return std::nullopt;
}

std::optional<std::string> TkDialogs::ask_open_file(const Widget& parent, std::string_view title,
                                                    const std::vector<FileType>& types) {
  std::vector<TclObj> words{"tk_getOpenFile", "-parent", parent.path(), "-title", title};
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
  const auto finish = [&](bool accepted) {
    if (accepted) answer = text.text();
    done = true;
  };
  try {
    app.call({"wm", "title", top.path(), title});
    app.call({"wm", "transient", top.path(), parent.winfo("toplevel")});
    app.call({"wm", "resizable", top.path(), 0, 0});
    app.call({"wm", "protocol", top.path(), "WM_DELETE_WINDOW",
              top.command([&](const CommandArgs&) { finish(false); })});
    const Widget body =
        Widget::create(top, "ttk::frame", {{"-style", "Window.TFrame"}, {"-padding", 12}});
    body.pack({{"-fill", "both"}, {"-expand", 1}});
    Widget::create(body, "ttk::label",
                   {{"-text", prompt}, {"-anchor", "w"}, {"-style", "Window.TLabel"}})
        .pack({{"-fill", "x"}, {"-pady", TclObj::list({0, 6})}});
    const Widget entry =
        Widget::create(body, "ttk::entry", {{"-textvariable", text}, {"-width", 40}});
    entry.pack({{"-fill", "x"}});
    const Widget buttons = Widget::create(body, "ttk::frame", {{"-style", "Window.TFrame"}});
    buttons.pack({{"-fill", "x"}, {"-pady", TclObj::list({10, 0})}});
    Widget::create(buttons, "ttk::button",
                   {{"-text", "Cancel"}, {"-command", [&] { finish(false); }}})
        .pack({{"-side", "right"}});
    Widget::create(buttons, "ttk::button", {{"-text", "OK"}, {"-command", [&] { finish(true); }}})
        .pack({{"-side", "right"}, {"-padx", TclObj::list({0, 6})}});
    top.bind("<Return>", [&](const TkEvent&) { finish(true); });
    top.bind("<Escape>", [&](const TkEvent&) { finish(false); });
    entry.call("selection", {"range", 0, "end"});
    entry.call("icursor", {"end"});
    app.call({"tkwait", "visibility", top.path()});
    app.call({"grab", "set", top.path()});
    entry.focus();
    const ModalFocus keep(app);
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

}  // namespace zuv
