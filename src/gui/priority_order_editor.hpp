// The "Custom priority" panel: an ordered list of targets (research technologies or
// lord skills) with the target level of each row. A read-only combobox chooses a
// target, the "Target level" box and "Add / Update" set its level and append it,
// "Remove" drops the selected row, and rows are reordered by dragging them.
//
// The order belongs to the editor and is read back with the form; the levels belong
// to the owner, reached only through `get_target` and `set_target`. Marks the
// profile dirty under its field only for a new row, a removal and a drop. Tk thread
// only.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "gui/profile_editor.hpp"
#include "gui/task_workspace.hpp"
#include "gui/tk_widget.hpp"

namespace zuv {

class TreeRowDrag;
class Vezer31Window;

class PriorityOrderEditor final : public PriorityOrderView, public PriorityOrderEditorView {
 public:
  // Key -> display label, in the owner's order; labels are unique.
  using Labels = std::vector<std::pair<std::string, std::string>>;
  // Key -> highest target level.
  using Maximums = std::map<std::string, std::int64_t>;
  // The owner's target level of a key; 0 when it has none.
  using GetTarget = std::function<std::int64_t(const std::string& key)>;
  // Stores a level with the owner; refuses with a ValueError whose message is a
  // complete sentence. On success the owner calls refresh_target(key).
  using SetTarget = std::function<void(const std::string& key, std::int64_t level)>;

  // Builds the titled panel in `parent`, installs the `field_widgets` entry of
  // `field` (combobox, level box, both buttons) and loads `order`.
  PriorityOrderEditor(Vezer31Window& window, const Widget& parent, std::string field, Labels labels,
                      Maximums maximums, GetTarget get_target, SetTarget set_target,
                      const std::vector<std::string>& order);
  ~PriorityOrderEditor() override;
  PriorityOrderEditor(const PriorityOrderEditor&) = delete;
  PriorityOrderEditor& operator=(const PriorityOrderEditor&) = delete;

  // Replaces the rows by `order` (cancelling a drag first) and selects `selected`
  // when given. Never marks dirty. ValueError for a key outside `labels` or listed
  // twice; the list is then left unchanged.
  void load(const std::vector<std::string>& order,
            const std::optional<std::string>& selected = std::nullopt) override;
  // The keys of the rows in display order.
  std::vector<std::string> order() const override;
  // Rewrites the key's row from its label and level; reloads the level box when the
  // key is the one chosen in the combobox.
  void refresh_target(const std::string& key);
  // Not editable cancels a drag; sets the list's cursor and the level box's state.
  void sync_editable(bool editable) override;
  // "Add / Update" and <Return> in the level box.
  void add();
  // "Remove": drops the selected row; the key's level is kept.
  void remove();

  // Handlers, public for the tests.
  void _choose_target();
  void _select_row();
  void _reordered(const std::string& item, int destination);
  void _load_level();

  // The widgets.
  const Widget& combo() const noexcept;
  const Widget& level() const noexcept;
  const Widget& tree() const noexcept;
  const Widget& add_button() const noexcept;
  const Widget& remove_button() const noexcept;
  TreeRowDrag& drag() noexcept;
  const std::string& field() const noexcept;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace zuv
