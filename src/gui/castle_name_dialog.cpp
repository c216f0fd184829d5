/*
 * Runs a modal dialog from start to finish inside its constructor: the window is built withdrawn,
 * placed, shown and grabbed, then a nested event loop runs until closed_ is set or the window is
 * gone. body must run before buttonbox, because the button row reads the drop-down to set the
 * first state of OK. OK passes through validate, which stores the result, and then closes by way
 * of cancel. The constructor destroys the window after the loop has ended.
 */
#include "gui/castle_name_dialog.hpp"

#include <algorithm>

#include "core/errors.hpp"
#include "core/json.hpp"
#include "gui/dialogs.hpp"
#include "gui/gui_panels.hpp"
#include "gui/gui_theme.hpp"
#include "gui/modal_focus.hpp"
#include "gui/tk_variable.hpp"
#include "settings/field_rules.hpp"

namespace zuv {

namespace {

constexpr std::string_view kChoiceSeparator = " / ";

}  // namespace

// The first separator decides the split: "a@x / N / S" becomes "N / S / a@x". A target without
// one, such as "a@x", gives " / a@x", a label with an empty castle part.
std::string _castle_choice(std::string_view target) {
  const std::size_t at = target.find(kChoiceSeparator);
  if (at == std::string_view::npos) return std::string(kChoiceSeparator) + std::string(target);
  return std::string(target.substr(at + kChoiceSeparator.size())) + std::string(kChoiceSeparator) +
         std::string(target.substr(0, at));
}

CastleNameDialog::CastleNameDialog(Dialogs& dialogs, const Widget& parent,
                                   std::vector<std::string> castle_choices,
                                   std::optional<std::string> edited, std::string initial)
    : choices_(std::move(castle_choices)),
      target_(std::move(edited)),
      nickname_(std::move(initial)),
      dialogs_(dialogs),
      parent_(parent) {
  TkApp& app = parent.app();
  top_ = Widget::create(parent, "toplevel", {{"-class", kClass}});
  const Widget window = *top_;
  try {
    app.call({"wm", "withdraw", window.path()});
    const Widget parent_top(app, parent.winfo("toplevel").str());
    // Tk hides a transient window together with its master, so under a parent that is not viewable
    // the dialog would stay hidden and the wait for visibility below would not end.
    if (parent.winfo("viewable").to_bool())
      app.call({"wm", "transient", window.path(), parent_top.path()});
    app.call({"wm", "title", window.path(), title()});

    const Widget frame = Widget::create(window, "frame");
    initial_focus_ = body(frame);
    frame.pack({{"-padx", 5}, {"-pady", 5}});
    buttonbox();
    app.call({"wm", "protocol", window.path(), "WM_DELETE_WINDOW",
              window.command([this](const CommandArgs&) { cancel(); })});

    // Centred over the parent while it is on screen, else on the screen; never
    // partly off it.
    app.call({"update", "idletasks"});
    const long long width = window.winfo("reqwidth").to_int();
    const long long height = window.winfo("reqheight").to_int();
    const long long screen_width = window.winfo("screenwidth").to_int();
    const long long screen_height = window.winfo("screenheight").to_int();
    long long x = (screen_width - width) / 2;
    long long y = (screen_height - height) / 2;
    if (parent.winfo("ismapped").to_bool()) {
      x = parent.winfo("rootx").to_int() + (parent.winfo("width").to_int() - width) / 2;
      y = parent.winfo("rooty").to_int() + (parent.winfo("height").to_int() - height) / 2;
    }
    // The inner max keeps the upper bound at 0 or more, as std::clamp requires: a dialog 900 wide
    // on a screen of 800 gets the range 0 to 0 and starts at the left edge.
    x = std::clamp(x, 0LL, std::max(0LL, screen_width - width));
    y = std::clamp(y, 0LL, std::max(0LL, screen_height - height));
    app.call({"wm", "geometry", window.path(), "+" + std::to_string(x) + "+" + std::to_string(y)});
    app.call({"wm", "deiconify", window.path()});

    initial_focus_->focus();
    app.call({"tkwait", "visibility", window.path()});
    // Tk refuses a grab on a window that is not viewable, hence the wait before it. That wait
    // handles events, so the dialog may already be closed or destroyed here.
    if (window.exists() && !closed_) app.call({"grab", "set", window.path()});
    const ModalFocus keep(app);
    // The second condition ends the wait when the window is destroyed without cancel, for example
    // together with its parent.
    app.run_until([this, window] { return closed_ || !window.exists(); });
  } catch (...) {
    if (window.exists()) window.destroy();
    throw;
  }
  if (window.exists()) {
    app.call({"grab", "release", window.path()});
    window.destroy();
  }
}

CastleNameDialog::~CastleNameDialog() = default;

Widget CastleNameDialog::body(const Widget& master) {
  TkApp& app = master.app();
  top_->configure({{"-background", gui_theme::PANEL_BG}});
  master.configure({{"-background", gui_theme::PANEL_BG}});
  const Widget form = Widget::create(
      master, "ttk::frame", {{"-style", "Panel.TFrame"}, {"-padding", TclObj::list({8, 4, 8, 4})}});
  form.pack({{"-fill", "x"}});

  // Each label contains " / ", so the prompt text matches none of them and the drop-down has no
  // current index until a castle is picked.
  castle_var_ = std::make_unique<TkVariable>(
      app, TclObj(edit_mode() ? _castle_choice(*target_) : std::string("Select a castle")));
  std::vector<std::string> labels;
  labels.reserve(choices_.size());
  // The labels keep the order of choices_, which lets validate use the drop-down's index to find
  // the unswapped target.
  for (const std::string& choice : choices_)
    labels.push_back(_castle_choice(choice));
  castle_ = castle_dropdown(form, "Castle", *castle_var_, labels, 50);
  castle_->bind(
      "<<ComboboxSelected>>", [this](const TkEvent&) { _castle_selected(); }, true);
  if (edit_mode()) castle_->configure({{"-state", "disabled"}});

  const Widget row = Widget::create(form, "ttk::frame", {{"-style", "Panel.TFrame"}});
  row.pack({{"-fill", "x"}, {"-pady", 3}});
  Widget::create(row, "ttk::label", {{"-text", "New nickname"}, {"-style", "Panel.TLabel"}})
      .pack({{"-side", "left"}});
  name_ = Widget::create(row, "ttk::entry");
  name_->pack(
      {{"-side", "right"}, {"-fill", "x"}, {"-expand", 1}, {"-padx", TclObj::list({16, 0})}});
  name_->call("insert", {0, nickname_});
  return edit_mode() ? *name_ : *castle_;
}

void CastleNameDialog::buttonbox() {
  const Widget row = Widget::create(
      *top_, "ttk::frame", {{"-style", "Panel.TFrame"}, {"-padding", TclObj::list({8, 0, 8, 8})}});
  row.pack({{"-fill", "x"}});
  Widget::create(row, "ttk::button", {{"-text", "Cancel"}, {"-command", [this] { cancel(); }}})
      .pack({{"-side", "right"}});
  save_ = Widget::create(row, "ttk::button", {{"-text", "OK"}, {"-command", [this] { ok(); }}});
  save_->pack({{"-side", "right"}, {"-padx", TclObj::list({0, 6})}});
  _castle_selected();
  // Return reaches ok() even while the OK button is disabled; the index check in validate refuses
  // it then.
  top_->bind(
      "<Return>", [this](const TkEvent&) { ok(); }, true);
  top_->bind(
      "<Escape>", [this](const TkEvent&) { cancel(); }, true);
}

int CastleNameDialog::current_index() const {
  return static_cast<int>(castle_->call("current").to_int());
}

void CastleNameDialog::_castle_selected() {
  save_->configure({{"-state", current_index() >= 0 ? "normal" : "disabled"}});
}

bool CastleNameDialog::validate() {
  const int index = current_index();
  if (index < 0 || static_cast<std::size_t>(index) >= choices_.size()) return false;
  try {
    std::string stripped = validate_lord_name(Json(name_->call("get").str()));
    // The target comes from choices_, not from the label on screen. A refused nickname throws on
    // the line before, so result_ stays as it was.
    result_.emplace(choices_[static_cast<std::size_t>(index)], std::move(stripped));
    return true;
  } catch (const ValueError& error) {
    dialogs_.show_message(*top_, MessageIcon::error, title(), error.what());
    return false;
  }
}

void CastleNameDialog::ok() {
  if (closed_) return;
  if (!validate()) {
    // The window may have been destroyed while the error box was open, so it is checked before it
    // takes the focus again.
    if (top_->exists()) initial_focus_->focus();
    return;
  }
  top_->app().call({"wm", "withdraw", top_->path()});
  cancel();
}

void CastleNameDialog::cancel() {
  if (closed_) return;
  closed_ = true;
  // The window itself goes once the wait has ended: its own commands run now. Its
  // grab goes first, so that the focus given back stays with the parent.
  if (top_->exists()) top_->app().call({"grab", "release", top_->path()});
  if (parent_.exists()) parent_.focus();
}

}  // namespace zuv
