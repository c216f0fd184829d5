// The window preferences file and the deletion confirmation of the Gmail & Castle
// Accounts window (placeholders until they are built).
#include "core/exceptions.hpp"
#include "gui/account_window.hpp"
#include "settings/settings_store.hpp"

namespace zuv {

std::filesystem::path _ui_preferences_path() {
  return settings_path().parent_path() / "ui-preferences.json";
}

// Defaults until the file is read: every deletion asks first.
Json _load_ui_preferences() {
  return Json::object();
}

void _save_ui_preferences(const Json& /*preferences*/) {
  throw RuntimeError("Saving the window preferences is not implemented");
}

bool GmailCastleWindow::_confirm_account_deletion(const std::string& /*title*/,
                                                  const std::string& /*prompt*/) {
  throw RuntimeError("The deletion confirmation is not implemented");
}

}  // namespace zuv
