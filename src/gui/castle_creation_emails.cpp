// The Create Castles window's Gmail list: its file, its check and its editor.
#include <filesystem>

#include "core/atomic_write.hpp"
#include "core/exceptions.hpp"
#include "core/json.hpp"
#include "core/text.hpp"
#include "core/utf8.hpp"
#include "gui/castle_creation_window.hpp"
#include "gui/dialogs.hpp"
#include "gui/gui_theme.hpp"
#include "gui/save_failure.hpp"
#include "platform/files.hpp"
#include "settings/account_lists.hpp"

namespace zuv {

// Each entry is wrapped as an account row with an empty castle list, so that validate_accounts can
// apply the same rules here as to full account rows. Entry types are not checked in this method; a
// number or null goes into its row as it is. The result is read from the rows validate_accounts
// returns, not from the input, so callers store the address in the form that function gives it.
std::vector<std::string> CastleCreationWindow::_validate_emails(const Json& emails) {
  if (!emails.is_array())
    throw ValueError("The Gmail account list must contain one address per entry.");
  Json rows = Json::array();
  for (const Json& email : emails)
    rows.push_back(Json{{"email", email}, {"castles", Json::array()}});
  std::vector<std::string> addresses;
  for (const Json& row : validate_accounts(rows))
    addresses.push_back(row.at("email").get<std::string>());
  return addresses;
}

std::string CastleCreationWindow::email_file_text(const std::vector<std::string>& emails) {
  Json list = Json::array();
  for (const std::string& email : emails)
    list.push_back(email);
  DumpOptions options;
  options.indent = 2;
  options.ensure_ascii = false;
  std::string text = json_dumps(list, options) + "\n";
  // What load_emails could not decode is never written.
  (void)encode_utf8_strict(text);
  return text;
}

// A missing file is no error: the method returns without a message and leaves the list as it was.
// The constructor calls this before build_form, because the Gmail button shows the size of the
// list.
void CastleCreationWindow::load_emails() {
  if (!std::filesystem::exists(email_file_)) return;
  try {
    // A byte-order mark is refused by the JSON reader, as invalid UTF-8 by the decoder.
    email_addresses_ =
        _validate_emails(json_loads(decode_utf8_strict(platform::read_file(email_file_))));
    // A successful load must leave here, since the clear() at the end is reached by both failure
    // paths.
    return;
  } catch (const ValueError& e) {
    dialogs_.show_message(window_, MessageIcon::error, kTitle,
                          std::string("Could not load Gmail accounts: ") + e.what());
  } catch (const OSError& e) {
    dialogs_.show_message(window_, MessageIcon::error, kTitle,
                          std::string("Could not load Gmail accounts: ") + e.what());
  }
  // After a failed load the list is empty, while the file on disk stays untouched until the next
  // save.
  email_addresses_.clear();
}

void CastleCreationWindow::_update_gmail_button() {
  gmail_button_->configure(
      {{"-text", "Gmail Accounts (" + std::to_string(email_addresses_.size()) + ")"}});
}

// The editor is filled from the list in memory, not from the file, so after a failed load it opens
// empty.
void CastleCreationWindow::_edit_gmail() {
  TkApp& app = window_.app();
  // Closing the dialog from its title bar destroys the Tk window but leaves gmail_window_ set, so
  // exists() decides whether there is still something to raise.
  if (gmail_window_ && gmail_window_->exists()) {
    app.call({"raise", gmail_window_->path()});
    return;
  }
  const Widget dialog =
      Widget::create(window_, "toplevel", {{"-background", std::string(gui_theme::APP_BG)}});
  gmail_window_ = dialog;
  app.call({"wm", "title", dialog.path(), "Gmail Accounts for New Castles"});
  app.call({"wm", "transient", dialog.path(), window_.path()});
  const Widget frame =
      Widget::create(dialog, "ttk::frame", {{"-style", "Window.TFrame"}, {"-padding", 14}});
  frame.pack({{"-fill", "both"}, {"-expand", true}});
  Widget::create(frame, "ttk::label",
                 {{"-text", "Enter one Gmail address per line."}, {"-style", "Window.TLabel"}})
      .pack({{"-anchor", "w"}, {"-pady", TclObj::list({0, 6})}});
  const Widget text = Widget::create(frame, "text",
                                     {{"-height", 10},
                                      {"-width", 44},
                                      {"-background", std::string(gui_theme::ROW_DARK)},
                                      {"-foreground", std::string(gui_theme::TEXT_MAIN)},
                                      {"-insertbackground", std::string(gui_theme::TEXT_MAIN)},
                                      {"-highlightbackground", std::string(gui_theme::APP_BG)},
                                      {"-wrap", "none"}});
  text.pack({{"-fill", "both"}, {"-expand", true}});
  std::string content;
  // The newline goes before every address but the first: two addresses give two lines and no blank
  // third one.
  for (std::size_t i = 0; i < email_addresses_.size(); ++i)
    content += (i ? "\n" : "") + email_addresses_[i];
  text.call("insert", {"1.0", content});
  gmail_text_ = text;
  Widget::create(frame, "ttk::button", {{"-text", "Save"}, {"-command", [this] { _save_gmail(); }}})
      .pack({{"-anchor", "e"}, {"-pady", TclObj::list({8, 0})}});
  text.focus();
}

// Returns true once the file holds the new list, even if it was not synced. On a refused address
// or a failed write the dialog stays open with its text, and the list in memory keeps its old
// value.
bool CastleCreationWindow::_save_gmail() {
  if (!gmail_window_ || !gmail_window_->exists() || !gmail_text_) return false;
  const Widget dialog = *gmail_window_;
  Json lines = Json::array();
  // A Tk text widget always ends with a newline of its own, and "end-1c" leaves it out. Blank
  // lines are dropped, so clearing the text saves an empty list.
  for (const std::string& line : splitlines(gmail_text_->call("get", {"1.0", "end-1c"}).str())) {
    std::string trimmed = strip(line);
    if (!trimmed.empty()) lines.push_back(std::move(trimmed));
  }
  std::vector<std::string> validated;
  std::optional<std::string> unsynced;  // the file holds the list, without its sync
  try {
    validated = _validate_emails(lines);
    atomic_write(email_file_, email_file_text(validated));
  } catch (const NotSyncedError& e) {
    // This catch alone does not return: the new list is already in the file, so memory and the
    // button have to follow it.
    unsynced = e.what();
  } catch (const ValueError& e) {
    dialogs_.show_message(dialog, MessageIcon::error, "Gmail Accounts", e.what());
    return false;
  } catch (const OSError& e) {
    dialogs_.show_message(dialog, MessageIcon::error, "Gmail Accounts",
                          were_not_saved("The Gmail accounts", e.what()));
    return false;
  }
  email_addresses_ = std::move(validated);
  _update_gmail_button();
  gmail_text_.reset();
  gmail_window_.reset();
  dialog.destroy();
  // The warning waits until the editor is destroyed and therefore belongs to the main form window.
  if (unsynced) {
    dialogs_.show_message(window_, MessageIcon::warning, "Gmail Accounts",
                          were_saved_unsynced("The Gmail accounts", *unsynced));
  }
  return true;
}

}  // namespace zuv
