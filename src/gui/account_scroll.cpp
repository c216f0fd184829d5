// The account list's blocks: which of them are drawn, where each stands, and the
// scrolling of the list over them.
#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "gui/account_window.hpp"

namespace zuv {

long long GmailCastleWindow::item_width() const {
  // The canvas's width; 0 (the rows' own) before it has one.
  const long long width = accounts_canvas_->winfo("width").to_int();
  return width > 1 ? width : 0;
}

GmailCastleWindow::ListAnchor GmailCastleWindow::list_anchor() const {
  ListAnchor anchor;
  if (list_height_ <= 0) return anchor;
  try {
    anchor.view_top = view_span().first;
  } catch (const TclError&) {  // NOLINT(bugprone-empty-catch): the top of the list then
    return anchor;
  }
  // The first panel in view, even in part: the rows the user acts on lie below
  // its top, so keeping it keeps them.
  for (const ListBlock& block : blocks_) {
    if (!block.account) continue;
    const auto top = static_cast<double>(block.top);
    if (top + static_cast<double>(block.height) <= anchor.view_top) continue;
    anchor.account = block.account;
    anchor.offset = top - anchor.view_top;
    break;
  }
  return anchor;
}

double GmailCastleWindow::anchored_top(const ListAnchor& anchor) const {
  if (anchor.account) {
    for (const ListBlock& block : blocks_)
      if (block.account == anchor.account) return static_cast<double>(block.top) - anchor.offset;
  }
  return anchor.view_top;
}

std::pair<double, double> GmailCastleWindow::view_span() const {
  const std::vector<TclObj> view = accounts_canvas_->call("yview").elements();
  const auto height = static_cast<double>(list_height_);
  return {view.at(0).to_double() * height, view.at(1).to_double() * height};
}

void GmailCastleWindow::fill_view() {
  fill_pending_ = false;
  if (rendering_ || blocks_.empty() || !accounts_canvas_->exists()) return;
  const Widget& canvas = *accounts_canvas_;
  const std::pair<double, double> view = view_span();
  const double top = view.first;
  double bottom = view.second;
  // Before the list is first shown its canvas has no height yet: the screen's is
  // the most it can get.
  if (!canvas.winfo("ismapped").to_bool())
    bottom = std::max(bottom, top + static_cast<double>(canvas.winfo("screenheight").to_int()));
  const double span = std::max(bottom - top, 1.0);
  // Drawn a screen ahead both ways, dropped three screens away, so that the wheel
  // draws a panel now and then rather than at every step.
  const auto near = [&](const ListBlock& block, double reach) {
    const auto block_top = static_cast<double>(block.top);
    return block_top + static_cast<double>(block.height) >= top - reach &&
           block_top <= bottom + reach;
  };
  std::string focus;
  bool focus_known = false;
  for (std::size_t index = 0; index < blocks_.size(); ++index) {
    ListBlock& block = blocks_[index];
    if (!block.account) continue;
    if (!block.frame) {
      if (near(block, span)) draw_block(index);
      continue;
    }
    if (near(block, 3 * span)) continue;
    // The panel holding the keyboard focus stays, also while another window has
    // it: its entry may hold typed text, and the focus comes back to it.
    if (!focus_known) {
      focus = canvas.app().call({"focus", "-lastfor", window_.path()}).str();
      focus_known = true;
    }
    if (focus.starts_with(block.frame->path() + ".")) continue;
    drop_block(index);
  }
}

void GmailCastleWindow::draw_block(std::size_t index) {
  const Widget& canvas = *accounts_canvas_;
  ListBlock& block = blocks_[index];
  const Widget frame = Widget::create(canvas, "ttk::frame", {{"-style", "Window.TFrame"}});
  render_account(frame, *block.account, drawn_queue_[*block.account], block.shape.first < 0,
                 &block.entries);
  for (std::size_t castle = 0; castle < block.entries.size(); ++castle) {
    nickname_entries_.emplace(block.entries[castle], block.first_nickname + castle);
    if (!entry_views_.empty())
      apply_entry_view(shown_nicknames_[block.first_nickname + castle].position,
                       block.entries[castle]);
  }
  block.item = canvas
                   .call("create",
                         {"window", 0, block.top, "-anchor", "nw", "-window", frame.path(), "-tags",
                          TclObj::list({accounts_window_, frame.path()}), "-width", item_width()})
                   .str();
  block.frame = frame;
  block_of_frame_.emplace(frame.path(), index);
  // Tab walks the canvas's children in stacking order: a panel drawn on the way
  // up goes below the drawn one after it, so that the order stays the list's.
  TkApp& app = canvas.app();
  for (std::size_t after = index + 1; after < blocks_.size(); ++after) {
    if (!blocks_[after].frame) continue;
    app.call({"lower", frame.path(), blocks_[after].frame->path()});
    break;
  }
  _bind_accounts_mousewheel(frame);
}

void GmailCastleWindow::drop_block(std::size_t index) {
  ListBlock& block = blocks_[index];
  if (!block.frame) return;
  for (const std::string& entry : block.entries)
    nickname_entries_.erase(entry);
  block.entries.clear();
  block_of_frame_.erase(block.frame->path());
  const std::string inside = block.frame->path() + ".";
  std::erase_if(titles_, [&](const auto& title) { return title.first.starts_with(inside); });
  accounts_canvas_->call("delete", {block.item});
  if (block.frame->exists()) block.frame->destroy();
  block.frame.reset();
  block.item.clear();
}

// --- Scrolling ----------------------------------------------------------------------

void GmailCastleWindow::_update_accounts_scrollregion() {
  const Widget& canvas = *accounts_canvas_;
  long long top = 0;
  for (ListBlock& block : blocks_) {
    // Placing an item where it stands would only redraw it.
    if (block.frame && block.top != top) canvas.call("coords", {block.item, 0, top});
    block.top = top;
    top += block.height;
  }
  list_height_ = top;
  const TclObj region =
      blocks_.empty() ? TclObj::list({0, 0, 0, 0}) : TclObj::list({0, 0, item_width(), top});
  // The same region again would redraw the whole canvas.
  if (canvas.cget("-scrollregion").str() == region.str()) return;
  canvas.configure({{"-scrollregion", region}});
}

void GmailCastleWindow::_resize_accounts_content(const TkEvent& event) {
  accounts_canvas_->call("itemconfigure", {accounts_window_, "-width", event.width});
  _update_accounts_scrollregion();
  fill_view();
}

Flow GmailCastleWindow::_scroll_accounts(const TkEvent& event) {
  int steps = -event.delta / 120;
  if (steps == 0 && event.delta != 0) steps = event.delta > 0 ? -1 : 1;
  if (steps != 0) {
    accounts_canvas_->call("yview", {"scroll", steps, "units"});
    fill_view();
  }
  return Flow::stop;
}

void GmailCastleWindow::_bind_accounts_mousewheel(const Widget& widget) {
  // The list's canvas outlives every redraw; binding it once keeps the redraws from
  // piling up handlers (one wheel event scrolls once either way).
  TkApp& app = widget.app();
  const bool is_content = widget.path() == accounts_content_->path();
  if (!is_content) {
    // First, so that its stop keeps the widget's other wheel bindings from running.
    const TclObj tags = app.call({"bindtags", widget.path()});
    bool tagged = false;
    for (const TclObj& tag : tags.elements())
      tagged = tagged || tag.str() == wheel_tag_;
    if (!tagged) {
      std::vector<TclObj> words{TclObj(focus_tag_), TclObj(wheel_tag_)};
      for (const TclObj& tag : tags.elements())
        words.push_back(tag);
      app.call({"bindtags", widget.path(), TclObj::list(words)});
    }
  } else if (!content_wheel_bound_) {
    widget.bind_wheel([this](const TkEvent& event) { return _scroll_accounts(event); }, true);
    content_wheel_bound_ = true;
  }
  for (const TclObj& child : widget.winfo("children").elements())
    _bind_accounts_mousewheel(Widget(app, child.str()));
}

}  // namespace zuv
