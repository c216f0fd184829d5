/*
 * Shows a form that starts one castle creation job on a chosen emulator and follows that job until
 * it ends. show() rebuilds the list of targets from the controller's bindings, and _start() finds
 * the chosen one again by its label text, so the label is the key between the two. A started job
 * is remembered in run_index_, which _poll() uses on a repeating timer to fetch the worker's
 * snapshot and clears once the worker is inactive. Closing the window only hides it, so the form's
 * values, a running job and the polling all carry on. The controller is reached through an
 * interface and the timer is passed in, so both can be replaced.
 */
#include "gui/castle_creation_window.hpp"

#include <utility>

#include "core/exceptions.hpp"
#include "core/json.hpp"
#include "core/text.hpp"
#include "gui/auto_rss_editor.hpp"
#include "gui/dialogs.hpp"
#include "gui/gui_theme.hpp"
#include "settings/settings_store.hpp"

namespace zuv {
namespace {

// Forwards each call to the shared controller and holds a share of it, so the controller lives at
// least as long as this adapter.
class ControllerCastleCreation final : public CastleCreationController {
 public:
  explicit ControllerCastleCreation(std::shared_ptr<MultiEmulatorController> controller)
      : controller_(std::move(controller)) {}
  std::filesystem::path settings_path() const override { return controller_->settings->path(); }
  bool stream_mode() const override { return controller_->stream_mode; }
  StreamBindings stream_bindings() const override { return controller_->stream_bindings(); }
  StreamLabels stream_labels(const StreamBindings& bindings) const override {
    return controller_->stream_labels(bindings);
  }
  bool start_castle_creation(std::int64_t index, const Json& realm, const Json& count,
                             const Json& emails, const Json& reset_target, bool ready_c8) override {
    // The fifth argument is always null from here, since the interface has no parameter for it.
    return controller_->start_castle_creation(index, realm, count, emails, Json(nullptr),
                                              reset_target, ready_c8);
  }
  void stop(std::int64_t index) override { controller_->stop(index); }
  WorkerSnapshot worker_snapshot(std::int64_t index) const override {
    return controller_->worker_snapshot(index);
  }

 private:
  std::shared_ptr<MultiEmulatorController> controller_;
};

// A text of ASCII digits only (leading zeros allowed), read: `positive` when it holds
// a value above 0, and `value` that value when it fits 64 bits.
struct AsciiNumber {
  bool positive = false;
  std::optional<std::int64_t> value;
};

// An empty text, "12a" or "-3" gives the default result, not positive. "25" gives positive with
// value 25, and "9223372036854775808" gives positive without a value, which lets _start() tell a
// number that is too large from one that is no number.
AsciiNumber ascii_number(const std::string& text) {
  if (text.empty()) return {};
  for (const char c : text) {
    if (c < '0' || c > '9') return {};
  }
  const ParsedInt parsed = parse_int(text);
  // Zero is recognised by its digits, because the value is empty for a number beyond 64 bits and
  // could not be compared.
  if (parsed.digits == "0") return {};
  return {true, parsed.value};
}

}  // namespace

std::shared_ptr<CastleCreationController> castle_creation_controller(
    std::shared_ptr<MultiEmulatorController> controller) {
  return std::make_shared<ControllerCastleCreation>(std::move(controller));
}

// email_file_ is built from controller_, as the parameter has been moved from by then; controller_
// must therefore be declared before it in the class. In the body the order counts too: the list is
// loaded, then the form is built, and polling starts last.
CastleCreationWindow::CastleCreationWindow(const Widget& parent,
                                           std::shared_ptr<CastleCreationController> controller,
                                           Dialogs& dialogs, CastleCreationTimer timer)
    : controller_(std::move(controller)),
      email_file_(controller_->settings_path().parent_path() / kEmailFileName),
      window_(
          Widget::create(parent, "toplevel", {{"-background", std::string(gui_theme::APP_BG)}})),
      target_(parent.app()),
      kingdom_(parent.app()),
      reset_app_data_(parent.app(), TclObj(true)),
      ready_c8_(parent.app(), TclObj(false)),
      count_(parent.app(), "1"),
      bind_(parent.app(), TclObj(true)),
      status_(parent.app()),
      dialogs_(dialogs),
      timer_(std::move(timer)) {
  TkApp& app = window_.app();
  // Without a given timer, both functions come from Tk. Only `after` is tested, so a caller that
  // supplies its own must supply `cancel` as well. The lambdas hold the app by reference, so it
  // has to outlive this window.
  if (!timer_.after) {
    timer_.after = [&app](int milliseconds, std::function<void()> callback) {
      return app.after(milliseconds, std::move(callback));
    };
    timer_.cancel = [&app](TkApp::TimerId id) { app.after_cancel(id); };
  }
  try {
    app.call({"wm", "title", window_.path(), kTitle});
    app.call({"wm", "transient", window_.path(), parent.path()});
    // The close button withdraws the window instead of destroying it; show() brings the same
    // window back.
    app.call({"wm", "protocol", window_.path(), "WM_DELETE_WINDOW",
              window_.command([this](const CommandArgs&) {
                window_.app().call({"wm", "withdraw", window_.path()});
              })});
    const Widget frame =
        Widget::create(window_, "ttk::frame", {{"-style", "Window.TFrame"}, {"-padding", 14}});
    frame.pack({{"-fill", "both"}, {"-expand", true}});
    app.call({"grid", "columnconfigure", frame.path(), 1, "-weight", 1});
    load_emails();
    build_form(frame);
    _poll();
  } catch (...) {
    // The destructor does not run for an object whose constructor throws, so the timer and the Tk
    // window are released here. A TclError from that cleanup is dropped so that the first error is
    // the one passed on.
    if (poll_timer_) timer_.cancel(*poll_timer_);
    try {
      window_.destroy();
    } catch (const TclError&) {  // NOLINT(bugprone-empty-catch): already gone
    }
    throw;
  }
}

CastleCreationWindow::~CastleCreationWindow() {
  // Nothing may fire into this object once it is gone.
  if (poll_timer_) timer_.cancel(*poll_timer_);
  try {
    // The root is asked first, so the window is not queried once the root is gone.
    if (window_.app().root_exists() && window_.exists()) window_.destroy();
  } catch (const TclError&) {  // NOLINT(bugprone-empty-catch): the window is gone already
  }
}

void CastleCreationWindow::build_form(const Widget& frame) {
  Widget::create(frame, "ttk::label", {{"-text", "Stream / LDPlayer"}, {"-style", "Window.TLabel"}})
      .grid({{"-row", 0}, {"-column", 0}, {"-sticky", "w"}, {"-padx", TclObj::list({0, 10})}});
  // Read-only, so the user can only pick a listed label, which _start() then looks up by exact
  // text.
  target_input_ = Widget::create(
      frame, "ttk::combobox", {{"-textvariable", target_}, {"-state", "readonly"}, {"-width", 34}});
  target_input_->grid({{"-row", 0}, {"-column", 1}, {"-sticky", "ew"}, {"-pady", 4}});

  kingdom_label_ =
      Widget::create(frame, "ttk::label", {{"-text", "Kingdom"}, {"-style", "Window.TLabel"}});
  kingdom_label_->grid({{"-row", 1}, {"-column", 0}, {"-sticky", "w"}});
  kingdom_input_ = Widget::create(frame, "ttk::entry", {{"-textvariable", kingdom_}});
  kingdom_input_->grid({{"-row", 1}, {"-column", 1}, {"-sticky", "ew"}, {"-pady", 4}});
  // Both kingdom widgets have to exist before this call. The clear option starts ticked, so the
  // kingdom entry starts disabled.
  _toggle_reset();

  Widget::create(frame, "ttk::label", {{"-text", "Number of castles"}, {"-style", "Window.TLabel"}})
      .grid({{"-row", 2}, {"-column", 0}, {"-sticky", "w"}});
  Widget::create(frame, "ttk::entry", {{"-textvariable", count_}})
      .grid({{"-row", 2}, {"-column", 1}, {"-sticky", "ew"}, {"-pady", 4}});

  Widget::create(
      frame, "ttk::checkbutton",
      {{"-text", "Bind to Gmail"}, {"-variable", bind_}, {"-style", "Window.TCheckbutton"}})
      .grid({{"-row", 3}, {"-column", 0}, {"-sticky", "w"}, {"-pady", 6}});
  gmail_button_ = Widget::create(frame, "ttk::button", {{"-command", [this] { _edit_gmail(); }}});
  gmail_button_->grid({{"-row", 3}, {"-column", 1}, {"-sticky", "w"}, {"-pady", 6}});
  // The button was created without a text; this gives it one with the current count.
  _update_gmail_button();

  Widget::create(frame, "ttk::checkbutton",
                 {{"-text", "Clear Zuv data before each new castle"},
                  {"-variable", reset_app_data_},
                  {"-style", "Window.TCheckbutton"},
                  {"-command", [this] { _toggle_reset(); }}})
      .grid({{"-row", 4}, {"-column", 0}, {"-columnspan", 2}, {"-sticky", "w"}, {"-pady", 4}});
  c8_option_ = Widget::create(
      frame, "ttk::checkbutton",
      {{"-text", "Create Ready C8"}, {"-variable", ready_c8_}, {"-style", "Window.TCheckbutton"}});
  c8_option_->grid(
      {{"-row", 5}, {"-column", 0}, {"-columnspan", 2}, {"-sticky", "w"}, {"-pady", 4}});
  Widget::create(frame, "ttk::label",
                 {{"-textvariable", status_}, {"-wraplength", 410}, {"-style", "Window.TLabel"}})
      .grid({{"-row", 6},
             {"-column", 0},
             {"-columnspan", 2},
             {"-sticky", "w"},
             {"-pady", TclObj::list({4, 8})}});

  const Widget bar = Widget::create(frame, "ttk::frame", {{"-style", "Window.TFrame"}});
  bar.grid({{"-row", 7}, {"-column", 0}, {"-columnspan", 2}, {"-sticky", "e"}});
  stop_ = Widget::create(
      bar, "ttk::button",
      {{"-text", "Stop"}, {"-state", "disabled"}, {"-command", [this] { _stop(); }}});
  stop_->pack({{"-side", "left"}, {"-padx", TclObj::list({0, 6})}});
  start_ = Widget::create(
      bar, "ttk::button",
      {{"-text", kTitle}, {"-style", "Start.TButton"}, {"-command", [this] { _start(); }}});
  start_->pack({{"-side", "left"}});
}

// The targets are rebuilt on every call, so changes to the bindings appear when the window is
// shown again. A stream labelled "Farm" on LDPlayer 5 is listed as "Farm · LDPlayer 5", and
// without a label as "LDPlayer 5". Streams with no LDPlayer bound are left out.
void CastleCreationWindow::show(std::optional<std::int64_t> preferred) {
  const StreamBindings bindings = controller_->stream_bindings();
  // Outside stream mode the labels stay empty, so every target gets the plain LDPlayer form.
  const StreamLabels labels =
      controller_->stream_mode() ? controller_->stream_labels(bindings) : StreamLabels{};
  targets_.clear();
  for (const auto& [index, ldplayer] : bindings) {
    if (!ldplayer) continue;
    std::string label = "LDPlayer " + std::to_string(*ldplayer);
    for (const auto& [labelled, text] : labels) {
      if (labelled == index) {
        label = text + " \u00b7 LDPlayer " + std::to_string(*ldplayer);
        break;
      }
    }
    targets_.emplace_back(std::move(label), std::make_pair(index, *ldplayer));
  }
  std::vector<TclObj> values;
  values.reserve(targets_.size());
  for (const auto& entry : targets_)
    values.emplace_back(entry.first);
  target_input_->configure({{"-values", TclObj::list(values)}});

  // An earlier choice is kept while its exact label is still listed, and `preferred` is then
  // ignored. Renaming the stream or binding it to another LDPlayer changes the label, so the
  // choice falls to the preferred stream, then to the first target. With no targets it becomes
  // empty, which _start() refuses.
  const std::string current = target_.text();
  bool listed = false;
  for (const auto& entry : targets_)
    listed = listed || entry.first == current;
  if (!listed) {
    std::string chosen = targets_.empty() ? std::string() : targets_.front().first;
    for (const auto& entry : targets_) {
      if (preferred && entry.second.first == *preferred) {
        chosen = entry.first;
        break;
      }
    }
    target_.set(chosen);
  }
  window_.app().call({"wm", "deiconify", window_.path()});
  window_.app().call({"raise", window_.path()});
}

// Only the look of the kingdom row changes. A typed kingdom stays in its variable and returns when
// the option is unticked; meanwhile _start() does not read it as a number.
void CastleCreationWindow::_toggle_reset() {
  if (reset_app_data_.get().to_bool()) {
    kingdom_input_->configure({{"-state", "disabled"}});
    kingdom_label_->configure({{"-text", "Kingdom (automatic)"}});
  } else {
    kingdom_input_->configure({{"-state", "normal"}});
    kingdom_label_->configure({{"-text", "Kingdom"}, {"-style", "Window.TLabel"}});
  }
}

void CastleCreationWindow::_start() {
  std::optional<std::pair<std::int64_t, std::int64_t>> pair;
  const std::string chosen = target_.text();
  // The label is matched against the targets of the last show(), giving the stream index and the
  // LDPlayer number.
  for (const auto& entry : targets_) {
    if (entry.first == chosen) {
      pair = entry.second;
      break;
    }
  }
  // The form is read in full before the confirmation is asked, so the job starts with the same
  // values the question named.
  const bool clearing = reset_app_data_.get().to_bool();
  const bool c8 = ready_c8_.get().to_bool();
  const std::string kingdom_text = strip(kingdom_.text());
  const std::string count_text = strip(count_.text());
  try {
    const AsciiNumber count = ascii_number(count_text);
    if (!pair || !count.positive)
      throw ValueError("Select an LDPlayer and enter a positive castle count.");
    // The job takes its count as a 64-bit number; a larger one is refused as such.
    if (!count.value)
      throw ValueError("The castle count is too large (at most 9223372036854775807).");
    const std::optional<std::int64_t> castles = count.value;
    // Stays empty when app data is cleared, and the job then receives null for its kingdom.
    std::optional<std::int64_t> realm;
    if (!clearing) {
      const AsciiNumber kingdom = ascii_number(kingdom_text);
      if (!kingdom.positive) throw ValueError("Enter a positive kingdom number.");
      // The job takes its kingdom as a 64-bit number too.
      if (!kingdom.value)
        throw ValueError("The kingdom number is too large (at most 9223372036854775807).");
      realm = kingdom.value;
    }
    const auto [stream, ldplayer] = *pair;
    // Null means that binding is off. With binding on and no addresses stored, an empty array is
    // passed instead, so the two cases remain distinct.
    Json emails(nullptr);
    if (bind_.get().to_bool()) {
      emails = Json::array();
      for (const std::string& address : email_addresses_)
        emails.push_back(address);
    }
    const std::string wording = c8 ? "castles with C8 building and two marches" : "C5 castles";
    // Asked only when data will be erased, with No as the default answer. Declining returns before
    // anything has changed.
    if (clearing && !dialogs_.ask_yes_no_default_no(
                        window_, "Clear Zuv app data",
                        "Clear all local Zuv app data on LDPlayer " + std::to_string(ldplayer) +
                            " before each attempt to get " + std::to_string(*castles) + " " +
                            wording + "? Local guest logins and Zuv settings will be erased.")) {
      return;
    }
    // The job is addressed by stream index, while the reset target is the LDPlayer number; the two
    // can differ and must not be swapped. The reset target is null when nothing is to be cleared.
    const bool started = controller_->start_castle_creation(
        stream, realm ? Json(*realm) : Json(nullptr), Json(*castles), emails,
        clearing ? Json(ldplayer) : Json(nullptr), c8);
    // A false result leaves the form as it was and shows no message here. On success the next
    // _poll() picks up run_index_.
    if (started) {
      run_index_ = stream;
      run_ready_c8_ = c8;
      set_running(true);
    }
  } catch (const ValueError& e) {
    dialogs_.show_message(window_, MessageIcon::error, kTitle, e.what());
  } catch (const RuntimeError& e) {
    dialogs_.show_message(window_, MessageIcon::error, kTitle, e.what());
  }
}

// Only passes on the request. The buttons change later, when _poll() sees that the worker is no
// longer active.
void CastleCreationWindow::_stop() {
  if (run_index_) controller_->stop(*run_index_);
}

// Start and Stop are never enabled together, so the form follows one run at a time. The C8 option
// is locked with Start; the other inputs stay editable, as _start() has already read them.
void CastleCreationWindow::set_running(bool running) {
  start_->configure({{"-state", running ? "disabled" : "normal"}});
  c8_option_->configure({{"-state", running ? "disabled" : "normal"}});
  stop_->configure({{"-state", running ? "normal" : "disabled"}});
}

void CastleCreationWindow::_poll() {
  // The timer that called this has fired, so its id is dropped before anything else and will not
  // be cancelled later. Returning below without setting a new one ends the polling for good.
  poll_timer_.reset();
  // The root went with the main window: nothing is left to show.
  if (!window_.app().root_exists() || !window_.exists()) return;
  if (run_index_) {
    const WorkerSnapshot snapshot = controller_->worker_snapshot(*run_index_);
    std::string message = snapshot.status;
    // A non-empty error comes first, then the last log line, then the status. A C8 run is the
    // exception: it shows its status while active and its last log line only once it has ended.
    if (!snapshot.logs.empty() && (!run_ready_c8_ || !snapshot.active))
      message = snapshot.logs.back();
    status_.set(snapshot.error && !snapshot.error->empty() ? *snapshot.error : message);
    // The text was set before the run is forgotten, so the final message stays visible after Start
    // is enabled again.
    if (!snapshot.active) {
      run_index_.reset();
      set_running(false);
    }
  }
  // The next round is set only after this one is finished, so at most one poll is pending.
  poll_timer_ = timer_.after(kPollMs, [this] { _poll(); });
}

// The Auto RSS editor's hooks are installed along with this one. The window is created on the
// first toolbar click and reused after that, so its choices last between openings. If its
// construction throws, the owner's pointer stays empty and the next click tries again.
void install_castle_creation_windows(MainWindowHooks& hooks) {
  install_auto_rss_editor(hooks);
  hooks._toolbar_castle_creation = [](Vezer31Window& owner) {
    if (!owner.castle_creation_window) {
      owner.castle_creation_window = std::make_shared<CastleCreationWindow>(
          owner.root, castle_creation_controller(owner.controller), owner.dialogs);
    }
    owner.castle_creation_window->show(owner.profile_index);
  };
}

}  // namespace zuv
