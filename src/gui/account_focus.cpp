// The keyboard focus across redraws of the Gmail & Castle Accounts list: every
// redraw destroys the panels, the focused control with them, and the focus goes
// back to that control as redrawn, so that the next Tab goes on from there. The
// nickname entries' typed text, insert cursor, selection and view go with them.
#include <algorithm>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/text.hpp"
#include "gui/account_window.hpp"

namespace zuv {
namespace {

std::string address_of(const Json& account) {
  const auto email = account.find("email");
  return email != account.end() && email->is_string() ? email->get<std::string>() : std::string();
}

std::vector<std::string> castles_of(const Json& account) {
  std::vector<std::string> names;
  const auto castles = account.find("castles");
  if (castles == account.end() || !castles->is_array()) return names;
  for (const Json& castle : *castles)
    names.push_back(castle.is_string() ? castle.get<std::string>() : std::string());
  return names;
}

// The stored nickname at `position` of `queue`, or null.
const std::string* nickname_at(const Json& queue, const CastlePosition& position) {
  if (position.first >= queue.size()) return nullptr;
  const Json& account = queue[position.first];
  const auto castles = account.find("castles");
  if (castles == account.end() || !castles->is_array() || position.second >= castles->size() ||
      !(*castles)[position.second].is_string())
    return nullptr;
  return &(*castles)[position.second].get_ref<const std::string&>();
}

// Where the castle at `at` of `was` stands in `now`: under the same nickname, else
// at its own place when the list kept its length and the nickname there is new
// (the castle renamed in place); none when it is gone.
std::optional<std::size_t> follow_castle(const std::vector<std::string>& was, std::size_t at,
                                         const std::vector<std::string>& now) {
  const auto same = std::find(now.begin(), now.end(), was[at]);
  if (same != now.end()) return static_cast<std::size_t>(same - now.begin());
  if (was.size() == now.size() && std::find(was.begin(), was.end(), now[at]) == was.end())
    return at;
  return std::nullopt;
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

// --- The nickname entries across redraws -----------------------------------------

void GmailCastleWindow::carry_entry_views() {
  TkApp& app = window_.app();
  std::map<CastlePosition, EntryView> views = std::move(entry_views_);
  entry_views_.clear();
  for (const auto& [path, index] : nickname_entries_) {
    const Widget entry(app, path);
    EntryView view;
    view.insert = entry.call("index", {"insert"}).to_int();
    if (entry.call("selection", {"present"}).to_bool())
      view.selection = std::pair(entry.call("index", {"sel.first"}).to_int(),
                                 entry.call("index", {"sel.last"}).to_int());
    view.xview = entry.call("xview").elements().at(0).to_double();
    if (view.insert == 0 && !view.selection && view.xview == 0.0) continue;
    views[shown_nicknames_[index].position] = view;
  }
  // Text typed and not yet committed, in any row, drawn or not: as in the commit
  // of pending edits, only a row written since it was last known is read.
  for (const ShownNickname& shown : shown_nicknames_) {
    const std::string* stored = nickname_at(drawn_queue_, shown.position);
    if (stored == nullptr || (!*shown.written && *stored == shown.text)) continue;
    std::string text = shown.variable->text();
    if (text != *stored) views[shown.position].text = std::move(text);
  }
  // Another queue: what was typed belongs to the queue left.
  if (views.empty() || drawn_index_ != selected_index_) return;

  const Json& was = drawn_queue_;
  const Json& now = account_data_;
  std::unordered_map<std::string, std::size_t> now_places;
  for (std::size_t i = 0; i < now.size(); ++i)
    now_places.emplace(casefold(address_of(now[i])), i);
  std::unordered_set<std::string> was_addresses;
  for (const Json& account : was)
    was_addresses.insert(casefold(address_of(account)));
  for (auto& [position, view] : views) {
    if (position.first >= was.size()) continue;
    std::optional<std::size_t> account;
    const auto same = now_places.find(casefold(address_of(was[position.first])));
    if (same != now_places.end()) {
      account = same->second;
    } else if (was.size() == now.size() &&
               !was_addresses.contains(casefold(address_of(now[position.first])))) {
      // The Gmail's address edited in place.
      account = position.first;
    }
    if (!account) continue;
    const std::vector<std::string> was_castles = castles_of(was[position.first]);
    if (position.second >= was_castles.size()) continue;
    const std::optional<std::size_t> castle =
        follow_castle(was_castles, position.second, castles_of(now[*account]));
    if (castle) entry_views_.emplace(CastlePosition{*account, *castle}, std::move(view));
  }
}

void GmailCastleWindow::apply_entry_view(const CastlePosition& position, const std::string& path) {
  const auto kept = entry_views_.find(position);
  if (kept == entry_views_.end()) return;
  const EntryView& view = kept->second;
  const Widget entry(window_.app(), path);
  entry.call("icursor", {view.insert});
  if (view.selection)
    entry.call("selection", {"range", view.selection->first, view.selection->second});
  entry.call("xview", {"moveto", view.xview});
  entry_views_.erase(kept);
}

}  // namespace zuv
