// Gmail account editing and the pending castle nickname edits of the Gmail &
// Castle Accounts window. Every change is made on a copy of the shown queue and
// taken over only after its save succeeded.
#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/text.hpp"
#include "gui/account_window.hpp"
#include "gui/dialogs.hpp"
#include "gui/flag_scope.hpp"

namespace zuv {
namespace {

bool all_castles_enabled(const Json& account) {
  const auto castles = account.find("castles");
  if (castles == account.end() || !castles->is_array()) return true;
  for (const Json& castle : *castles)
    if (castle.is_string() && !_castle_is_enabled(account, castle.get<std::string>())) return false;
  return true;
}

std::string email_of(const Json& account) {
  const auto email = account.find("email");
  return email != account.end() && email->is_string() ? email->get<std::string>() : std::string();
}

// The stored nicknames of the accounts in turn: the entries of one account come
// one after another, so its "castles" is looked up once for all of them.
class StoredNicknames {
 public:
  explicit StoredNicknames(const Json& accounts) : accounts_(accounts) {}

  // The stored nickname at `position`, or null.
  const std::string* at(const CastlePosition& position) {
    if (position.first != account_) {
      account_ = position.first;
      castles_ = nullptr;
      if (account_ < accounts_.size()) {
        const Json& account = accounts_[account_];
        const auto castles = account.find("castles");
        if (castles != account.end() && castles->is_array()) castles_ = &*castles;
      }
    }
    if (castles_ == nullptr || position.second >= castles_->size() ||
        !(*castles_)[position.second].is_string()) {
      return nullptr;
    }
    return &(*castles_)[position.second].get_ref<const std::string&>();
  }

 private:
  const Json& accounts_;
  std::size_t account_ = static_cast<std::size_t>(-1);
  const Json* castles_ = nullptr;
};

// Whether an entry showing exactly `stored` would neither save nor write the
// entry when committed: stripping it must leave it whole. Every white-space
// character but the ASCII ones starts with a byte above 0x7F.
bool commit_keeps(const std::string& stored) {
  const auto plain_end = [](unsigned char c) { return c < 0x80 && !is_space(c); };
  if (!stored.empty() && plain_end(stored.front()) && plain_end(stored.back())) return true;
  return strip(stored) == stored;
}

}  // namespace

// A prompt or a confirmation waits in a nested event loop, where the event pump may
// reload the list: an action goes on only while its position still holds the
// address it was started for.
bool GmailCastleWindow::still_holds(std::size_t account_index, const std::string& email) const {
  return account_index < account_data_.size() && email_of(account_data_[account_index]) == email;
}

void GmailCastleWindow::_add_gmail() {
  if (!account_storage_error_.empty()) return;
  if (!_commit_all_castle_edits()) return;
  const std::optional<std::string> answer =
      dialogs_.ask_string(window_, "Add Gmail", "Gmail account email address:", "");
  if (!answer) return;
  Json candidate = _edited_accounts();
  Json record = Json::object();
  record["email"] = *answer;
  record["castles"] = Json::array();
  candidate.push_back(std::move(record));
  if (!_save_account_changes(std::move(candidate), false)) return;
  account_collapsed_.erase(casefold(strip(*answer)));
  _render_accounts(true);
}

void GmailCastleWindow::_edit_gmail(std::size_t account_index) {
  if (!account_storage_error_.empty()) return;
  if (!_commit_all_castle_edits()) return;
  if (account_index >= account_data_.size()) return;
  const std::string old = email_of(account_data_[account_index]);
  const std::optional<std::string> answer =
      dialogs_.ask_string(window_, "Edit Gmail", "Gmail account email address:", old);
  if (!answer || !still_holds(account_index, old)) return;
  Json candidate = _edited_accounts();
  candidate[account_index]["email"] = *answer;
  const std::string old_key = casefold(old);
  const std::string new_key = casefold(strip(*answer));
  const bool was_collapsed = account_collapsed_.contains(old_key);
  if (!_save_account_changes(std::move(candidate), false)) {
    // The refused address is this Gmail's, wherever the list stands now.
    if (still_holds(account_index, old))
      (void)focus_panel(account_index, PanelStop::edit_gmail, 0, true);
    return;
  }
  account_collapsed_.erase(old_key);
  if (was_collapsed) account_collapsed_.insert(new_key);
  _render_accounts();
}

void GmailCastleWindow::_delete_gmail(std::size_t account_index) {
  if (!account_storage_error_.empty()) return;
  if (!_commit_all_castle_edits()) return;
  if (account_index >= account_data_.size()) return;
  const std::string email = email_of(account_data_[account_index]);
  if (!_confirm_account_deletion("Delete Gmail account",
                                 "Delete " + email + " and all its castle nicknames?"))
    return;
  if (!still_holds(account_index, email)) return;
  Json candidate = Json::array();
  for (std::size_t i = 0; i < account_data_.size(); ++i)
    if (i != account_index) candidate.push_back(account_data_[i]);
  if (!_save_account_changes(_copy_accounts(candidate), false)) return;
  account_collapsed_.erase(casefold(email));
  _render_accounts();
  // The focus stays at its place in the list: the next Gmail's "Delete", the one
  // above's when the last went, "Add another Gmail" when the queue is empty.
  if (account_data_.empty()) {
    window_.app().call({"focus", add_account_button_->path()});
  } else {
    (void)focus_panel(std::min(account_index, account_data_.size() - 1), PanelStop::delete_gmail);
  }
}

void GmailCastleWindow::_toggle_account(std::size_t account_index) {
  if (!_commit_all_castle_edits()) return;
  if (account_index >= account_data_.size()) return;
  const std::string key = casefold(email_of(account_data_[account_index]));
  if (!account_collapsed_.erase(key)) account_collapsed_.insert(key);
  _render_accounts();
}

void GmailCastleWindow::_set_gmail_castles_enabled(std::size_t account_index,
                                                   TkVariable& variable) {
  if (!account_storage_error_.empty()) return;
  if (!_commit_all_castle_edits()) {
    if (account_index < account_data_.size())
      variable.set(TclObj(all_castles_enabled(account_data_[account_index])));
    return;
  }
  if (account_index >= account_data_.size()) return;
  const bool enabled = variable.get().to_bool();
  Json candidate = _edited_accounts();
  Json& record = candidate[account_index];
  if (enabled) {
    record.erase("disabled_castles");
  } else if (record.contains("castles") && !record["castles"].empty()) {
    record["disabled_castles"] = record["castles"];
  }
  if (!_save_account_changes(std::move(candidate), false)) {
    variable.set(TclObj(all_castles_enabled(account_data_[account_index])));
    return;
  }
  const std::size_t count = account_data_[account_index]["castles"].size();
  for (std::size_t castle = 0; castle < count; ++castle) {
    const auto shown = castle_enabled_vars_.find({account_index, castle});
    if (shown != castle_enabled_vars_.end()) shown->second->set(TclObj(enabled));
  }
}

void GmailCastleWindow::_sync_gmail_enabled(std::size_t account_index) {
  const auto variable = gmail_enabled_vars_.find(account_index);
  if (variable == gmail_enabled_vars_.end() || account_index >= account_data_.size()) return;
  variable->second->set(TclObj(all_castles_enabled(account_data_[account_index])));
}

// --- Castle nicknames ----------------------------------------------------------------

void GmailCastleWindow::_add_castle(std::size_t account_index) {
  if (!account_storage_error_.empty()) return;
  if (!_commit_all_castle_edits()) return;
  if (account_index >= account_data_.size()) return;
  const std::string email = email_of(account_data_[account_index]);
  const std::optional<std::string> answer =
      dialogs_.ask_string(window_, "Add castle", "Castle nickname for " + email + ":", "");
  if (!answer || !still_holds(account_index, email)) return;
  Json candidate = _edited_accounts();
  candidate[account_index]["castles"].push_back(*answer);
  // A refused nickname is this Gmail's, wherever the list stands now.
  if (!_save_account_changes(std::move(candidate)) && still_holds(account_index, email))
    (void)focus_panel(account_index, PanelStop::add_castle, 0, true);
}

bool GmailCastleWindow::_commit_all_castle_edits() {
  // The failing commit's box is still open: its focus change must not start again.
  if (committing_) return false;
  const FlagScope scope(committing_);
  // Entries showing their stored nickname have nothing to commit, and checking
  // them calls nothing that could pump events. Only an entry written since it
  // was last known can show other text than it did then.
  StoredNicknames stored_nicknames(account_data_);
  auto first_edit = shown_nicknames_.begin();
  for (; first_edit != shown_nicknames_.end(); ++first_edit) {
    ShownNickname& shown = *first_edit;
    const std::string* stored = stored_nicknames.at(shown.position);
    if (stored == nullptr || !commit_keeps(*stored)) break;
    if (!*shown.written) {
      if (*stored != shown.text) break;
      continue;
    }
    if (!shown.variable->get().holds_text(*stored)) break;
    shown.text = *stored;
    *shown.written = false;
  }
  // A copy of the rest: the variables stay alive even when a reload replaces the
  // entries meanwhile.
  std::vector<std::pair<CastlePosition, std::shared_ptr<TkVariable>>> pending;
  for (; first_edit != shown_nicknames_.end(); ++first_edit)
    pending.emplace_back(first_edit->position, first_edit->variable);
  for (const auto& [position, variable] : pending)
    if (!_commit_castle_value(position.first, position.second, *variable)) return false;
  return true;
}

void GmailCastleWindow::commit_entry(const CastlePosition& position, TkVariable& variable) {
  if (committing_) return;
  const FlagScope scope(committing_);
  (void)_commit_castle_value(position.first, position.second, variable);
}

}  // namespace zuv
