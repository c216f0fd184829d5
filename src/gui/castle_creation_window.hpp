// The Create Castles window: starts, follows and stops the castle-creation job on
// one stream bound to an LDPlayer instance, and keeps the Gmail addresses that
// new castles are bound to ("castle-creation-emails.json" beside the settings).
//
// The job runs on the stream's worker thread in the controller; the window reaches
// it only through the controller's start, stop and snapshot calls, and follows it
// with a poll every 300 ms on the Tk thread. The window is hidden, never destroyed,
// when the user closes it. Tk thread only.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/json_fwd.hpp"
#include "gui/main_window.hpp"
#include "gui/tk_app.hpp"
#include "gui/tk_variable.hpp"
#include "gui/tk_widget.hpp"
#include "workers/controller.hpp"

namespace zuv {

class Dialogs;

// What the window uses of the controller (MultiEmulatorController's members of the
// same names); tests put a recording stand-in in its place.
class CastleCreationController {
 public:
  virtual ~CastleCreationController() = default;
  // The settings file; the Gmail list lies beside it.
  virtual std::filesystem::path settings_path() const = 0;
  virtual bool stream_mode() const = 0;
  virtual StreamBindings stream_bindings() const = 0;
  virtual StreamLabels stream_labels(const StreamBindings& bindings) const = 0;
  // Raises ValueError (a refusal for the user) or RuntimeError (no thread).
  virtual bool start_castle_creation(std::int64_t index, const Json& realm, const Json& count,
                                     const Json& emails, const Json& reset_target,
                                     bool ready_c8) = 0;
  virtual void stop(std::int64_t index) = 0;
  virtual WorkerSnapshot worker_snapshot(std::int64_t index) const = 0;
};

// The controller itself behind that interface.
std::shared_ptr<CastleCreationController> castle_creation_controller(
    std::shared_ptr<MultiEmulatorController> controller);

// How the poll is scheduled: Tk's timers by default; a benchmark drives its own.
struct CastleCreationTimer {
  std::function<TkApp::TimerId(int milliseconds, std::function<void()> callback)> after;
  std::function<void(TkApp::TimerId)> cancel;
};

class CastleCreationWindow final : public CastleCreationView {
 public:
  static constexpr const char* kTitle = "Create Castles";
  static constexpr const char* kEmailFileName = "castle-creation-emails.json";
  static constexpr int kPollMs = 300;

  // Builds the window on `parent` (shown), loads the Gmail list (a failure is
  // shown in a "Create Castles" box and leaves the list empty) and starts the
  // poll. `dialogs` must outlive the window. Raises TclError.
  CastleCreationWindow(const Widget& parent, std::shared_ptr<CastleCreationController> controller,
                       Dialogs& dialogs, CastleCreationTimer timer = {});
  // Cancels the poll, then destroys the window if it still exists.
  ~CastleCreationWindow() override;
  CastleCreationWindow(const CastleCreationWindow&) = delete;
  CastleCreationWindow& operator=(const CastleCreationWindow&) = delete;

  // Rebuilds the stream / LDPlayer choices, keeps a still-listed choice or selects
  // `preferred`'s (else the first), then shows and raises the window.
  void show(std::optional<std::int64_t> preferred) override;
  void _toggle_reset();
  void _start();
  void _stop();
  // Follows the job this window started, then schedules itself again.
  void _poll();

  // --- Gmail list --------------------------------------------------------------------
  // The validated, trimmed addresses of a JSON value. Raises ValueError for the user.
  static std::vector<std::string> _validate_emails(const Json& emails);
  // The file's text for a validated list: a two-blank indented array, non-ASCII
  // as it is, one final line feed.
  // Raises UnicodeEncodeError for an address without a UTF-8 form.
  static std::string email_file_text(const std::vector<std::string>& emails);
  void _update_gmail_button();
  // Opens the Gmail list editor, or raises the open one.
  void _edit_gmail();
  // The editor's Save: validates the text widget's lines and writes the file; true
  // when list and file changed (the dialog is then gone).
  bool _save_gmail();

  // --- State, read only ----------------------------------------------------------------
  const Widget& window() const { return window_; }
  // The form's Tk variables (its widgets write them).
  const TkVariable& target() const { return target_; }
  const TkVariable& kingdom() const { return kingdom_; }
  const TkVariable& reset_app_data() const { return reset_app_data_; }
  const TkVariable& ready_c8() const { return ready_c8_; }
  const TkVariable& count() const { return count_; }
  const TkVariable& bind() const { return bind_; }
  const TkVariable& status() const { return status_; }
  // The stream of the job this window started and still follows.
  const std::optional<std::int64_t>& run_index() const { return run_index_; }
  const std::vector<std::string>& email_addresses() const { return email_addresses_; }
  // The Gmail list editor and its text, while it is open.
  const std::optional<Widget>& gmail_window() const { return gmail_window_; }
  const std::optional<Widget>& gmail_text() const { return gmail_text_; }
  const std::optional<Widget>& target_input() const { return target_input_; }
  const std::optional<Widget>& kingdom_label() const { return kingdom_label_; }
  const std::optional<Widget>& kingdom_input() const { return kingdom_input_; }
  const std::optional<Widget>& gmail_button() const { return gmail_button_; }
  const std::optional<Widget>& c8_option() const { return c8_option_; }
  const std::optional<Widget>& stop_button() const { return stop_; }
  const std::optional<Widget>& start_button() const { return start_; }

 private:
  void build_form(const Widget& frame);
  void load_emails();
  void set_running(bool running);

  std::shared_ptr<CastleCreationController> controller_;
  std::filesystem::path email_file_;
  Widget window_;
  TkVariable target_;
  TkVariable kingdom_;
  TkVariable reset_app_data_;
  TkVariable ready_c8_;
  TkVariable count_;
  TkVariable bind_;
  TkVariable status_;
  // Choice text to (stream, LDPlayer index), in the selector's order.
  std::vector<std::pair<std::string, std::pair<std::int64_t, std::int64_t>>> targets_;
  std::optional<std::int64_t> run_index_;
  bool run_ready_c8_ = false;
  std::optional<Widget> gmail_window_;
  std::optional<Widget> gmail_text_;
  std::vector<std::string> email_addresses_;

  std::optional<Widget> target_input_;
  std::optional<Widget> kingdom_label_;
  std::optional<Widget> kingdom_input_;
  std::optional<Widget> gmail_button_;
  std::optional<Widget> c8_option_;
  std::optional<Widget> stop_;
  std::optional<Widget> start_;

  Dialogs& dialogs_;
  CastleCreationTimer timer_;
  std::optional<TkApp::TimerId> poll_timer_;
};

// The main window's `_toolbar_castle_creation` (one Create Castles window, made at
// first use and kept) and `_make_auto_rss_editor`.
void install_castle_creation_windows(MainWindowHooks& hooks);

}  // namespace zuv
