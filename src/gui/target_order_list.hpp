// The custom priority list under a tree editor (research order, lord-skill order),
// as the tree editors use it: built from the target tables and callbacks below,
// loaded and read by the profile editor, enabled by the field-state sync, and told
// when one target's level changed.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "gui/profile_editor.hpp"
#include "gui/task_workspace.hpp"

namespace zuv {

class TargetOrderList : public PriorityOrderView, public PriorityOrderEditorView {
 public:
  // Rewrites the row of `key` (when listed) from its current level.
  virtual void refresh_target(const std::string& key) = 0;
};

// What a tree editor gives its order list.
struct TargetOrderSetup {
  std::string field;                                           // "research_order" ...
  std::vector<std::pair<std::string, std::string>> labels;     // key -> shown label
  std::vector<std::pair<std::string, std::int64_t>> maximums;  // key -> highest level
  std::function<std::int64_t(const std::string& key)> get_target;
  // Sets a level through the tree editor's one path; raises its ValueError.
  std::function<void(const std::string& key, std::int64_t level)> set_target;
  std::vector<std::string> order;
};

// Builds an order list with its own panel at the end of `parent`.
using TargetOrderFactory = std::function<std::shared_ptr<TargetOrderList>(
    Vezer31Window& window, const Widget& parent, TargetOrderSetup setup)>;

class PriorityOrderEditor;

// The "Custom priority" editor as a TargetOrderList.
class PriorityOrderList final : public TargetOrderList {
 public:
  PriorityOrderList(Vezer31Window& window, const Widget& parent, TargetOrderSetup setup);
  ~PriorityOrderList() override;

  void load(const std::vector<std::string>& order,
            const std::optional<std::string>& selected) override;
  std::vector<std::string> order() const override;
  void sync_editable(bool editable) override;
  void refresh_target(const std::string& key) override;
  PriorityOrderEditor& editor() noexcept { return *editor_; }

 private:
  std::unique_ptr<PriorityOrderEditor> editor_;
};

// Makes PriorityOrderList objects: the factory of the desktop program.
std::shared_ptr<TargetOrderList> make_priority_order_list(Vezer31Window& window,
                                                          const Widget& parent,
                                                          TargetOrderSetup setup);

}  // namespace zuv
