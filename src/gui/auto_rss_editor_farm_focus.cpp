// Where the focus goes in the ZudiDuzarur RSS editor's farm table: Tab through
// rows that may not be built, and the row a Delete or a refused save leaves it
// on, each brought into view first.
#include <cstddef>
#include <optional>
#include <string>

#include "gui/auto_rss_editor.hpp"
#include "gui/focus_view.hpp"
#include "gui/tcl_obj.hpp"

namespace zuv {

// --- Tab through the rows ----------------------------------------------------------------

void AutoRSSSettingsEditor::tab_to(const Widget& widget) {
  bring_into_view(widget);
  owner.app.call({"tk::TabToWindow", widget.path()});
}

void AutoRSSSettingsEditor::bring_into_view(const Widget& widget, const Widget* first) {
  // The row stays while the views move toward it, before it has the focus.
  const std::optional<std::size_t> place = farm_place(widget.path());
  farm_arriving_row_ = place ? std::optional<std::size_t>(*place / 4) : std::nullopt;
  try {
    if (first != nullptr) scroll_into_view(*first);
    scroll_into_view(widget);
  } catch (...) {
    farm_arriving_row_.reset();
    throw;
  }
  farm_arriving_row_.reset();
}

Flow AutoRSSSettingsEditor::traverse_farms(const std::string& path, int step) {
  const std::optional<std::size_t> found = farm_place(path);
  if (!found) return Flow::proceed;
  const std::size_t place = *found;
  const std::size_t count = 4 * farm_rows.size();
  TkApp& app = owner.app;
  if (step < 0 && place == 0) {
    tab_to(Widget(app, app.call({"tk_focusPrev", farm_head_->path()}).str()));
  } else if (step > 0 && place + 1 == count) {
    tab_to(Widget(app, app.call({"tk_focusNext", farm_tail_->path()}).str()));
  } else {
    const std::size_t next = step < 0 ? place - 1 : place + 1;
    ensure_farm_row(next / 4);
    tab_to(farm_widget(next));
  }
  return Flow::stop;
}

void AutoRSSSettingsEditor::enter_farms(int step) {
  TkApp& app = owner.app;
  if (farm_rows.empty() || farm_state_ != "normal") {
    const char* onward = step > 0 ? "tk_focusNext" : "tk_focusPrev";
    tab_to(Widget(app, app.call({onward, (step > 0 ? farm_tail_ : farm_head_)->path()}).str()));
    return;
  }
  const std::size_t row = step > 0 ? 0 : farm_rows.size() - 1;
  ensure_farm_row(row);
  tab_to(farm_widget(step > 0 ? 4 * row : 4 * row + 3));
}

// --- After a Delete or a refused save ---------------------------------------------------

void AutoRSSSettingsEditor::show_farm_widget(std::size_t place) {
  const Widget& widget = farm_widget(place);
  bring_into_view(widget);
  widget.focus();
}

void AutoRSSSettingsEditor::show_refused_farm(const FarmField& field) {
  const auto [row, column] = field;
  if (row >= farm_rows.size()) return;
  ensure_farm_row(row);
  show_farm_widget(4 * row + column);
}

}  // namespace zuv
