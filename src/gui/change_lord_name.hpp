// The Change Lord Name table of the Global settings profile: one row per castle
// whose lord is to be renamed (castle target -> new lord nickname), with Add,
// Edit and Remove through the castle name dialog, and the module's JSON
// exchange buttons in the panel's header.
//
// One per main window, made by the task workspace inside the Change Lord Name
// panel. Every user change marks "change_lord_name_entries" dirty; `load` (the
// profile editor's fill) marks nothing. Tk thread only.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/json.hpp"
#include "gui/profile_editor.hpp"
#include "gui/task_workspace.hpp"

namespace zuv {

class ChangeLordNameEditor final : public ChangeLordNameView, public ChangeLordNameEditorView {
 public:
  static constexpr const char* field = "change_lord_name_entries";
  // The seam's name of the castle name dialog; its question is the edited target
  // (empty when adding), the initial nickname, then the choices.
  static constexpr std::string_view kDialogKind = "castle_name";

  // Builds the table, its buttons and the header's JSON buttons in `panel`, and
  // loads `entries`. Raises TclError.
  ChangeLordNameEditor(Vezer31Window& window, const Widget& panel, const Json& entries);

  // Replaces the rows by `entries` (a copy is kept), selecting `selected` when
  // given; marks nothing dirty.
  void load(const Json& entries, const std::optional<std::string>& selected);
  void load(const Json& entries) override { load(entries, std::nullopt); }
  Json entries() const override { return entries_; }
  // The JSON buttons and Add follow the field's state; Edit and Remove also need a
  // selected row.
  void sync_controls() override;
  // `load`, then marks the field dirty.
  void _update(const Json& entries, const std::optional<std::string>& selected);

  // The buttons' commands. Add and Edit wait for the dialog; afterwards they
  // apply its answer to the entries as they are then, by name identity.
  void add();
  void edit();
  void remove();

  Vezer31Window& window;
  std::pair<Widget, Widget> json_buttons;
  Widget tree;
  std::vector<Widget> buttons;

 private:
  bool editable();
  std::optional<std::string> selected_target() const;
  // The dialog's answer (target, nickname), no value when cancelled.
  std::optional<std::pair<std::string, std::string>> ask(const std::vector<std::string>& choices,
                                                         const std::optional<std::string>& target,
                                                         const std::string& nickname);
  // Gives `target`'s entry (the one of the same name identity, in its place, else
  // a new last one) the nickname; returns the key it stands under.
  std::string put(Json& entries, const std::string& target, const std::string& nickname) const;

  Json entries_ = Json::object();
};

}  // namespace zuv
