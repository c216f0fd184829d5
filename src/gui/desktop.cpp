#include "gui/desktop.hpp"

#include <exception>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "core/exceptions.hpp"
#include "gui/account_window.hpp"
#include "gui/castle_creation_window.hpp"
#include "gui/construction_panel.hpp"
#include "gui/dialogs.hpp"
#include "gui/march_panels.hpp"
#include "gui/module_panels.hpp"
#include "gui/profile_editor.hpp"
#include "gui/task_panels.hpp"
#include "gui/task_workspace.hpp"
#include "gui/tree_editors.hpp"
#include "gui/work_settings_window.hpp"
#include "modules/game_login.hpp"
#include "modules/module_registry.hpp"
#include "platform/file_lock.hpp"
#include "platform/files.hpp"
#include "platform/termination.hpp"
#include "settings/settings_store.hpp"
#include "workers/controller.hpp"

namespace zuv {
namespace {

constexpr const char* kOpenFailed = "Could not open settings or LDPlayer:\n";
constexpr const char* kNotRefused =
    "A second Ferolin started on this folder is not refused, and the two overwrite each other's "
    "saves.";
constexpr const char* kNoSave = "No save to it can succeed.";
constexpr unsigned kDataFolderMode = 0777;  // narrowed by the umask, as the store's saves do
// The window class of tk_getOpenFile's and tk_getSaveFile's dialog on X11.
constexpr const char* kTkFileDialogClass = "TkFDialog";

// While it exists, a termination request dismisses the open start-up box.
class StartupBoxWatch {
 public:
  StartupBoxWatch(TkApp& app, const platform::TerminationRequests* requests)
      : app_(app), requests_(requests) {
    if (requests_ != nullptr) schedule();
  }
  ~StartupBoxWatch() {
    if (timer_) app_.after_cancel(*timer_);
  }
  StartupBoxWatch(const StartupBoxWatch&) = delete;
  StartupBoxWatch& operator=(const StartupBoxWatch&) = delete;

 private:
  void schedule() {
    timer_ = app_.after(TerminationWatch::kIntervalMs, [this] {
      schedule();
      // Left pending: the program ends as soon as the box has gone.
      if (requests_->pending()) (void)dismiss_modal_dialog(app_);
    });
  }

  TkApp& app_;
  const platform::TerminationRequests* requests_;
  std::optional<TkApp::TimerId> timer_;
};

// The run log's line where the desktop starts without the lock of `folder`, or
// none where the failure must keep it from starting.
std::optional<std::string> unlocked_notice(platform::LockFailure failure,
                                           const std::filesystem::path& folder,
                                           const OSError& error) {
  const std::string start = "Ferolin runs without the lock of the folder " + folder.string() + ": ";
  switch (failure) {
    case platform::LockFailure::unsupported:
      return start + "its file system does not support the lock (" + error.what() + "). " +
             kNotRefused;
    case platform::LockFailure::read_only:
      return start + "the folder cannot be written (" + error.what() + "). " + kNoSave;
    case platform::LockFailure::unwritable_file:
    case platform::LockFailure::unremovable_file:
    case platform::LockFailure::marked_file:
    case platform::LockFailure::lock_call:
    case platform::LockFailure::link:
    case platform::LockFailure::other:
      break;
  }
  return std::nullopt;
}

// The lock of `folder` (none with a notice where the system gives none), or the
// text of the refusal.
std::variant<DesktopFolderLock, std::string> lock_or_refusal(const std::filesystem::path& folder,
                                                             const DesktopLockTry& try_lock) {
  const std::filesystem::path lock_file = folder / kDesktopLockFileName;
  const auto refusal =
      [&](const OSError& e,
          platform::LockStep step) -> std::variant<DesktopFolderLock, std::string> {
    const platform::LockFailure failure = platform::lock_failure(e, lock_file, step);
    // Where the system cannot give the lock, the desktop runs as it did before
    // there was one.
    if (auto notice = unlocked_notice(failure, folder, e)) {
      return DesktopFolderLock{nullptr, std::move(*notice)};
    }
    const std::string file = lock_file.string();
    std::string why;
    switch (failure) {
      case platform::LockFailure::link:
        why = file + " is a link.";
        break;
      case platform::LockFailure::unwritable_file:
        // Left by another user or an elevated run: the folder is fine, the file is not.
        why = "its lock file " + file + " cannot be opened for writing (" + e.what() +
              "). Remove that file and start Ferolin again.";
        break;
      case platform::LockFailure::unremovable_file:
        why = "its lock file " + file + " cannot be opened for writing (" + e.what() +
              "). Only its owner, the folder's owner or an administrator can remove it.";
        break;
      case platform::LockFailure::marked_file:
        why = "its lock file " + file + " cannot be opened for writing (" + e.what() +
              "). It is marked immutable or append-only, so no one can remove it until an "
              "administrator clears that mark.";
        break;
      case platform::LockFailure::lock_call:
        // The file is fine: removing it would change nothing.
        why =
            "its lock file " + file + " opened, but the lock call on it failed (" + e.what() + ").";
        break;
      default:
        why = e.what();
        break;
    }
    return "Could not lock the folder " + folder.string() + ": " + why;
  };
  try {
    std::unique_ptr<platform::LockFile> lock = try_lock(folder);
    if (lock) return DesktopFolderLock{std::move(lock), {}};
    return "Ferolin is already running for the folder " + folder.string() + ".";
  } catch (const DesktopLockCallError& e) {
    return refusal(e, platform::LockStep::lock);
  } catch (const OSError& e) {
    return refusal(e, platform::LockStep::open);
  }
}

}  // namespace

void show_startup_error(TkApp& app, Dialogs& dialogs, const std::string& text,
                        const platform::TerminationRequests* terminations) {
  std::cerr << text << std::endl;
  const Widget root = app.root();
  app.call({"wm", "withdraw", root.path()});
  const StartupBoxWatch watch(app, terminations);
  // A request that came before the box opened dismisses it at the first check.
  dialogs.show_message(root, MessageIcon::error, Vezer31Window::kTitle, text);
}

std::unique_ptr<platform::LockFile> try_desktop_lock(const std::filesystem::path& folder) {
  return try_desktop_lock_through(folder, platform::system_lock_calls());
}

std::unique_ptr<platform::LockFile> try_desktop_lock_through(const std::filesystem::path& folder,
                                                             const platform::LockCalls& calls) {
  platform::make_dirs(folder, kDataFolderMode);
  auto lock = std::make_unique<platform::LockFile>(folder / kDesktopLockFileName, calls);
  try {
    if (!lock->lock_if_free(false)) return nullptr;
  } catch (const OSError& error) {
    std::throw_with_nested(DesktopLockCallError(error.error_number(), error.filename()));
  }
  return lock;
}

void DesktopFolderLock::note_in(Vezer31Window& window) const {
  if (!notice.empty()) window._append_log(notice);
}

std::optional<DesktopFolderLock> lock_desktop_folder(
    TkApp& app, Dialogs& dialogs, const std::function<std::filesystem::path()>& folder,
    const DesktopLockTry& try_lock, const platform::TerminationRequests* terminations) {
  std::variant<DesktopFolderLock, std::string> outcome;
  std::optional<std::filesystem::path> path;
  try {
    path = folder();
  } catch (const std::exception& e) {
    // No home folder: the store could not open either.
    outcome = kOpenFailed + std::string(e.what());
  }
  if (path) outcome = lock_or_refusal(*path, try_lock);
  if (auto* held = std::get_if<DesktopFolderLock>(&outcome)) return std::move(*held);
  show_startup_error(app, dialogs, std::get<std::string>(outcome), terminations);
  return std::nullopt;
}

bool dismiss_modal_dialog(TkApp& app) {
  bool dismissed = false;
  for (const TclObj& holder : app.call({"grab", "current"}).elements()) {
    const std::string top = app.call({"winfo", "toplevel", holder}).str();
    if (top == ".") continue;
    dismissed = true;
    // Tk's file dialog stays for its next use, and its call fails when the window
    // goes under it: it is closed as the window manager would close it (Cancel).
    if (app.call({"winfo", "class", top}).str() == kTkFileDialogClass) {
      app.call({"uplevel", "#0", app.call({"wm", "protocol", top, "WM_DELETE_WINDOW"})});
      continue;
    }
    // Tk's boxes and the live question answer their cancel choice when destroyed;
    // the prompt, none.
    app.call({"destroy", top});
  }
  return dismissed;
}

std::shared_ptr<MultiEmulatorController> open_stream_controller() {
  std::shared_ptr<SettingsStore> store = SettingsStore::load();
  MultiEmulatorController::Options options;
  options.stream_mode = true;
  options.packet_bootstrap = delivered_login_bootstrap(process_modules());
  return std::make_shared<MultiEmulatorController>(std::move(store), std::move(options));
}

std::shared_ptr<MultiEmulatorController> open_desktop_controller(
    TkApp& app, Dialogs& dialogs,
    const std::function<std::shared_ptr<MultiEmulatorController>()>& open,
    const platform::TerminationRequests* terminations) {
  std::string error;
  try {
    return open();
  } catch (const std::exception& e) {
    error = e.what();
  }
  show_startup_error(app, dialogs, kOpenFailed + error, terminations);
  return nullptr;
}

Desktop install_desktop(TkApp& app, Dialogs& dialogs,
                        std::shared_ptr<MultiEmulatorController> controller) {
  // The profile editor's actions are in place before the window is built: its
  // layout step binds the dirty tracking and loads Global settings.
  MainWindowHooks hooks;
  install_profile_editor(hooks);
  // The task workspace: the navigation switches, the task views with their panels,
  // the College / Research and Lord Skills editors, and the Action order.
  TaskWorkspaceNeighbours panels;
  install_march_panels(panels);
  install_small_task_panels(panels, make_construction_panel);
  install_module_panels(panels);
  install_tree_editors(hooks, panels);
  install_task_workspace(hooks, std::move(panels));
  // The Work settings window behind the toolbar's "Work Settings".
  install_work_settings_window(hooks);
  // Its Auto RSS editor, and the Create Castles window behind the toolbar.
  install_castle_creation_windows(hooks);
  Desktop desktop;
  desktop.window = std::make_unique<Vezer31Window>(
      app, MainWindowServices{std::move(controller), &dialogs, nullptr, std::move(hooks)});
  // The Streams window, the LDPlayer list refresh and the run controls; installed
  // before the first refresh, which the window runs 40 ms after construction.
  // The Gmail & Castles window opens from the toolbar and the Streams window.
  StreamsWindowNeighbours neighbours;
  install_account_window(neighbours);
  desktop.streams = std::make_unique<StreamsWindow>(*desktop.window, std::move(neighbours));
  desktop.streams->install();
  return desktop;
}

DesktopEnd desktop_end(Vezer31Window& window, double capture_wait) {
  const bool captures_closed = window.wait_for_capture_shutdown(capture_wait);
  if (!captures_closed || !window.controller->active_worker_indices().empty()) {
    return DesktopEnd::abrupt;
  }
  return DesktopEnd::clean;
}

TerminationWatch::TerminationWatch(Vezer31Window& window, platform::TerminationRequests& requests)
    : window_(window), requests_(requests) {
  timer_ = window_.app.after(kIntervalMs, [this] { tick(); });
}

TerminationWatch::~TerminationWatch() {
  if (timer_) window_.app.after_cancel(*timer_);
}

void TerminationWatch::tick() {
  timer_ = window_.app.after(kIntervalMs, [this] { tick(); });
  if (requests_.take()) requested_ = true;
  if (!requested_) return;
  // This check may run inside the dialog's own loop: closing from here would pull
  // the window away under it, so the close waits for a check with no dialog.
  if (dismiss_modal_dialog(window_.app)) return;
  requested_ = false;
  window_.close_on_termination();
}

}  // namespace zuv
