// The castle-row commands of the Gmail & Castle Accounts window (placeholders
// until they are built).
#include "core/exceptions.hpp"
#include "gui/account_window.hpp"

namespace zuv {

bool GmailCastleWindow::_commit_castle_value(std::size_t /*account_index*/,
                                             std::size_t /*castle_index*/,
                                             TkVariable& /*variable*/) {
  throw RuntimeError("Committing a castle nickname is not implemented");
}

void GmailCastleWindow::_set_castle_enabled(std::size_t /*account_index*/,
                                            std::size_t /*castle_index*/,
                                            TkVariable& /*variable*/) {
  throw RuntimeError("Switching a castle is not implemented");
}

void GmailCastleWindow::_delete_castle(std::size_t /*account_index*/,
                                       std::size_t /*castle_index*/) {
  throw RuntimeError("Deleting a castle is not implemented");
}

}  // namespace zuv
