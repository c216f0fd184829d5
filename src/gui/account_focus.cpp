// The keyboard focus across redraws of the Gmail & Castle Accounts list: every
// redraw destroys the panels, the focused control with them, and the focus goes
// back to that control as redrawn, so that the next Tab goes on from there.
#include <algorithm>
#include <optional>
#include <string>

#include "core/text.hpp"
#include "gui/account_window.hpp"

namespace zuv {
namespace {

std::string address_of(const Json& account) {
  const auto email = account.find("email");
  return email != account.end() && email->is_string() ? email->get<std::string>() : std::string();
}

}  // namespace

std::optional<GmailCastleWindow::FocusSpot> GmailCastleWindow::focus_spot() const {
  TkApp& app = window_.app();
  // The window's own focus, also while another window holds the application's.
  const std::string path = app.call({"focus", "-lastfor", window_.path()}).str();
  const std::optional<std::size_t> index = block_holding(path);
  if (!index) return std::nullopt;
  const ListBlock& block = blocks_[*index];
  FocusSpot spot;
  spot.queue = drawn_index_;
  spot.account = block.account;
  if (!block.account || *block.account >= drawn_queue_.size()) return spot;
  const Json& account = drawn_queue_[*block.account];
  spot.email = casefold(address_of(account));
  const Widget widget(app, path);
  const std::string kind = widget.winfo("class").str();
  const std::string row = widget.winfo("parent").str();
  for (std::size_t castle = 0; castle < block.entries.size(); ++castle) {
    const std::string& entry = block.entries[castle];
    if (entry != path && Widget(app, entry).winfo("parent").str() != row) continue;
    spot.stop = kind == "TEntry"         ? PanelStop::castle_entry
                : kind == "TCheckbutton" ? PanelStop::castle_check
                                         : PanelStop::castle_delete;
    spot.castle = castle;
    const Json& castles = account["castles"];
    if (castle < castles.size() && castles[castle].is_string())
      spot.nickname = castles[castle].get<std::string>();
    return spot;
  }
  if (kind == "TCheckbutton") {
    spot.stop = PanelStop::gmail_check;
  } else if (kind == "TButton") {
    const std::string caption = widget.cget("-text").str();
    spot.stop = caption == "Edit Gmail"           ? PanelStop::edit_gmail
                : caption == "Delete"             ? PanelStop::delete_gmail
                : caption == "Add another castle" ? PanelStop::add_castle
                                                  : PanelStop::toggle;
  }
  return spot;
}

void GmailCastleWindow::restore_focus(const FocusSpot& spot) {
  TkApp& app = window_.app();
  // A focus call would take the application's focus from its other window (a
  // box, the main window): the spot waits until this window gets it back.
  const std::string now = app.call({"focus"}).str();
  if (!now.empty() && app.call({"winfo", "toplevel", now}).str() != window_.path()) {
    pending_focus_ = spot;
    return;
  }
  pending_focus_.reset();
  place_focus(spot);
}

void GmailCastleWindow::take_pending_focus(const TkEvent& event) {
  // The toplevel hears of every focus coming into the window; the focus given to
  // one of its controls leaves the spot unused (see place_focus).
  if (!pending_focus_ || event.widget != window_.path()) return;
  const FocusSpot spot = *pending_focus_;
  pending_focus_.reset();
  place_focus(spot);
}

void GmailCastleWindow::place_focus(const FocusSpot& spot) {
  TkApp& app = window_.app();
  // Only where the focus was left nowhere: a control that took it since keeps it.
  const std::string last = app.call({"focus", "-lastfor", window_.path()}).str();
  if (last != window_.path() && app.call({"winfo", "exists", last}).to_bool()) return;
  const bool can_add = !add_account_button_->call("instate", {"disabled"}).to_bool();
  if (spot.to_add_gmail) {
    if (can_add) app.call({"focus", add_account_button_->path()});
    return;
  }
  std::optional<std::size_t> account;
  if (spot.account && spot.queue == selected_index_ && !account_data_.empty()) {
    for (std::size_t i = 0; i < account_data_.size() && !account; ++i)
      if (casefold(address_of(account_data_[i])) == spot.email) account = i;
    // An edited address, or a Gmail gone: its place in the list.
    if (!account) account = std::min(*spot.account, account_data_.size() - 1);
  }
  if (!account) {
    // Another queue, or a banner's control: the list's first control.
    if (!account_data_.empty()) {
      (void)focus_panel(0, PanelStop::toggle);
    } else if (can_add) {
      app.call({"focus", add_account_button_->path()});
    }
    return;
  }
  const Json& record = account_data_[*account];
  const Json& castles = record["castles"];
  const bool collapsed = account_collapsed_.contains(casefold(address_of(record)));
  PanelStop stop = spot.stop;
  std::size_t castle = 0;
  if (stop == PanelStop::castle_check || stop == PanelStop::castle_entry ||
      stop == PanelStop::castle_delete) {
    if (collapsed) {
      stop = PanelStop::toggle;
    } else if (castles.empty()) {
      stop = PanelStop::add_castle;
    } else {
      // The same castle wherever it stands now, else the row at its place.
      castle = std::min(spot.castle, castles.size() - 1);
      for (std::size_t i = 0; i < castles.size(); ++i) {
        if (castles[i].is_string() && castles[i].get<std::string>() == spot.nickname) {
          castle = i;
          break;
        }
      }
    }
  }
  if (stop == PanelStop::add_castle && collapsed) stop = PanelStop::toggle;
  if (!focus_panel(*account, stop, castle)) (void)focus_panel(*account, PanelStop::toggle);
}

}  // namespace zuv
