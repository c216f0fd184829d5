// The castle-row commands of the Gmail & Castle Accounts window: committing a
// nickname entry, switching a castle on or off and deleting a castle.
#include <algorithm>
#include <string>

#include "core/exceptions.hpp"
#include "core/json.hpp"
#include "core/text.hpp"
#include "gui/account_window.hpp"

namespace zuv {

namespace {

// The account's "disabled_castles" without every entry of `nickname`'s identity.
Json disabled_without(const Json& account, const std::string& nickname) {
  Json kept = Json::array();
  const auto disabled = account.find("disabled_castles");
  if (disabled == account.end() || !disabled->is_array()) return kept;
  const std::string identity = name_identity(nickname);
  for (const Json& item : *disabled) {
    if (!(item.is_string() && name_identity(item.get<std::string>()) == identity)) {
      kept.push_back(item);
    }
  }
  return kept;
}

void store_disabled(Json& account, Json disabled) {
  if (disabled.empty()) {
    account.erase("disabled_castles");
  } else {
    account["disabled_castles"] = std::move(disabled);
  }
}

bool holds_castle(const Json& accounts, std::size_t account_index, std::size_t castle_index) {
  return account_index < accounts.size() &&
         castle_index < accounts[account_index]["castles"].size();
}

}  // namespace

bool GmailCastleWindow::_commit_castle_value(std::size_t account_index, std::size_t castle_index,
                                             TkVariable& variable) {
  if (!holds_castle(account_data_, account_index, castle_index)) return false;
  const std::string value = strip(variable.text());
  const std::string current = account_data_[account_index]["castles"][castle_index];
  if (value == current) {
    // Only a changed text is written back: each write wakes the entry's trace.
    variable.set_text(value);
    return true;
  }

  Json accounts = _edited_accounts();
  Json& account = accounts[account_index];
  // A switched-off castle stays off under its new nickname.
  const Json others = disabled_without(account, current);
  const auto disabled = account.find("disabled_castles");
  if (disabled != account.end() && others.size() != disabled->size()) {
    Json renamed = others;
    if (!value.empty()) renamed.push_back(value);
    account["disabled_castles"] = std::move(renamed);
  }
  account["castles"][castle_index] = value;

  if (!_save_account_changes(std::move(accounts), /*render=*/false)) {
    // Back to the refused text, wherever the list has been scrolled meanwhile,
    // unless a reload during the box replaced the row.
    const auto shown = castle_vars_.find({account_index, castle_index});
    if (shown != castle_vars_.end() && shown->second.get() == &variable)
      (void)focus_panel(account_index, PanelStop::castle_entry, castle_index, true);
    return false;
  }
  variable.set(value);
  // The drawn list knows the row's text as stored now: a redraw finds nothing in it
  // to carry.
  if (drawn_index_ == selected_index_ && holds_castle(drawn_queue_, account_index, castle_index))
    drawn_queue_[account_index]["castles"][castle_index] =
        account_data_[account_index]["castles"][castle_index];
  return true;
}

void GmailCastleWindow::_set_castle_enabled(std::size_t account_index, std::size_t castle_index,
                                            TkVariable& variable) {
  if (!account_storage_error_.empty()) return;
  const auto put_back = [&] {
    if (!holds_castle(account_data_, account_index, castle_index)) return;
    const Json& account = account_data_[account_index];
    variable.set(TclObj::boolean(
        _castle_is_enabled(account, account["castles"][castle_index].get<std::string>())));
  };
  if (!_commit_all_castle_edits()) {
    put_back();
    return;
  }
  if (!holds_castle(account_data_, account_index, castle_index)) return;

  const bool enabled = variable.get().to_bool();
  Json accounts = _edited_accounts();
  Json& account = accounts[account_index];
  const std::string nickname = account["castles"][castle_index];
  Json disabled = disabled_without(account, nickname);
  if (!enabled) disabled.push_back(nickname);
  store_disabled(account, std::move(disabled));

  if (_save_account_changes(std::move(accounts), /*render=*/false)) {
    _sync_gmail_enabled(account_index);
  } else {
    put_back();
  }
}

void GmailCastleWindow::_delete_castle(std::size_t account_index, std::size_t castle_index) {
  if (!account_storage_error_.empty()) return;
  if (!_commit_all_castle_edits()) return;
  if (!holds_castle(account_data_, account_index, castle_index)) return;
  const std::string email = account_data_[account_index]["email"];
  const std::string nickname = account_data_[account_index]["castles"][castle_index];
  if (!_confirm_account_deletion("Delete castle nickname",
                                 "Delete '" + nickname + "' from " + email + "?")) {
    return;
  }
  // The dialog's wait runs the event pump, which may have reloaded the list: only
  // the castle the user confirmed may go.
  if (!exists() || !holds_castle(account_data_, account_index, castle_index) ||
      account_data_[account_index]["email"] != email ||
      account_data_[account_index]["castles"][castle_index] != nickname) {
    return;
  }

  Json accounts = _edited_accounts();
  Json& account = accounts[account_index];
  account["castles"].erase(castle_index);
  store_disabled(account, disabled_without(account, nickname));
  if (!_save_account_changes(std::move(accounts))) return;
  // The focus stays at its place in the list: the next row's "Delete", the row
  // above's when the last went, the Gmail's add-castle button when none is left.
  const std::size_t left = account_data_[account_index]["castles"].size();
  if (left == 0) {
    (void)focus_panel(account_index, PanelStop::add_castle);
  } else {
    (void)focus_panel(account_index, PanelStop::castle_delete, std::min(castle_index, left - 1));
  }
}

}  // namespace zuv
