// The real Work settings window (with the ZudiDuzarur RSS editor in it) and Create
// Castles, installed in a real main window over a controller of new streams in the
// private data folder.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "gui/auto_rss_editor.hpp"
#include "gui/castle_creation_window.hpp"
#include "gui/main_window_fixture.hpp"
#include "gui/work_settings_window.hpp"

namespace zuv::testing {

class WorkSettingsWindowTest : public MainWindowTest {
 protected:
  // Opens the main window with `hooks` and the two windows installed, over a
  // controller of `streams` new streams, and lists them; answers their indices.
  std::vector<std::int64_t> open_over_streams(MainWindowHooks hooks, int streams) {
    install_work_settings_window(hooks);
    install_castle_creation_windows(hooks);
    controller = sandbox.stream_controller();
    std::vector<std::int64_t> indices;
    for (int i = 0; i < streams; ++i)
      indices.push_back(controller->add_stream());
    open(std::move(hooks));
    list_streams();
    return indices;
  }

  // What the stream list's render gives the main window.
  void list_streams() {
    ChoiceList choices{{Vezer31Window::kGlobalProfile, std::nullopt}};
    for (const auto& [id, label] : controller->stream_labels())
      choices.emplace_back(label, id);
    window->set_profile_choices(std::move(choices));
  }

  // Opens the Work settings window on the RSS settings of `stream` (none: global).
  AutoRSSSettingsEditor& open_editor(std::optional<std::int64_t> stream) {
    window->set_auto_rss_profile_index(stream);
    window->_open_autonomy_settings();
    app().update();
    return editor();
  }
  AutoRSSSettingsEditor& editor() {
    return dynamic_cast<AutoRSSSettingsEditor&>(*window->autonomy_auto_rss_editor);
  }

  // The first widget below `top` of this class and text.
  std::optional<Widget> find(const Widget& top, const std::string& kind, const std::string& text) {
    for (const TclObj& child : app().call({"winfo", "children", top.path()}).elements()) {
      const Widget widget(app(), child.str());
      if (widget.winfo("class").str() == kind && widget.cget("-text").str() == text) return widget;
      if (std::optional<Widget> found = find(widget, kind, text)) return found;
    }
    return std::nullopt;
  }
};

// The same over one stream, opened before each test.
class OneStreamWorkSettingsTest : public WorkSettingsWindowTest {
 protected:
  void SetUp() override {
    WorkSettingsWindowTest::SetUp();
    stream = open_over_streams({}, 1).at(0);
  }
  std::int64_t stream = 0;
};

}  // namespace zuv::testing
