// The keyboard in the Gmail & Castle Accounts list: Tab and Shift-Tab walk every
// row of the queue in order, drawn or not, and the focused widget is kept whole
// on screen.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "gui/account_window.hpp"
#include "gui/focus_view.hpp"
#include "gui/gui_theme.hpp"

namespace zuv {
namespace {

// The widgets of `top` and below it that Tab stops at, in Tab's order: the
// window's own buttons, check boxes and entries that are not disabled.
void collect_tab_stops(const Widget& top, std::vector<std::string>& stops) {
  TkApp& app = top.app();
  for (const TclObj& child : top.winfo("children").elements()) {
    const Widget widget(app, child.str());
    const std::string kind = widget.winfo("class").str();
    if (kind == "TButton" || kind == "TCheckbutton" || kind == "TEntry") {
      if (!widget.call("instate", {"disabled"}).to_bool()) stops.push_back(widget.path());
      continue;
    }
    collect_tab_stops(widget, stops);
  }
}

}  // namespace

std::optional<std::size_t> GmailCastleWindow::block_holding(const std::string& path) const {
  const std::string inside = accounts_canvas_->path() + ".";
  if (!path.starts_with(inside)) return std::nullopt;
  const std::size_t end = path.find('.', inside.size());
  const auto found = block_of_frame_.find(path.substr(0, end));
  if (found == block_of_frame_.end()) return std::nullopt;
  return found->second;
}

Flow GmailCastleWindow::step_focus(const std::string& from, bool forward) {
  std::optional<std::size_t> index = block_holding(from);
  if (!index) return Flow::proceed;
  const auto stops_of = [this](std::size_t block) {
    // A panel out of the drawn part of the list is drawn to be walked into.
    if (!blocks_[block].frame) draw_block(block);
    std::vector<std::string> stops;
    collect_tab_stops(*blocks_[block].frame, stops);
    return stops;
  };
  std::vector<std::string> stops = stops_of(*index);
  std::optional<std::string> target;
  std::size_t at = 0;
  while (at < stops.size() && stops[at] != from)
    ++at;
  if (at < stops.size()) {
    if (forward && at + 1 < stops.size()) target = stops[at + 1];
    if (!forward && at > 0) target = stops[at - 1];
  }
  std::size_t block = *index;
  while (!target) {
    if (forward ? block + 1 >= blocks_.size() : block == 0) break;
    block = forward ? block + 1 : block - 1;
    stops = stops_of(block);
    if (!stops.empty()) target = forward ? stops.front() : stops.back();
  }
  // Past either end of the list Tk's own traversal goes on to the window's other
  // controls: no other panel stands beyond.
  if (!target) return Flow::proceed;
  TkApp& app = accounts_canvas_->app();
  app.call({"tk::TabToWindow", *target});
  scroll_into_view(Widget(app, *target));
  fill_view();
  return Flow::stop;
}

bool GmailCastleWindow::focus_panel(std::size_t account_index, PanelStop stop,
                                    std::size_t castle_index, bool whole_panel) {
  std::optional<std::size_t> index;
  for (std::size_t block = 0; block < blocks_.size() && !index; ++block)
    if (blocks_[block].account == account_index) index = block;
  if (!index) return false;
  if (!blocks_[*index].frame) draw_block(*index);
  const ListBlock& block = blocks_[*index];
  TkApp& app = accounts_canvas_->app();
  std::vector<std::string> stops;
  collect_tab_stops(*block.frame, stops);
  const auto has_caption = [&](const std::string& path, std::string_view caption) {
    const Widget widget(app, path);
    return widget.winfo("class").str() == "TButton" && widget.cget("-text").str() == caption;
  };
  std::optional<std::string> target;
  if (stop == PanelStop::castle_entry || stop == PanelStop::castle_delete ||
      stop == PanelStop::castle_check) {
    if (castle_index >= block.entries.size()) return false;
    target = block.entries[castle_index];
    if (stop != PanelStop::castle_entry) {
      // The row's one button or check box.
      const char* kind = stop == PanelStop::castle_delete ? "TButton" : "TCheckbutton";
      const Widget row(app, Widget(app, *target).winfo("parent").str());
      target.reset();
      for (const TclObj& child : row.winfo("children").elements())
        if (Widget(app, child.str()).winfo("class").str() == kind) target = child.str();
    }
  } else if (stop == PanelStop::toggle || stop == PanelStop::gmail_check) {
    for (const std::string& path : stops) {
      if (!has_caption(path, "Hide castles") && !has_caption(path, "Show castles")) continue;
      target = path;
      break;
    }
    if (target && stop == PanelStop::gmail_check) {
      // The check box beside it in the header, unless it is disabled.
      const std::string bar = Widget(app, *target).winfo("parent").str();
      target.reset();
      for (const std::string& path : stops) {
        const Widget widget(app, path);
        if (widget.winfo("class").str() == "TCheckbutton" && widget.winfo("parent").str() == bar)
          target = path;
      }
    }
  } else {
    const char* caption = stop == PanelStop::edit_gmail     ? "Edit Gmail"
                          : stop == PanelStop::delete_gmail ? "Delete"
                                                            : "Add another castle";
    // In Tab's order the header's "Delete" comes before the castle rows' ones.
    for (const std::string& path : stops) {
      if (!has_caption(path, caption)) continue;
      target = path;
      break;
    }
  }
  if (!target) return false;
  const Widget widget(app, *target);
  app.call({"focus", widget.path()});
  // The panel's address tells whose control it is.
  if (whole_panel &&
      block.frame->winfo("reqheight").to_int() <= accounts_canvas_->winfo("height").to_int())
    scroll_into_view(*block.frame);
  scroll_into_view(widget);
  fill_view();
  return true;
}

void GmailCastleWindow::bind_list_keys() {
  TkApp& app = window_.app();
  focus_tag_ = focus_view_tag(window_);
  // The tag's window is never shown; it takes the window's colour all the same.
  Widget(app, focus_tag_).configure({{"-background", TclObj(gui_theme::APP_BG)}});
  const auto step = [this](bool forward) {
    return bind_handler(
        [this, forward](const TkEvent& event) { return step_focus(event.widget, forward); });
  };
  app.bind(accounts_canvas_->path(), wheel_tag_, "<Tab>", step(true), false);
  for (const char* sequence : {"<Shift-Tab>", "<ISO_Left_Tab>"})
    app.bind(accounts_canvas_->path(), wheel_tag_, sequence, step(false), false);
}

}  // namespace zuv
