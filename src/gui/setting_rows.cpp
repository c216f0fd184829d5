// The host operations every settings form is built from: titled panels, setting
// rows, checkboxes, numeric entries, resource-table cells, the per-module "Custom
// settings" switch and the drawn checkbox.
#include <algorithm>

#include "core/json.hpp"
#include "gui/gui_theme.hpp"
#include "gui/main_window.hpp"
#include "gui/numeric_entry.hpp"
#include "gui/task_workspace.hpp"
#include "gui/tk_font.hpp"
#include "gui/tk_variable.hpp"

namespace zuv {

namespace {

constexpr int kMinimumLabelWidth = 250;
// Stands in when there is no settings canvas or it reports a width of 0.
constexpr int kUnknownCanvasWidth = 1000;

// The share is truncated to whole pixels and never falls below the minimum: a width of 1000 gives
// 500 at a fraction of 0.5, but 250 at 0.2, where the share would be 200.
int label_column_width(long long width, double fraction) {
  return std::max(kMinimumLabelWidth, static_cast<int>(static_cast<double>(width) * fraction));
}

// Only column 3 has a weight, so it takes the spare width and columns 0 to 2 stay at their sizes.
// That lines up the labels and controls of rows that share a label width.
void size_row_columns(const Widget& row, int label_width) {
  TkApp& app = row.app();
  app.call({"grid", "columnconfigure", row.path(), 0, "-minsize", label_width});
  app.call({"grid", "columnconfigure", row.path(), 1, "-minsize", 160});
  app.call({"grid", "columnconfigure", row.path(), 2, "-minsize", 82});
  app.call({"grid", "columnconfigure", row.path(), 3, "-weight", 1});
}

std::string styled(std::string_view kind, std::string_view what) {
  return std::string(kind) + ".Field." + std::string(what);
}

}  // namespace

Widget TaskWorkspace::_panel(const Widget& parent, std::string_view title) {
  Widget panel =
      Widget::create(parent, "ttk::frame", {{"-style", "Panel.TFrame"}, {"-padding", 0}});
  panel.pack({{"-fill", "x"}, {"-pady", TclObj::list({0, 1})}});
  // Indexing creates the panel's entry, and clearing it drops rows kept under the same path, so
  // _setting_row counts the new panel's first row as number 1.
  window._panel_rows[panel.path()].clear();

  const Widget header =
      Widget::create(panel, "frame", {{"-background", gui_theme::ROW_DARK}, {"-height", 40}});
  window._panel_headers.insert_or_assign(panel.path(), header);
  header.pack({{"-fill", "x"}});
  // With propagation on, the header would shrink or grow to fit the icon and title packed into it;
  // off, it keeps its 40 pixels.
  window.app.call({"pack", "propagate", header.path(), 0});

  const Widget icon = Widget::create(header, "canvas",
                                     {{"-width", 32},
                                      {"-height", 38},
                                      {"-background", gui_theme::ROW_DARK},
                                      {"-highlightthickness", 0},
                                      {"-borderwidth", 0}});
  icon.pack({{"-side", "left"}, {"-padx", TclObj::list({6, 4})}});
  // The circle spans 9 to 23 across and 10 to 24 down, so its centre is (16, 17), the point where
  // the "i" is drawn. Moving one means moving the other.
  icon.call("create", {"oval", 9, 10, 23, 24, "-outline", "#a9c0d7", "-width", 1});
  icon.call("create", {"text", 16, 17, "-text", "i", "-fill", "#a9c0d7", "-font",
                       font_description("Segoe UI", 9, {"bold"})});

  Widget::create(header, "ttk::label", {{"-text", title}, {"-style", "PanelTitle.TLabel"}})
      .pack({{"-side", "left"}, {"-fill", "y"}});
  return panel;
}

// Adds a row with its label in column 0 and returns it with column 1 free for the caller's
// control. The row's number within its parent picks the Odd or Even style, so the order of calls
// decides the striping.
Widget TaskWorkspace::_setting_row(const Widget& parent, std::string_view label, int lead_width,
                                   int height, double label_fraction) {
  std::vector<Widget>& rows = window._panel_rows[parent.path()];
  // Counted from 1 before the new row is stored: the first row is Odd, the second Even.
  const std::size_t n = rows.size() + 1;
  const std::string kind = n % 2 == 0 ? "Even" : "Odd";

  Widget row = Widget::create(parent, "ttk::frame",
                              {{"-style", styled(kind, "TFrame")}, {"-height", height}});
  rows.push_back(row);
  row.pack({{"-fill", "x"}, {"-pady", 1}});
  window.app.call({"pack", "propagate", row.path(), 0});
  // _bool and entry_row look the style up here with at(), which throws for a row that was not
  // recorded, and give their controls the same striping.
  window._row_styles[row.path()] = kind;

  // A first estimate from the canvas, so that the label column has a size before the row is laid
  // out. The binding below then replaces it with the row's own width.
  long long width = settings_canvas_ ? settings_canvas_->winfo("width").to_int() : 0;
  if (width == 0) width = kUnknownCanvasWidth;
  size_row_columns(row, label_column_width(width, label_fraction));
  // Row and fraction are captured by value, since the closure runs long after this function has
  // returned. Only column 0 depends on the width; the other columns keep what size_row_columns
  // gave them.
  row.bind("<Configure>", [row, label_fraction](const TkEvent& event) {
    row.app().call({"grid", "columnconfigure", row.path(), 0, "-minsize",
                    label_column_width(event.width, label_fraction)});
  });

  // lead_width indents the label without moving the control column's minimum: a lead of 20 puts 38
  // pixels before the text instead of 18.
  Widget::create(row, "ttk::label", {{"-text", label}, {"-style", styled(kind, "TLabel")}})
      .grid({{"-row", 0},
             {"-column", 0},
             {"-sticky", "w"},
             {"-padx", TclObj::list({18 + lead_width, 8})}});
  return row;
}

void TaskWorkspace::_bool(const Widget& parent, const std::string& key, std::string_view label,
                          const Json& default_value) {
  const Widget row = _setting_row(parent, label);
  const Widget control = _checkbox(row, key, default_value, window._row_styles.at(row.path()));
  control.grid({{"-row", 0}, {"-column", 1}, {"-sticky", "w"}, {"-padx", TclObj::list({2, 0})}});
}

// Creates the checkbox and registers its variable and widget under `key`, but does not place it:
// _bool grids it in the row and entry_row in an inner frame. The default counts as checked by its
// JSON truth value.
Widget TaskWorkspace::_checkbox(const Widget& parent, const std::string& key,
                                const Json& default_value, std::string_view kind) {
  // Shared ownership lets the variable be handed to the window for registration, as the local
  // reference here ends when the function returns.
  auto variable =
      std::make_shared<TkVariable>(window.app, TclObj::boolean(json_truth(default_value)));
  window.register_setting(key, variable);
  Widget control =
      Widget::create(parent, "ttk::checkbutton",
                     {{"-variable", *variable}, {"-style", styled(kind, "TCheckbutton")}});
  window.register_field_widget(key, control);
  return control;
}

void TaskWorkspace::_entry(const Widget& parent, const std::string& key, std::string_view label,
                           const Json& default_value, int width) {
  entry_row(parent, key, label, default_value, width, nullptr, nullptr);
}

// The form with a checkbox before the entry. Passing addresses is sound because entry_row uses
// them only during this call.
void TaskWorkspace::_entry(const Widget& parent, const std::string& key, std::string_view label,
                           const Json& default_value, int width, const std::string& toggle_field,
                           const Json& toggle_value) {
  entry_row(parent, key, label, default_value, width, &toggle_field, &toggle_value);
}

// Both _entry forms end here. A null toggle_field gives a plain row; otherwise a frame in the
// row's column 1 holds the checkbox and the entry side by side. toggle_value is dereferenced
// whenever toggle_field is set, so the two must be given together.
void TaskWorkspace::entry_row(const Widget& parent, const std::string& key, std::string_view label,
                              const Json& default_value, int width, const std::string* toggle_field,
                              const Json* toggle_value) {
  const Widget row = _setting_row(parent, label);
  Widget controls = row;
  if (toggle_field != nullptr) {
    const std::string& kind = window._row_styles.at(row.path());
    controls = Widget::create(row, "ttk::frame", {{"-style", styled(kind, "TFrame")}});
    controls.grid({{"-row", 0}, {"-column", 1}, {"-sticky", "w"}});
    _checkbox(controls, *toggle_field, *toggle_value, kind)
        .grid({{"-row", 0}, {"-column", 0}, {"-padx", TclObj::list({2, 6})}});
  }
  auto variable = std::make_shared<TkVariable>(window.app, TclObj(json_str(default_value)));
  window.register_setting(key, variable);
  const Widget control = _numeric_entry(controls, *variable, key, width);
  // Column 1 fits both layouts: in a plain row it follows the label, in the inner frame it follows
  // the checkbox in column 0.
  control.grid({{"-row", 0}, {"-column", 1}, {"-sticky", "w"}, {"-padx", TclObj::list({2, 0})}});
  window.register_field_widget(key, control);
}

// The switch starts off and is registered by module name, together with its header, rather than
// under a setting key as _checkbox does.
void TaskWorkspace::_add_module_custom_toggle(const std::string& module, const Widget& parent) {
  const Widget header = Widget::create(
      parent, "ttk::frame", {{"-style", "Panel.TFrame"}, {"-padding", TclObj::list({12, 6})}});
  auto variable = std::make_shared<TkVariable>(window.app, TclObj::boolean(false));
  const Widget toggle = Widget::create(
      header, "ttk::checkbutton",
      {{"-text", "Custom settings"}, {"-variable", *variable}, {"-style", "TCheckbutton"}});
  toggle.pack({{"-side", "left"}});
  window.register_module_switch(module, variable, toggle, header);
  header.pack({{"-fill", "x"}, {"-pady", TclObj::list({0, 2})}});
}

// Builds one cell around a variable the caller owns a share of, and registers variable and control
// under `path`. Unlike the rows above, the striping comes from the caller as `kind`.
void TaskWorkspace::_resource_table_cell(const Widget& table, int row, int column,
                                         const std::string& path,
                                         const std::shared_ptr<TkVariable>& variable,
                                         std::string_view kind, bool boolean) {
  const Widget cell =
      Widget::create(table, "ttk::frame", {{"-style", styled(kind, "TFrame")}, {"-height", 42}});
  cell.grid({{"-row", row},
             {"-column", column},
             {"-sticky", "nsew"},
             {"-padx", TclObj::list({0, 1})},
             {"-pady", 1}});
  // The control is gridded inside the cell, so grid propagation is what would resize it; switched
  // off, the cell keeps its 42-pixel height.
  window.app.call({"grid", "propagate", cell.path(), 0});
  window._row_styles[cell.path()] = std::string(kind);
  window.app.call({"grid", "columnconfigure", cell.path(), 1, "-minsize", 6});
  // The empty column 2 takes the spare width, which keeps the control at the left edge of the
  // cell.
  window.app.call({"grid", "columnconfigure", cell.path(), 2, "-weight", 1});

  const Widget control =
      boolean ? Widget::create(cell, "ttk::checkbutton",
                               {{"-variable", *variable}, {"-style", styled(kind, "TCheckbutton")}})
              : _numeric_entry(cell, *variable, path, 6);
  control.grid({{"-row", 0}, {"-column", 0}, {"-sticky", "w"}, {"-padx", TclObj::list({12, 0})}});
  window.register_field(path, variable);
  window.register_field_widget(path, control);
}

void TaskWorkspace::_paint_checkbox(const Widget& canvas, bool checked, std::string_view background,
                                    int size) {
  canvas.configure({{"-background", background}});
  // Each call paints from scratch; without the delete, a box painted unchecked would cover an old
  // tick but leave its items piling up on the canvas.
  canvas.call("delete", {"all"});
  const CheckboxGeometry geometry = checkbox_geometry(size);
  const auto& [x1, y1, x2, y2] = geometry.box;
  canvas.call("create",
              {"rectangle", x1, y1, x2, y2, "-fill",
               checked ? CHECKBOX_CHECKED_FILL : CHECKBOX_UNCHECKED_FILL, "-outline",
               checked ? CHECKBOX_CHECKED_OUTLINE : CHECKBOX_UNCHECKED_OUTLINE, "-width", 1});
  if (!checked) return;
  // Three points as x, y pairs: the tick is one line with a bend, drawn after the box so that it
  // lies on top.
  const auto& t = geometry.tick;
  canvas.call("create",
              {"line", t[0], t[1], t[2], t[3], t[4], t[5], "-fill", CHECKBOX_TICK, "-width",
               geometry.tick_width, "-capstyle", "round", "-joinstyle", "round"});
}

}  // namespace zuv
