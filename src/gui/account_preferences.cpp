// The window preferences file and the deletion confirmation of the Gmail & Castle
// Accounts window.
#include <string>

#include "core/atomic_write.hpp"
#include "core/exceptions.hpp"
#include "core/json.hpp"
#include "core/utf8.hpp"
#include "gui/account_window.hpp"
#include "gui/dialogs.hpp"
#include "gui/gui_theme.hpp"
#include "gui/modal_focus.hpp"
#include "gui/save_failure.hpp"
#include "platform/files.hpp"
#include "settings/settings_store.hpp"

namespace zuv {

namespace {

// Keeps the window's preferences in a small JSON file beside the settings and asks the user before
// a deletion. The confirmation first looks at the preferences in memory and skips the question if
// they turn it off. Otherwise it builds a modal dialog and pumps events until that dialog is
// destroyed, which is how each answer ends the wait. A ticked "never ask" box is saved afterwards,
// and the copy in memory changes only once the file holds the new value.
constexpr const char* kConfirmDeletions = "confirm_account_deletions";
constexpr const char* kNeverAskText =
    "Never ask before deleting Gmail accounts or castle nicknames";

// Python's a // b for the centring arithmetic (a dialog wider than the window).
long long floor_half(long long value) {
  // Plain division rounds toward zero, so negative values take the second branch to round down: -5
  // gives -((5 + 1) / 2) = -3, where -5 / 2 would give -2.
  return value >= 0 ? value / 2 : -((-value + 1) / 2);
}

}  // namespace

std::filesystem::path _ui_preferences_path() {
  return settings_path().parent_path() / "ui-preferences.json";
}

// Gives an empty object for a file that is missing, unreadable or of the wrong shape, so the
// window then runs on its defaults.
Json _load_ui_preferences() {
  Json root;
  try {
    // Strict decoding keeps a byte-order mark in the text, where the JSON
    // reader refuses it like any other text that is not JSON.
    root = json_loads(decode_utf8_strict(platform::read_file(_ui_preferences_path())));
  } catch (const OSError&) {
    return Json::object();
  } catch (const ValueError&) {  // not UTF-8, not JSON, a number past the reader's limit
    return Json::object();
  } catch (const RuntimeError&) {  // nested past the reader's limit
    return Json::object();
  }
  if (!is_json_dict(root)) return Json::object();
  // Only the integer 1 passes; a version stored as "1" or 2 makes the whole file count as empty.
  const auto version = root.find("version");
  if (version == root.end() || !is_json_int(*version) || json_int64(*version) != 1) {
    return Json::object();
  }
  const auto preferences = root.find("preferences");
  if (preferences == root.end() || !is_json_dict(*preferences)) return Json::object();
  // The whole object is returned, members unknown here included, so that a later save carries them
  // along.
  return *preferences;
}

// Replaces the whole file, so the caller must pass the full set of preferences and not just the
// changed one. Failures are left to the caller.
void _save_ui_preferences(const Json& preferences) {
  const std::filesystem::path path = _ui_preferences_path();
  Json document = Json::object();
  document["version"] = 1;
  document["preferences"] = preferences;
  DumpOptions options;
  options.indent = 2;
  // Text stays unescaped, which leaves the strict encoding below to refuse a string that has no
  // UTF-8 form.
  options.ensure_ascii = false;
  const std::string text = json_dumps(document, options) + "\n";
  atomic_write(path, encode_utf8_strict(text));
}

bool GmailCastleWindow::_confirm_account_deletion(const std::string& title,
                                                  const std::string& prompt) {
  const auto asked = ui_preferences_.find(kConfirmDeletions);
  // Only a stored boolean false skips the question; an absent member, or a value such as 0 or
  // "false", still asks.
  if (asked != ui_preferences_.end() && is_json_bool(*asked) && !asked->get<bool>()) return true;

  // The outcome of this one run; `finish` fills it.
  struct Outcome {
    // The defaults describe a dialog that was closed without an answer: not accepted, and its tick
    // ignored.
    bool accepted = false;
    bool chosen = false;
    bool remember = false;
  } outcome;

  TkApp& app = window_.app();
  // The nested wait below runs the event pump; the window may be closed and
  // dropped meanwhile.
  const std::shared_ptr<bool> alive = alive_;
  const Widget dialog = Widget::create(
      window_, "toplevel", {{"-class", kConfirmClass}, {"-background", TclObj(gui_theme::APP_BG)}});
  TkVariable never_ask(app, TclObj::boolean(false));
  try {
    app.call({"wm", "title", dialog.path(), title});
    app.call({"wm", "transient", dialog.path(), window_.path()});
    app.call({"wm", "resizable", dialog.path(), 0, 0});
    app.call({"wm", "protocol", dialog.path(), "WM_DELETE_WINDOW",
              dialog.command([dialog](const CommandArgs&) { dialog.destroy(); })});

    const Widget body =
        Widget::create(dialog, "ttk::frame", {{"-style", "Panel.TFrame"}, {"-padding", 16}});
    body.pack({{"-fill", "both"}, {"-expand", 1}});
    Widget::create(
        body, "ttk::label",
        {{"-text", prompt}, {"-style", "Panel.TLabel"}, {"-wraplength", 390}, {"-justify", "left"}})
        .pack({{"-anchor", "w"}, {"-pady", TclObj::list({0, 12})}});
    Widget::create(body, "ttk::checkbutton", {{"-text", kNeverAskText}, {"-variable", never_ask}})
        .pack({{"-anchor", "w"}, {"-pady", TclObj::list({0, 12})}});
    const Widget actions = Widget::create(body, "ttk::frame", {{"-style", "Panel.TFrame"}});
    actions.pack({{"-fill", "x"}});

    // Each button, and Return, ends here. The tick is read before the dialog goes, and it counts
    // for No as well as for Yes.
    const auto finish = [&outcome, &never_ask, dialog](bool accepted) {
      outcome.accepted = accepted;
      outcome.chosen = true;
      outcome.remember = never_ask.get().to_bool();
      dialog.destroy();
    };
    Widget::create(actions, "ttk::button",
                   {{"-text", "No"}, {"-command", [finish] { finish(false); }}})
        .pack({{"-side", "right"}});
    const Widget yes = Widget::create(actions, "ttk::button",
                                      {{"-text", "Yes"}, {"-command", [finish] { finish(true); }}});
    // Packed to the right after No, so Yes stands to the left of it.
    yes.pack({{"-side", "right"}, {"-padx", TclObj::list({0, 6})}});
    // Keys pressed in a child also reach the bindings of its toplevel, so Return means Yes even
    // while No has the focus.
    dialog.bind("<Return>", [finish](const TkEvent&) { finish(true); });
    dialog.bind("<Escape>", [dialog](const TkEvent&) { dialog.destroy(); });

    // Lets Tk work out the layout first; until then the requested size read below is not the real
    // one.
    app.call({"update", "idletasks"});
    // A 760 wide window at 100 and a 440 wide dialog give 100 + 320 / 2 = 260.
    const long long x =
        window_.winfo("rootx").to_int() +
        floor_half(window_.winfo("width").to_int() - dialog.winfo("reqwidth").to_int());
    const long long y =
        window_.winfo("rooty").to_int() +
        floor_half(window_.winfo("height").to_int() - dialog.winfo("reqheight").to_int());
    // A negative corner is moved to 0, so a dialog larger than its window does not start off the
    // left or top edge.
    app.call({"wm", "geometry", dialog.path(),
              "+" + std::to_string(x < 0 ? 0 : x) + "+" + std::to_string(y < 0 ? 0 : y)});

    // A grab needs a mapped window.
    app.call({"tkwait", "visibility", dialog.path()});
    // The wait above runs events, so the dialog may have been closed already.
    if (dialog.exists()) {
      app.call({"grab", "set", dialog.path()});
      yes.focus();
    }
    const ModalFocus keep(app);
    app.run_until([dialog] { return !dialog.exists(); });
  } catch (...) {
    // The handlers refer to locals of this call, so the dialog must not outlive it.
    if (dialog.exists()) dialog.destroy();
    throw;
  }
  if (dialog.exists()) dialog.destroy();  // the root went first
  // The window object is gone, so no member may be read any more; the deletion counts as refused
  // even after a Yes.
  if (!*alive) return false;

  if (outcome.chosen && outcome.remember) {
    // Changed in a copy, so that a failed save leaves the preferences in memory as they were.
    Json updated = ui_preferences_;
    updated[kConfirmDeletions] = false;
    try {
      _save_ui_preferences(updated);
      ui_preferences_ = std::move(updated);
    } catch (const NotSyncedError& e) {
      // The file already holds the new value, so memory follows it; the save threw before the move
      // above, so the copy is still whole.
      ui_preferences_ = std::move(updated);
      dialogs_.show_message(window_, MessageIcon::warning, "Save preference",
                            was_saved_unsynced("The deletion preference", e.what()));
    } catch (const OSError& e) {
      dialogs_.show_message(window_, MessageIcon::warning, "Save preference",
                            std::string("The deletion preference could not be saved, so this "
                                        "confirmation may appear again.\n\n") +
                                e.what());
    } catch (const ValueError& e) {  // a carried-along member with no UTF-8 form
      dialogs_.show_message(window_, MessageIcon::warning, "Save preference",
                            std::string("The deletion preference could not be saved, so this "
                                        "confirmation may appear again.\n\n") +
                                e.what());
    }
  }
  // A preference that could not be saved does not alter the answer.
  return outcome.accepted;
}

}  // namespace zuv
