// Small pieces the tree editors share.
#pragma once

#include <functional>

#include "gui/tk_widget.hpp"

namespace zuv {

// "Import JSON" at the right end of a panel header, "Export JSON" to its left.
void tree_editor_json_buttons(const Widget& header, std::function<void()> export_command,
                              std::function<void()> import_command);

}  // namespace zuv
