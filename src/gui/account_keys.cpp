// The keyboard in the Gmail & Castle Accounts list: Tab and Shift-Tab walk every
// row of the queue in order, drawn or not, and the focused widget is kept whole
// on screen.
#include <optional>
#include <string>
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
                                    std::size_t castle_index) {
  std::optional<std::size_t> index;
  for (std::size_t block = 0; block < blocks_.size() && !index; ++block)
    if (blocks_[block].account == account_index) index = block;
  if (!index) return false;
  if (!blocks_[*index].frame) draw_block(*index);
  const ListBlock& block = blocks_[*index];
  TkApp& app = accounts_canvas_->app();
  std::optional<std::string> target;
  if (stop == PanelStop::castle_entry || stop == PanelStop::castle_delete) {
    if (castle_index >= block.entries.size()) return false;
    target = block.entries[castle_index];
    if (stop == PanelStop::castle_delete) {
      // The row's one button.
      const Widget row(app, Widget(app, *target).winfo("parent").str());
      target.reset();
      for (const TclObj& child : row.winfo("children").elements())
        if (Widget(app, child.str()).winfo("class").str() == "TButton") target = child.str();
    }
  } else {
    const char* caption = stop == PanelStop::edit_gmail     ? "Edit Gmail"
                          : stop == PanelStop::delete_gmail ? "Delete"
                                                            : "Add another castle";
    // In Tab's order the header's "Delete" comes before the castle rows' ones.
    std::vector<std::string> stops;
    collect_tab_stops(*block.frame, stops);
    for (const std::string& path : stops) {
      const Widget stop_widget(app, path);
      if (stop_widget.winfo("class").str() != "TButton" ||
          stop_widget.cget("-text").str() != caption)
        continue;
      target = path;
      break;
    }
  }
  if (!target) return false;
  const Widget widget(app, *target);
  app.call({"focus", widget.path()});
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
