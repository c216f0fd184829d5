// The modal dialog in which the Change Lord Name table adds or edits one entry:
// a castle picked from a read-only drop-down and the new lord nickname typed
// beside it.
//
// Tk thread only. The constructor shows the dialog and returns once it is closed
// (a nested event loop runs meanwhile, and the dialog holds the input grab).
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "gui/tk_widget.hpp"

namespace zuv {

class Dialogs;
class TkVariable;

// The label a castle target is shown under: the text after the first " / ", then
// " / ", then the text before it. Without a separator: " / " and the whole text.
std::string _castle_choice(std::string_view target);

class CastleNameDialog {
 public:
  // The window class of the dialog, by which tests find it.
  static constexpr std::string_view kClass = "ZuvCastleName";

  // Shows the dialog over `parent`: "Edit castle" with `target` given and not
  // empty (its drop-down disabled, the nickname field first), else "Add castle".
  // Returns once the dialog is closed; read `result`. Its error box goes through
  // `dialogs`. Raises TclError when Tk refuses a widget (the dialog is gone then).
  CastleNameDialog(Dialogs& dialogs, const Widget& parent, std::vector<std::string> choices,
                   std::optional<std::string> target = std::nullopt, std::string nickname = {});
  ~CastleNameDialog();
  CastleNameDialog(const CastleNameDialog&) = delete;
  CastleNameDialog& operator=(const CastleNameDialog&) = delete;

  // The three steps the dialog's frame calls: the form (returns the widget that
  // takes the first focus), the button row, and the check run by OK.
  Widget body(const Widget& master);
  void buttonbox();
  bool validate();
  // Enables OK exactly while the drop-down shows one of the listed castles.
  void _castle_selected();
  // OK: validate, then close; a refusal keeps the dialog open.
  void ok();
  // Cancel, Escape and the close button: closes, `result` kept as it is.
  void cancel();

  // (castle target, stripped nickname) once OK was accepted.
  const std::optional<std::pair<std::string, std::string>>& result() const { return result_; }

 private:
  bool edit_mode() const { return target_.has_value() && !target_->empty(); }
  std::string title() const { return edit_mode() ? "Edit castle" : "Add castle"; }
  int current_index() const;

  std::vector<std::string> choices_;
  std::optional<std::string> target_;
  std::string nickname_;
  std::unique_ptr<TkVariable> castle_var_;
  std::optional<Widget> top_;
  std::optional<Widget> castle_;
  std::optional<Widget> name_;
  std::optional<Widget> save_;
  std::optional<std::pair<std::string, std::string>> result_;
  Dialogs& dialogs_;
  Widget parent_;
  std::optional<Widget> initial_focus_;
  bool closed_ = false;
};

}  // namespace zuv
