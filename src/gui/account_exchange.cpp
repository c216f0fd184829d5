// The legacy list assignment, the JSON export and the JSON import of the Gmail &
// Castle Accounts window (placeholders until they are built).
#include "core/exceptions.hpp"
#include "gui/account_window.hpp"

namespace zuv {

void GmailCastleWindow::_assign_legacy() {
  throw RuntimeError("Assigning the legacy list is not implemented");
}

void GmailCastleWindow::_export_config() {
  throw RuntimeError("The configuration export is not implemented");
}

void GmailCastleWindow::_export_accounts_only() {
  throw RuntimeError("The accounts-only export is not implemented");
}

void GmailCastleWindow::_import_accounts() {
  throw RuntimeError("The JSON import is not implemented");
}

}  // namespace zuv
