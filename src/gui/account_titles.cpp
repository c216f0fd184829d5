// The Gmail addresses in the headers of the Gmail & Castle Accounts list: each
// shows whole, wrapped to the panel's width, so that neighbouring Gmails that
// differ anywhere in their addresses can be told apart at every size.
#include <string>
#include <vector>

#include "core/utf8.hpp"
#include "gui/account_window.hpp"

namespace zuv {
namespace {

// Whether a line may end before the character at `at`: after a dot or before
// the "@", where a reader expects an address to break.
bool breaks_before(const std::u32string& points, std::size_t at) {
  return points[at] == U'@' || points[at - 1] == U'.';
}

}  // namespace

std::vector<std::string> GmailCastleWindow::address_lines(const std::string& address) {
  if (title_room_ <= 0) return {address};
  // Tk measures a line as the sum of its characters' widths, so each character
  // is measured once for every address of the queue.
  const auto width_of = [&](char32_t point) {
    const auto known = title_char_widths_.find(point);
    if (known != title_char_widths_.end()) return known->second;
    const long long width = title_text_width(from_code_points(std::u32string_view(&point, 1)));
    title_char_widths_.emplace(point, width);
    return width;
  };
  const std::u32string points = to_code_points(address);
  std::vector<std::string> lines;
  std::size_t start = 0;
  long long width = 0;
  for (std::size_t at = 0; at < points.size(); ++at) {
    const long long next = width_of(points[at]);
    if (at > start && width + next > title_room_) {
      // A break near the line's end reads better than one in mid-word.
      std::size_t end = at;
      for (std::size_t back = at; back > start + (at - start) / 2; --back) {
        if (breaks_before(points, back)) {
          end = back;
          break;
        }
      }
      lines.push_back(from_code_points(std::u32string_view(points).substr(start, end - start)));
      start = end;
      width = 0;
      for (std::size_t kept = end; kept < at; ++kept)
        width += width_of(points[kept]);
    }
    width += next;
  }
  lines.push_back(from_code_points(std::u32string_view(points).substr(start)));
  return lines;
}

long long GmailCastleWindow::title_text_width(const std::string& text) {
  TkApp& app = window_.app();
  if (title_font_.empty()) {
    title_font_ = app.call({"ttk::style", "lookup", "PanelTitle.TLabel", "-font"}).str();
    if (title_font_.empty()) title_font_ = "TkDefaultFont";
  }
  return app.call({"font", "measure", title_font_, "-displayof", accounts_canvas_->path(), text})
      .to_int();
}

void GmailCastleWindow::refit_title(const TkEvent& event) {
  const auto found = titles_.find(event.widget);
  if (found == titles_.end()) return;
  // Kept by value: a restack below may redraw the panel holding the label.
  const std::string address = found->second;
  const Widget label(window_.app(), event.widget);
  // The label asks for one character and its padding.
  const long long padding = label.winfo("reqwidth").to_int() - title_text_width("0");
  fit_titles(event.width - padding);
  if (!label.exists()) return;
  std::string text;
  for (const std::string& line : address_lines(address))
    text += (text.empty() ? "" : "\n") + line;
  if (label.cget("-text").str() != text) label.configure({{"-text", text}});
}

void GmailCastleWindow::fit_titles(long long room) {
  if (room <= 0 || room == title_room_) return;
  const ListAnchor anchor = list_anchor();
  title_room_ = room;
  bool restack = false;
  for (ListBlock& block : blocks_) {
    if (!block.account) continue;
    const Json& account = drawn_queue_[*block.account];
    const auto lines =
        static_cast<long long>(address_lines(account.value("email", std::string())).size());
    if (lines == block.shape.second) continue;
    block.shape.second = lines;
    restack = true;
  }
  if (!restack) return;
  measure_shapes(false);
  _update_accounts_scrollregion();
  const double top = anchored_top(anchor);
  accounts_canvas_->call(
      "yview", {"moveto", list_height_ > 0 ? top / static_cast<double>(list_height_) : 0.0});
  fill_view();
}

}  // namespace zuv
