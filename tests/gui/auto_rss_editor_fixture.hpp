// The ZudiDuzarur RSS editor inside the real Work settings window of a real main
// window, over the real settings store and accounts file in a private data folder,
// with two streams and an accounts file whose first stream has castles.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "gui/auto_rss_editor.hpp"
#include "gui/work_settings_window_fixture.hpp"
#include "settings/settings_store.hpp"

namespace zuv::testing {

class AutoRssEditorTest : public WorkSettingsWindowTest {
 protected:
  void SetUp() override {
    WorkSettingsWindowTest::SetUp();
    MainWindowHooks hooks;
    hooks._worker_label = [this](Vezer31Window&, std::int64_t index) -> std::string {
      for (const auto& [id, label] : controller->stream_labels()) {
        if (id == index) return label;
      }
      return "Stream";
    };
    const std::vector<std::int64_t> streams = open_over_streams(std::move(hooks), 2);
    first = streams[0];
    second = streams[1];
    write_accounts(R"({"version": 2, "emulators": {")" + std::to_string(first) +
                   R"(": [{"email": "a@x.com", "castles": ["A1", "A2"], "disabled_castles": ["A2"]},
              {"email": "b@x.com", "castles": ["B1"]}], ")" +
                   std::to_string(second) + R"(": []}})");
  }

  void write_accounts(const std::string& text) {
    std::filesystem::create_directories(controller->accounts_path().parent_path());
    std::ofstream(controller->accounts_path(), std::ios::binary) << text;
  }
  std::string label(std::int64_t index) { return window->_worker_label(index); }

  // Whether `widget` is whole on screen: inside the visible part of the farm table's
  // own view and of the Work settings window's, by its place on the screen.
  bool on_screen(const Widget& widget) {
    if (!widget.exists() || !widget.winfo("viewable").to_bool()) return false;
    const long long y = widget.winfo("rooty").to_int();
    const long long bottom = y + widget.winfo("height").to_int();
    for (const Widget& view : {*editor().farm_rows_frame, *window->autonomy_settings_canvas}) {
      if (widget.path().rfind(view.path() + ".", 0) != 0) continue;
      const long long top = view.winfo("rooty").to_int();
      if (y < top || bottom > top + view.winfo("height").to_int()) return false;
    }
    return true;
  }
  // The first farm row whose Delete button is whole on screen.
  std::size_t first_row_on_screen(AutoRSSSettingsEditor& e) {
    for (std::size_t row = 0; row < e.farm_delete_buttons.size(); ++row) {
      if (on_screen(e.farm_delete_buttons[row])) return row;
    }
    ADD_FAILURE() << "no farm row on screen";
    return 0;
  }

  // The rows whose widgets are built: only those near the view are.
  static std::vector<std::size_t> built_farm_rows(AutoRSSSettingsEditor& e) {
    std::vector<std::size_t> rows;
    for (std::size_t row = 0; row < e.farm_delete_buttons.size(); ++row) {
      if (e.farm_delete_buttons[row].exists()) rows.push_back(row);
    }
    return rows;
  }
  // One notch of the wheel over `over` (several at once: `notches`; up when negative).
  void wheel(const Widget& over, long long notches) {
    app().call({"event", "generate", over.path(), "<MouseWheel>", "-delta", -120 * notches});
  }
  // One notch over the window toward the screen rows [top, bottom); none when they
  // lie inside it.
  void wheel_window_toward(double top, double bottom) {
    const Widget canvas = *window->autonomy_settings_canvas;
    const double view_top = canvas.winfo("rooty").to_double();
    if (top < view_top) {
      wheel(*editor().enabled_check, -1);
    } else if (bottom > view_top + canvas.winfo("height").to_double()) {
      wheel(*editor().enabled_check, 1);
    }
  }
  // Turns the wheel as the user does until `widget` of the Work settings window is
  // whole on screen: over the window, toward it. False when it is not within
  // `seconds`.
  bool wheel_into_view(const Widget& widget, double seconds = 10) {
    return pump_until(
        [&] {
          if (on_screen(widget)) return true;
          const double y = widget.winfo("rooty").to_double();
          wheel_window_toward(y, y + widget.winfo("height").to_double());
          // Where the views put the widgets, and the rows they build there.
          app().call({"update", "idletasks"});
          return on_screen(widget);
        },
        seconds);
  }
  // Turns the wheel as the user does until farm row `row` (its X and its Delete) is
  // built and whole on screen: over the table while the row is outside the table's
  // own view, one notch a row; else over the window, toward the row. False when it
  // is not within `seconds`.
  bool wheel_to_farm_row(std::size_t row, double seconds = 10) {
    AutoRSSSettingsEditor& e = editor();
    const Widget table = *e.farm_rows_frame;
    const auto shown = [&] {
      return on_screen(e.farm_entry_widgets.at(3 * row)) && on_screen(e.farm_delete_buttons[row]);
    };
    return pump_until(
        [&] {
          if (shown()) return true;
          if (!table.winfo("viewable").to_bool()) return false;
          // Every row is as tall: the table's scroll region over its rows.
          const double height = table.cget("-scrollregion").elements().at(3).to_double() /
                                static_cast<double>(e.farm_rows.size());
          const double top =
              static_cast<double>(row) * height - table.call("canvasy", {0}).to_double();
          const double view = table.winfo("height").to_double();
          if (top < 0) {
            wheel(table, static_cast<long long>(std::floor(top / height)));
          } else if (top + height > view) {
            wheel(table, static_cast<long long>(std::ceil((top + height - view) / height)));
          } else {
            const double y = table.winfo("rooty").to_double() + top;
            wheel_window_toward(y, y + height);
          }
          app().call({"update", "idletasks"});
          return shown();
        },
        seconds);
  }

  void close_work_settings() { window->hooks._close_autonomy_settings(*window); }
  // Closes the window and answers its question about unsaved changes with No.
  void close_discarding_changes() {
    dialogs.yes_no_cancel_answers.push_back(false);
    close_work_settings();
    app().update();
  }
  static std::string state(const std::optional<Widget>& widget) {
    return widget->cget("-state").str();
  }
  Json stored(std::int64_t index, const char* field) {
    return controller->settings->effective_settings(Json(index)).get(field);
  }
  void store_farms(std::int64_t index, const Json& farms) {
    controller->settings->update_overrides(
        Json(index), Json{{"auto_rss_farms", farms}, {"auto_rss_castle", "b@x.com / B1"}});
  }
  // Types into a farm field as the user would (the variable's write).
  static void type_farm(AutoRSSSettingsEditor& e, std::size_t row, const std::string& key,
                        const std::string& text) {
    auto& r = e.farm_rows.at(row);
    ASSERT_TRUE(r.x) << "row " << row << " was never drawn";
    (key == "x" ? *r.x : key == "y" ? *r.y : *r.attacks).set(text);
  }
  static std::vector<std::string> values(const std::optional<Widget>& combo) {
    std::vector<std::string> texts;
    for (const TclObj& value : combo->cget("-values").elements())
      texts.push_back(value.str());
    return texts;
  }

  std::int64_t first = 0;
  std::int64_t second = 0;
};

}  // namespace zuv::testing
