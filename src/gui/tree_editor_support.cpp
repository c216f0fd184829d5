/*
 * Adds an import and an export button to a panel header, each running the closure given for it.
 */
#include "gui/tree_editor_support.hpp"

namespace zuv {

void tree_editor_json_buttons(const Widget& header, std::function<void()> export_command,
                              std::function<void()> import_command) {
  const auto place = [](const Widget& button) {
    button.pack({{"-side", "right"}, {"-padx", TclObj::list({0, 6})}, {"-pady", 4}});
  };
  // With -side right, the button packed first gets the outermost place, so this order sets the
  // layout.
  place(Widget::create(header, "ttk::button",
                       {{"-text", "Import JSON"}, {"-command", std::move(import_command)}}));
  place(Widget::create(header, "ttk::button",
                       {{"-text", "Export JSON"}, {"-command", std::move(export_command)}}));
}

}  // namespace zuv
