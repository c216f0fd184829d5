// Mouse reordering of the top-level rows of a ttk Treeview.
//
// A press arms a row; from 5 pixels of movement on, the row leaves the list, a
// placeholder row marks where it would land and a borderless ghost window with the
// row's label follows the pointer. The release puts the row at the placeholder and
// tells the owner. Owners call cancel() before they delete or insert rows and
// whenever editing becomes disallowed; a drag whose row, placeholder or tree was
// deleted anyway ends as a cancel at the next event, without an error. Tk thread
// only.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "gui/tk_app.hpp"
#include "gui/tk_widget.hpp"

namespace zuv {

class TreeRowDrag {
 public:
  using Editable = std::function<bool()>;
  // The dropped row and its new index among the root's children.
  using OnDrop = std::function<void(const std::string& item, int destination)>;
  using Label = std::function<std::string(const std::string& item)>;
  using OnMove = std::function<void()>;

  // The row id of the placeholder row.
  static constexpr std::string_view placeholder = "__drop_placeholder__";

  // Configures the tag "drop-placeholder" on the tree and binds press, motion and
  // release on the tree itself, replacing earlier bindings of those sequences there.
  // Without `label` the ghost shows the row's text. The bindings stop acting once
  // this object is gone.
  TreeRowDrag(Widget tree, Editable editable, OnDrop on_drop, Label label = {},
              OnMove on_move = {});
  ~TreeRowDrag();
  TreeRowDrag(const TreeRowDrag&) = delete;
  TreeRowDrag& operator=(const TreeRowDrag&) = delete;

  // Flow::stop is Tk's "break"; Flow::proceed lets the tree's own handling run
  // (a press on no row or on the placeholder).
  Flow press(const TkEvent& event);
  // Always Flow::stop. Reads only the screen position, so widgets lying over the
  // tree may forward their motion here.
  Flow motion(const TkEvent& event);
  // Always Flow::stop.
  Flow release(const TkEvent& event);
  // Ends a drag without a drop (row back where it came from, on_move told) and
  // forgets a pressed row.
  void cancel();

  // The pressed or dragged row.
  const std::optional<std::string>& item() const noexcept;
  // True while a drag is under way (the ghost is shown).
  bool dragging() const noexcept;
  // The dragged row's index among the root's children when the drag began.
  int origin() const noexcept;
  // The ghost window while dragging.
  std::optional<Widget> ghost() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace zuv
