/*
 * Adapts PriorityOrderEditor to the TargetOrderList interface. Construction moves the setup's
 * tables and callbacks into one editor, and each later call is forwarded to it unchanged, so the
 * list's state lives in that editor alone.
 */
#include "gui/target_order_list.hpp"

#include "gui/priority_order_editor.hpp"

namespace zuv {

PriorityOrderList::PriorityOrderList(Vezer31Window& window, const Widget& parent,
                                     TargetOrderSetup setup) {
  PriorityOrderEditor::Maximums maximums(setup.maximums.begin(), setup.maximums.end());
  editor_ = std::make_unique<PriorityOrderEditor>(
      window, parent, std::move(setup.field), std::move(setup.labels), std::move(maximums),
      std::move(setup.get_target), std::move(setup.set_target), setup.order);
}

// Defined here because the header only forward-declares PriorityOrderEditor, and unique_ptr needs
// the complete type to delete it.
PriorityOrderList::~PriorityOrderList() = default;

void PriorityOrderList::load(const std::vector<std::string>& order,
                             const std::optional<std::string>& selected) {
  editor_->load(order, selected);
}

std::vector<std::string> PriorityOrderList::order() const {
  return editor_->order();
}

void PriorityOrderList::sync_editable(bool editable) {
  editor_->sync_editable(editable);
}

void PriorityOrderList::refresh_target(const std::string& key) {
  editor_->refresh_target(key);
}

std::shared_ptr<TargetOrderList> make_priority_order_list(Vezer31Window& window,
                                                          const Widget& parent,
                                                          TargetOrderSetup setup) {
  return std::make_shared<PriorityOrderList>(window, parent, std::move(setup));
}

}  // namespace zuv
