// The main window's workspace with the research and Lord Skills editors installed,
// their order lists replaced by a stand-in that records what the editors tell it.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "gui/profile_editor.hpp"
#include "gui/target_order_list.hpp"
#include "gui/tree_editors.hpp"
#include "workspace_fixture.hpp"

namespace zuv::testing {

class RecordingOrderList final : public TargetOrderList {
 public:
  explicit RecordingOrderList(TargetOrderSetup given)
      : setup(std::move(given)), rows(setup.order) {}
  void load(const std::vector<std::string>& order, const std::optional<std::string>&) override {
    rows = order;
    ++loads;
  }
  std::vector<std::string> order() const override { return rows; }
  void sync_editable(bool value) override { editable = value; }
  void refresh_target(const std::string& key) override { refreshed.push_back(key); }

  TargetOrderSetup setup;
  std::vector<std::string> rows;
  std::vector<std::string> refreshed;
  int loads = 0;
  bool editable = true;
};

class TreeEditorTest : public WorkspaceTest {
 protected:
  void open() {
    install_hooks = [this](MainWindowHooks& hooks, TaskWorkspaceNeighbours& neighbours) {
      install_tree_editors(hooks, neighbours,
                           [this](Vezer31Window&, const Widget&, TargetOrderSetup setup) {
                             auto list = std::make_shared<RecordingOrderList>(std::move(setup));
                             lists[list->setup.field] = list;
                             return list;
                           });
    };
    build();
  }
  ProfileEditor& editor() { return ProfileEditor::of(*window); }
  RecordingOrderList& list(const std::string& field) { return *lists.at(field); }
  // Types `text` into an entry or spin box as a user would: the edit is validated.
  void retype(const Widget& box, const std::string& text) {
    box.call("delete", {0, "end"});
    box.call("insert", {0, text});
  }

  std::map<std::string, std::shared_ptr<RecordingOrderList>> lists;
};

}  // namespace zuv::testing
