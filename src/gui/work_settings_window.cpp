/*
 * Puts a scrolling Tk window on screen for the full-pass switch, the interval per profile and the
 * Auto RSS editor, and writes each change straight to the settings store. Opening fills references
 * to the main window's attributes and closing empties them, so an empty attribute tells other code
 * that nothing is shown. Interval and switch changes pass through store_update, which wakes the
 * workers, and guarded turns the store's errors into message boxes. After an interval change the
 * value is read back from the store, so the entry shows what is stored and not what was typed.
 */
#include "gui/work_settings_window.hpp"

#include <charconv>
#include <cstdlib>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/exceptions.hpp"
#include "core/json.hpp"
#include "gui/dialogs.hpp"
#include "gui/focus_view.hpp"
#include "gui/gui_theme.hpp"
#include "gui/numeric_entry.hpp"
#include "gui/save_failure.hpp"
#include "gui/tk_variable.hpp"
#include "settings/settings_store.hpp"
#include "workers/controller.hpp"

namespace zuv {

namespace {

constexpr const char* kIntervalField = "autonomous_interval_minutes";
constexpr const char* kAutonomyField = "autonomous_enabled";

// The stored interval as the entry shows it.
std::string interval_text(const Json& value) {
  // A value that is no whole number gives an empty entry, while 30 gives "30". The test keeps JSON
  // words such as null, or a quoted string, out of the entry.
  return value.is_number_integer() ? value.dump() : std::string();
}

}  // namespace

void refresh_autonomy_interval(const SettingsStore& store, const WorkSettingsAttributes& window) {
  // build_controls makes this variable and forget_attributes drops it, so its absence stands for a
  // closed window.
  if (!window.autonomy_interval_var) return;
  std::string scope;
  bool custom = false;
  Json value;
  if (!window.autonomy_profile_index) {
    value = store.global_settings().autonomous_interval_minutes();
  } else {
    const Json index = *window.autonomy_profile_index;
    value = store.effective_settings(index).autonomous_interval_minutes();
    custom = store.overridden_fields(index).contains(kIntervalField);
    scope = custom ? "Custom interval" : "Global interval";
  }
  // The store is read completely before the first widget changes. If it raises above, the old
  // value, scope text and button state stay together instead of showing a mixture of two profiles.
  window.autonomy_interval_var->set(interval_text(value));
  if (window.autonomy_interval_scope_var) window.autonomy_interval_scope_var->set(scope);
  if (window.autonomy_reset_interval_button) {
    window.autonomy_reset_interval_button->configure({{"-state", custom ? "normal" : "disabled"}});
  }
}

std::string autonomy_wheel_tag(const Widget& canvas) {
  // A child window of the canvas that is never shown: Tk drops its bindings, and
  // our layer the handler, with the canvas. One tag for every widget keeps a long
  // farm table cheap to destroy, as Tk walks all bindings of window names at each
  // destroy.
  TkApp& app = canvas.app();
  std::string tag = canvas.path() + ".wheel";
  // The frame's existence is the record that the handler is bound. Later calls for the same canvas
  // skip the block and return the same name, so the wheel never scrolls twice for one tag.
  if (!app.call({"winfo", "exists", tag}).to_bool()) {
    app.call({"frame", tag});
    app.bind_wheel(tag, tag, bind_handler([canvas](const TkEvent& event) {
                     // Cut toward zero, as a small delta of a fine wheel scrolls nothing.
                     const int units = -event.delta / 120;
                     // A delta of 240 gives -2 and scrolls up two units, -120 gives 1 and scrolls
                     // down one, and 60 gives 0. The event ends here even when nothing scrolls.
                     if (units != 0) canvas.call("yview", {"scroll", units, "units"});
                     return Flow::stop;
                   }),
                   false);
  }
  return tag;
}

void add_autonomy_wheel_tag(const Widget& widget, const TclObj& tag) {
  TkApp& app = widget.app();
  const TclObj path(widget.path());
  const std::vector<TclObj> tags = app.call({"bindtags", path}).elements();
  const std::string tag_text = tag.str();
  // The list's size serves as "not found", since no real position can equal it. Only the first
  // match replaces it.
  std::size_t own = tags.size();
  for (std::size_t i = 0; i < tags.size(); ++i) {
    const std::string text = tags[i].str();
    // A widget that already carries the tag is left as it is, so adding it again neither repeats
    // the tag nor changes the order.
    if (text == tag_text) return;
    if (own == tags.size() && text == widget.path()) own = i;
  }
  // Right after the widget's own tag: its own wheel bindings run first, as with a
  // binding added to them, and the tag's stop ends the event.
  std::vector<TclObj> words;
  words.reserve(tags.size() + 1);
  // With the tags (widget, class, toplevel, all) the widget's own is at 0, so the new one goes to
  // 1, ahead of the class bindings that its stop must hold back. Without an own tag it goes to the
  // front.
  const std::size_t at = own == tags.size() ? 0 : own + 1;
  for (std::size_t i = 0; i < tags.size(); ++i) {
    if (i == at) words.push_back(tag);
    words.push_back(tags[i]);
  }
  // The loop only inserts before an existing tag. This line covers the position after the last
  // one, and also an empty list, where both numbers are 0.
  if (at == tags.size()) words.push_back(tag);
  app.call({"bindtags", path, TclObj::list(words)});
}

namespace {

void add_autonomy_wheel_tags(const Widget& widget, const TclObj& tag,
                             const std::optional<Widget>& excluded) {
  // Returning before the children are visited leaves out the excluded widget's whole subtree.
  // Widgets are compared by path, because two Widget objects can name the same Tk window.
  if (excluded && widget.path() == excluded->path()) return;
  add_autonomy_wheel_tag(widget, tag);
  for (const TclObj& child : widget.winfo("children").elements())
    add_autonomy_wheel_tags(Widget(widget.app(), child.str()), tag, excluded);
}

// Walks the tree below the widget but does not tag the widget itself, unlike the wheel version
// above, which starts with the widget it is given.
void add_focus_view_tags(const Widget& widget, const std::string& tag) {
  for (const TclObj& child : widget.winfo("children").elements()) {
    const Widget descendant(widget.app(), child.str());
    add_focus_view_tag(descendant, tag);
    add_focus_view_tags(descendant, tag);
  }
}

}  // namespace

// The tag is made once and handed down the recursion. Only descendants that exist at the time of
// the call receive it, so a widget made later needs add_autonomy_wheel_tag itself.
void _bind_autonomy_mousewheel(const Widget& widget, const Widget& canvas,
                               const std::optional<Widget>& excluded) {
  add_autonomy_wheel_tags(widget, TclObj(autonomy_wheel_tag(canvas)), excluded);
}

// The attributes are a struct of references, so copying it into window_ copies no widget or
// variable. Assignments through window_ change the main window's own members, which is why the
// destructor must not touch them.
WorkSettingsWindow::WorkSettingsWindow(WorkSettingsContext context,
                                       WorkSettingsAttributes attributes)
    : context_(std::move(context)), window_(attributes) {}

WorkSettingsWindow::~WorkSettingsWindow() {
  // The member is emptied before the window is destroyed, so that handlers which test
  // open_window_, such as the entry's save on losing focus, do nothing if the destruction sets
  // them off.
  const std::optional<Widget> top = std::exchange(open_window_, std::nullopt);
  if (!top) return;
  try {
    top->destroy();
  } catch (const TclError&) {  // NOLINT(bugprone-empty-catch): already gone
  }
}

void WorkSettingsWindow::_open_autonomy_settings() {
  TkApp& app = context_.app;
  // The reference alone does not prove that the window is there, so Tk is asked as well. A
  // minimized window is restored first, then raised and given the focus, and its chosen profile
  // stays.
  if (open_window_ && open_window_->exists()) {
    const std::string& path = open_window_->path();
    app.call({"wm", "deiconify", path});
    app.call({"raise", path});
    open_window_->focus();
    return;
  }
  // A window destroyed behind our back leaves references to forget.
  forget_attributes();
  // This has to follow forget_attributes, which clears the index, and precede build_window, which
  // uses it for the profile label. It is a copy: choosing another profile here does not change the
  // one in the main window.
  window_.autonomy_profile_index = context_.profile_index;
  try {
    build_window();
    _refresh_autonomy_interval();
  } catch (...) {
    // forget_attributes clears open_window_, so the handle is copied first. The half-built window
    // is then destroyed, and the caller gets the error that stopped the opening.
    const std::optional<Widget> top = open_window_;
    forget_attributes();
    if (top) {
      try {
        top->destroy();
      } catch (const TclError&) {  // NOLINT(bugprone-empty-catch): the first error matters
      }
    }
    throw;
  }
}

void WorkSettingsWindow::build_window() {
  TkApp& app = context_.app;
  const Widget top =
      Widget::create(app.root(), "toplevel", {{"-background", TclObj(gui_theme::APP_BG)}});
  window_.autonomy_window = top;
  // Recorded before any other widget is made, so that a failure further down still lets
  // _open_autonomy_settings find the window and remove it.
  open_window_ = top;
  app.call({"wm", "title", top.path(), kWorkSettingsTitle});
  app.call({"wm", "geometry", top.path(), "560x520"});
  app.call({"wm", "minsize", top.path(), 420, 260});
  // Replaces Tk's default of destroying the window at once. The title bar's close thus takes the
  // same way as the Close button, and the editor can refuse either.
  app.call({"wm", "protocol", top.path(), "WM_DELETE_WINDOW",
            top.command([this](const CommandArgs&) { _close_autonomy_settings(); })});

  const Widget bottom = Widget::create(top, "ttk::frame", {{"-style", "Panel.TFrame"}});
  // Packed before the body because Tk's packer serves earlier widgets first. When the window gets
  // small the scrolling part shrinks and the Close button stays visible.
  bottom.pack({{"-side", "bottom"}, {"-fill", "x"}});
  const Widget close_button =
      Widget::create(bottom, "ttk::button",
                     {{"-text", "Close"}, {"-command", [this] { _close_autonomy_settings(); }}});
  close_button.pack({{"-side", "right"}, {"-padx", 12}, {"-pady", 10}});

  const Widget body = Widget::create(top, "ttk::frame", {{"-style", "Panel.TFrame"}});
  body.pack({{"-side", "top"}, {"-fill", "both"}, {"-expand", true}});
  const Widget canvas = Widget::create(body, "canvas",
                                       {{"-background", TclObj(gui_theme::PANEL_BG)},
                                        {"-highlightthickness", 0},
                                        {"-borderwidth", 0}});
  const Widget scrollbar = Widget::create(body, "ttk::scrollbar", {{"-orient", "vertical"}});
  // The scrollbar and the canvas drive each other: this command passes the words Tk appends, such
  // as "moveto 0.5", to the canvas's yview, and the canvas's own callback moves the slider in
  // return.
  scrollbar.configure({{"-command", scrollbar.command([&app, canvas](const CommandArgs& args) {
                          call_with(app, {canvas.path(), "yview"}, args);
                        })}});
  canvas.configure(
      {{"-yscrollcommand", canvas.command([this, &app, scrollbar](const CommandArgs& args) {
          call_with(app, {scrollbar.path(), "set"}, args);
          // Looked up at each call, not captured, because the callback is installed before the
          // editor is made and closing the window drops the editor again. Until there is an editor
          // only the scrollbar is updated.
          const std::shared_ptr<AutoRSSEditorView>& editor = window_.autonomy_auto_rss_editor;
          if (!editor) return;
          if (const std::optional<Widget> frame = editor->widget(); frame && frame->exists())
            app.call({"event", "generate", frame->path(), kAutonomyViewChanged});
        })}});
  scrollbar.pack({{"-side", "right"}, {"-fill", "y"}});
  canvas.pack({{"-side", "left"}, {"-fill", "both"}, {"-expand", true}});
  window_.autonomy_settings_canvas = canvas;

  const Widget content =
      Widget::create(canvas, "ttk::frame", {{"-style", "Panel.TFrame"}, {"-padding", 16}});
  // The result is the number of the canvas item that holds the content frame. The resize handler
  // below needs it to set the item's width.
  const TclObj item =
      canvas.call("create", {"window", 0, 0, "-anchor", "nw", "-window", content.path()});
  // The content is as wide as the canvas and scrolls over its own height.
  content.bind("<Configure>", [canvas](const TkEvent&) {
    // Runs at each size change of the content, so rows added or removed later adjust how far the
    // canvas can scroll.
    canvas.configure({{"-scrollregion", canvas.call("bbox", {"all"})}});
  });
  // Only the width is passed on. A canvas 540 pixels wide makes the content 540 wide, while the
  // height stays what the controls ask for, which leaves something to scroll.
  canvas.bind("<Configure>", [canvas, item](const TkEvent& event) {
    canvas.call("itemconfigure", {item, "-width", event.width});
  });

  build_controls(content);

  if (context_.auto_rss_editor_factory) {
    std::shared_ptr<AutoRSSEditorView> editor = context_.auto_rss_editor_factory(content);
    if (editor) {
      window_.autonomy_auto_rss_editor = std::move(editor);
      if (const std::optional<Widget> frame = window_.autonomy_auto_rss_editor->widget())
        frame->pack({{"-fill", "x"}, {"-pady", TclObj::list({16, 0})}});
    }
  }
  // Comes after the controls and the editor, since both this call and the next one tag only
  // widgets that already exist.
  _bind_autonomy_mousewheel(content, canvas);
  // Tab and keys keep the focused control on screen.
  add_focus_view_tags(content, focus_view_tag(top));
}

void WorkSettingsWindow::build_controls(const Widget& content) {
  TkApp& app = context_.app;

  const Widget profile_row = Widget::create(content, "ttk::frame", {{"-style", "Panel.TFrame"}});
  profile_row.pack({{"-fill", "x"}});
  Widget::create(profile_row, "ttk::label", {{"-text", "Profile"}, {"-style", "Panel.TLabel"}})
      .pack({{"-side", "left"}, {"-padx", TclObj::list({0, 8})}});
  // Each variable is made before the widget that is linked to it, and is kept in a member so that
  // it lives as long as that widget uses it.
  window_.autonomy_profile_var =
      std::make_unique<TkVariable>(app, context_.profile_label(window_.autonomy_profile_index));
  std::vector<TclObj> labels;
  for (const auto& [label, index] : context_.profile_choices)
    labels.emplace_back(label);
  const Widget combo = Widget::create(profile_row, "ttk::combobox",
                                      {{"-textvariable", *window_.autonomy_profile_var},
                                       {"-values", TclObj::list(labels)},
                                       {"-state", "readonly"},
                                       {"-width", 34},
                                       {"-style", "Profile.TCombobox"}});
  combo.pack({{"-side", "left"}});
  combo.bind("<<ComboboxSelected>>", [this](const TkEvent&) { profile_selected(); });
  window_.autonomy_profile_combo = combo;

  // The switch is read from the global settings whichever profile the window shows, so
  // profile_selected has no need to update it.
  autonomy_enabled_var = std::make_unique<TkVariable>(
      app, TclObj(context_.controller.settings->global_settings().autonomous_enabled()));
  const Widget check = Widget::create(content, "ttk::checkbutton",
                                      {{"-text", "Automatically repeat full passes"},
                                       {"-variable", *autonomy_enabled_var},
                                       {"-command", [this] { autonomy_toggled(); }}});
  check.pack({{"-anchor", "w"}, {"-pady", TclObj::list({14, 0})}});
  autonomy_enabled_check = check;

  const Widget interval_row = Widget::create(content, "ttk::frame", {{"-style", "Panel.TFrame"}});
  interval_row.pack({{"-fill", "x"}, {"-pady", TclObj::list({10, 0})}});
  Widget::create(interval_row, "ttk::label",
                 {{"-text", "Full pass every (minutes)"}, {"-style", "Panel.TLabel"}})
      .pack({{"-side", "left"}, {"-padx", TclObj::list({0, 8})}});
  // Starts without a value. _open_autonomy_settings fills it, the scope text and the button state
  // with one refresh after the whole window is built.
  window_.autonomy_interval_var = std::make_unique<TkVariable>(app);
  const Widget entry =
      _numeric_entry(interval_row, *window_.autonomy_interval_var, kIntervalField, 8);
  entry.pack({{"-side", "left"}});
  // Return and leaving the entry both save. After a successful Return the later loss of focus
  // finds the value unchanged and writes nothing.
  entry.bind("<Return>", [this](const TkEvent&) { guarded([this] { save_interval(); }); });
  entry.bind("<FocusOut>", [this](const TkEvent&) { guarded([this] { save_interval(); }); });
  autonomy_interval_entry = entry;
  // The interval's scope and its reset on a row of their own: beside the entry they
  // would not fit the window's opening width.
  const Widget scope_row = Widget::create(content, "ttk::frame", {{"-style", "Panel.TFrame"}});
  scope_row.pack({{"-fill", "x"}, {"-pady", TclObj::list({6, 0})}});
  window_.autonomy_interval_scope_var = std::make_unique<TkVariable>(app);
  Widget::create(
      scope_row, "ttk::label",
      {{"-textvariable", *window_.autonomy_interval_scope_var}, {"-style", "Panel.TLabel"}})
      .pack({{"-side", "left"}});
  const Widget reset =
      Widget::create(scope_row, "ttk::button",
                     {{"-text", "Use global interval"},
                      {"-command", [this] { guarded([this] { reset_interval(); }); }}});
  reset.pack({{"-side", "right"}});
  window_.autonomy_reset_interval_button = reset;
}

void WorkSettingsWindow::_close_autonomy_settings() {
  // The editor is asked before anything changes, so a refusal leaves the window and its attributes
  // fully usable.
  if (window_.autonomy_auto_rss_editor && !window_.autonomy_auto_rss_editor->confirm_close())
    return;
  const std::optional<Widget> top = open_window_;
  // Kept until the window is gone: its widgets belong to the window.
  const std::shared_ptr<AutoRSSEditorView> editor = window_.autonomy_auto_rss_editor;
  // Forgetting comes before destroying, so a focus loss caused by the destruction meets an empty
  // open_window_ and stores nothing. The handle and the editor were copied above because this call
  // clears both members.
  forget_attributes();
  if (top) {
    try {
      top->destroy();
    } catch (const TclError&) {  // NOLINT(bugprone-empty-catch): closing regardless
    }
  }
}

void WorkSettingsWindow::_refresh_autonomy_interval() {
  if (!open_window_) return;
  refresh_autonomy_interval(*context_.controller.settings, window_);
}

// Drops references only and destroys no Tk window, so callers that still have one copy its handle
// first. Calling it with everything already empty does no harm.
void WorkSettingsWindow::forget_attributes() {
  open_window_.reset();
  window_.autonomy_window.reset();
  window_.autonomy_settings_canvas.reset();
  window_.autonomy_profile_combo.reset();
  window_.autonomy_profile_index.reset();
  window_.autonomy_reset_interval_button.reset();
  window_.autonomy_auto_rss_editor.reset();
  autonomy_enabled_check.reset();
  autonomy_interval_entry.reset();
  // The variables go last: nothing reads them once the references are gone.
  window_.autonomy_profile_var.reset();
  window_.autonomy_interval_var.reset();
  window_.autonomy_interval_scope_var.reset();
  autonomy_enabled_var.reset();
}

void WorkSettingsWindow::profile_selected() {
  if (!open_window_ || !window_.autonomy_profile_var) return;
  const std::string label = window_.autonomy_profile_var->text();
  // The combobox yields only a label, so the index is found by comparing text. The first match
  // wins if two profiles share a label, and an unknown label keeps the current profile.
  for (const auto& [choice, index] : context_.profile_choices) {
    if (choice == label) {
      window_.autonomy_profile_index = index;
      break;
    }
  }
  guarded([this] { _refresh_autonomy_interval(); });
}

void WorkSettingsWindow::autonomy_toggled() {
  if (!open_window_ || !autonomy_enabled_var) return;
  const bool enabled = autonomy_enabled_var->get().to_bool();
  SettingsStore& store = *context_.controller.settings;
  // On a refusal the click has already changed the variable, so it is set back to the stored
  // value. A save that was merely not synced counts as stored, and the switch keeps its new
  // position.
  if (!store_update([&] { store.update_global_only({{kAutonomyField, enabled}}); })) {
    autonomy_enabled_var->set(TclObj(store.global_settings().autonomous_enabled()));
  }
}

void WorkSettingsWindow::save_interval() {
  // Leaving the entry while the window closes stores nothing.
  if (!open_window_ || !window_.autonomy_interval_var) return;
  SettingsStore& store = *context_.controller.settings;
  const std::string text = window_.autonomy_interval_var->text();
  std::int64_t minutes = 0;
  // The whole text must be one number that fits 64 bits. "15" passes, "15m" stops before the end,
  // and " 15" or "+15" fails at the first character. The range is not tested here, so a 0 goes on
  // to the store.
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), minutes);
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) {
    // Nothing to store: the entry shows the stored value again.
    _refresh_autonomy_interval();
    return;
  }
  const std::optional<std::int64_t> index = window_.autonomy_profile_index;
  // A stream is compared with its effective value. If it follows a global interval of 30 and 30 is
  // entered, nothing is written and it goes on following the global one. A stored value that is no
  // whole number always counts as changed.
  const bool changed = [&] {
    const Json current = index ? store.effective_settings(*index).autonomous_interval_minutes()
                               : store.global_settings().autonomous_interval_minutes();
    return !(current.is_number_integer() && current.get<std::int64_t>() == minutes);
  }();
  if (changed) {
    store_update([&] {
      if (index) {
        store.set_override(*index, kIntervalField, minutes);
      } else {
        // One step, so that no other change of the global profile is lost.
        const std::lock_guard guard(store.mutex());
        Settings global = store.global_settings();
        global.set(SettingField::autonomous_interval_minutes, minutes);
        store.set_global(std::move(global));
      }
    });
  }
  // Needed after success, refusal and no change alike: it brings back the old value after a
  // refusal and tidies the text, so that "007" becomes "7".
  _refresh_autonomy_interval();
}

void WorkSettingsWindow::reset_interval() {
  if (!open_window_ || !window_.autonomy_profile_index) return;
  SettingsStore& store = *context_.controller.settings;
  const std::int64_t index = *window_.autonomy_profile_index;
  // A null override takes the stream's own value away instead of storing a copy of the global one,
  // so later changes of the global interval reach the stream too.
  store_update([&] { store.set_override(index, kIntervalField, nullptr); });
  _refresh_autonomy_interval();
}

// When the update itself is refused, the workers are not woken and the result is false. The
// message box has been shown by the time this returns, so callers only have to correct their
// controls.
bool WorkSettingsWindow::store_update(const std::function<void()>& update) {
  bool stored = false;
  guarded([&] {
    try {
      update();
    } catch (const NotSyncedError&) {
      // In the file and the store: made, and told below.
      stored = true;
      // The new settings are already in force, so the workers must hear of them although the save
      // ends in an error. Throwing again lets guarded show the warning.
      context_.controller.settings_changed();
      throw;
    }
    // Set before the workers are woken, so that an error from waking them does not make a stored
    // change look refused.
    stored = true;
    context_.controller.settings_changed();
  });
  return stored;
}

void WorkSettingsWindow::guarded(const std::function<void()>& step) {
  try {
    // Stands ahead of the other handlers so that none of them can take this error and report saved
    // settings as not saved. The boxes here belong to the open window, or to the main one when it
    // is closed.
    step();
  } catch (const NotSyncedError& e) {
    context_.dialogs.show_message(open_window_.value_or(context_.app.root()), MessageIcon::warning,
                                  kWorkSettingsTitle,
                                  were_saved_unsynced("The work settings", e.what()));
  } catch (const ValueError& e) {
    context_.dialogs.show_message(open_window_.value_or(context_.app.root()), MessageIcon::error,
                                  kWorkSettingsTitle, e.what());
  } catch (const OSError& e) {
    context_.dialogs.show_message(open_window_.value_or(context_.app.root()), MessageIcon::error,
                                  kWorkSettingsTitle,
                                  were_not_saved("The work settings", e.what()));
  } catch (const RuntimeError& e) {
    context_.dialogs.show_message(open_window_.value_or(context_.app.root()), MessageIcon::error,
                                  kWorkSettingsTitle, e.what());
  }
}

WorkSettingsAttributes work_settings_attributes(Vezer31Window& window) {
  // The values are matched to the struct's members by position. Several share a type, so swapping
  // two of those would still compile and bind the wrong attribute.
  return {window.autonomy_window,
          window.autonomy_settings_canvas,
          window.autonomy_profile_combo,
          window.autonomy_profile_var,
          window.autonomy_profile_index,
          window.autonomy_interval_var,
          window.autonomy_interval_scope_var,
          window.autonomy_reset_interval_button,
          window.autonomy_auto_rss_editor};
}

// Works on the main window's attributes directly and needs no WorkSettingsWindow object. With the
// window closed it does nothing.
void _refresh_autonomy_interval(Vezer31Window& window) {
  refresh_autonomy_interval(*window.store, work_settings_attributes(window));
}

void install_work_settings_window(MainWindowHooks& hooks) {
  // One Work settings window per main window, made at its first use.
  struct Kept {
    Vezer31Window* owner = nullptr;
    std::unique_ptr<WorkSettingsWindow> window;
  };
  // Shared by both hooks through copies of window_of, so opening and closing reach the same
  // object, which lives as long as one of the hooks does.
  auto kept = std::make_shared<Kept>();
  const auto window_of = [kept](Vezer31Window& owner) -> WorkSettingsWindow& {
    // A call for another main window replaces the kept object, and the old one's destructor then
    // destroys its Tk window if that is still open.
    if (kept->owner != &owner || !kept->window) {
      Vezer31Window* const main = &owner;
      kept->window = std::make_unique<WorkSettingsWindow>(
          WorkSettingsContext{owner.app, *owner.controller, owner.dialogs, owner.profile_index,
                              owner.profile_choices,
                              [main](std::optional<std::int64_t> index) -> std::string {
                                if (!index) return Vezer31Window::kGlobalProfile;
                                // A profile that is not among the choices still gets a label, from
                                // _worker_label. The choices are read at each call, so a changed
                                // list is taken into account.
                                for (const auto& [label, choice] : main->profile_choices) {
                                  if (choice == index) return label;
                                }
                                return main->_worker_label(*index);
                              },
                              [main](const Widget& parent) -> std::shared_ptr<AutoRSSEditorView> {
                                // The hook is looked up whenever a window is built, so it may be
                                // installed after this function has run.
                                if (!main->hooks._make_auto_rss_editor) return nullptr;
                                return main->hooks._make_auto_rss_editor(*main, parent);
                              }},
          work_settings_attributes(owner));
      kept->owner = &owner;
    }
    return *kept->window;
  };
  hooks._open_autonomy_settings = [window_of](Vezer31Window& owner) {
    window_of(owner)._open_autonomy_settings();
  };
  hooks._close_autonomy_settings = [window_of](Vezer31Window& owner) {
    window_of(owner)._close_autonomy_settings();
  };
}

}  // namespace zuv
