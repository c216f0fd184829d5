// Start-up of the desktop program around its main window: the store and controller
// it runs on, termination requests as the window's close, and how the program ends.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/exceptions.hpp"
#include "gui/main_window.hpp"
#include "gui/streams_window.hpp"
#include "platform/file_lock.hpp"

namespace zuv {

namespace platform {
class TerminationRequests;
}  // namespace platform

// The file in the per-user data folder whose lock a desktop holds while it runs.
inline constexpr const char* kDesktopLockFileName = "ferolin.lock";

// Hides the root and shows `text` in the start-up error box (title "Ferolin"), and
// writes it to standard error for whoever started the program without a screen to
// look at. A termination request while the box is open dismisses it. Returns once
// the box is gone.
void show_startup_error(TkApp& app, Dialogs& dialogs, const std::string& text,
                        const platform::TerminationRequests* terminations = nullptr);

// The OSError of a folder lock's try whose lock file did open but whose lock call
// failed (for another reason than another holder): the call's errno and file, with
// the call's own error nested. Told apart from the open's errors, which are the
// file's rights.
class DesktopLockCallError : public OSError {
 public:
  using OSError::OSError;
};

// One try at the lock that keeps a second desktop off `folder`: creates the folder
// when missing, opens kDesktopLockFileName in it (created empty, a link refused)
// and tries its exclusive lock once, through `calls`. The held lock, or none when
// another open holds it. The kernel drops the lock with the process, however the
// process ends. Raises OSError, DesktopLockCallError for the lock call's failure.
std::unique_ptr<platform::LockFile> try_desktop_lock_through(const std::filesystem::path& folder,
                                                             const platform::LockCalls& calls);
// The same through the system's lock calls.
std::unique_ptr<platform::LockFile> try_desktop_lock(const std::filesystem::path& folder);
using DesktopLockTry =
    std::function<std::unique_ptr<platform::LockFile>(const std::filesystem::path& folder)>;

// What the desktop starts with when lock_desktop_folder lets it start.
struct DesktopFolderLock {
  // Held until destroyed; none where the system gives no lock (a folder that cannot
  // be written, a file system without the lock), which `notice` explains.
  std::unique_ptr<platform::LockFile> lock;
  std::string notice;

  // Puts `notice`, when there is one, in the window's run log.
  void note_in(Vezer31Window& window) const;
};

// Takes the desktop's lock of the per-user data folder that `folder` gives, through
// `try_lock`, before anything in the folder is read or written. Returns none after
// the start-up error box (show_startup_error) when the desktop must not start:
//   - `folder` raises (no home folder): "Could not open settings or LDPlayer:", a
//     line break and the error's text;
//   - another desktop holds the lock: "Ferolin is already running for the folder ",
//     the folder and ".";
//   - the lock file is a symbolic link: "Could not lock the folder ", the folder,
//     ": ", the lock file's path and " is a link.";
//   - the folder can be written but the lock file there cannot be opened for
//     writing (left by another user or an elevated run): "Could not lock the
//     folder ", the folder, ": its lock file ", its path, " cannot be opened for
//     writing (", the error's text, ")." and, where this process may remove the
//     file, " Remove that file and start Ferolin again.", else (another user's
//     file in a sticky folder) " Only its owner, the folder's owner or an
//     administrator can remove it.", or (the file or the folder marked immutable
//     or append-only) " It is marked immutable or append-only, so no one can
//     remove it until an administrator clears that mark.";
//   - the lock file opened but its lock call failed: "Could not lock the folder ",
//     the folder, ": its lock file ", its path, " opened, but the lock call on it
//     failed (", the error's text, ").";
//   - any other error but those below: "Could not lock the folder ", the folder,
//     ": " and the error's text.
// Where the folder itself cannot be written, or its file system gives no lock,
// the desktop starts without it, and the returned notice says so and what it
// means: "Ferolin runs without the lock of the folder ", the folder, ": " and
//   - "the folder cannot be written (<error>). No save to it can succeed.";
//   - "its file system does not support the lock (<error>). A second Ferolin
//     started on this folder is not refused, and the two overwrite each other's
//     saves."
std::optional<DesktopFolderLock> lock_desktop_folder(
    TkApp& app, Dialogs& dialogs, const std::function<std::filesystem::path()>& folder,
    const DesktopLockTry& try_lock = try_desktop_lock,
    const platform::TerminationRequests* terminations = nullptr);

// The settings store (a pending configuration journal replayed first) and the
// controller over it, in stream mode, with the delivered login bootstrap imported
// at its first use. Raises what the store and the controller raise.
std::shared_ptr<MultiEmulatorController> open_stream_controller();

// Runs `open`. When it raises, shows "Could not open settings or LDPlayer:", a line
// break and the error's text through show_startup_error, and returns none.
std::shared_ptr<MultiEmulatorController> open_desktop_controller(
    TkApp& app, Dialogs& dialogs,
    const std::function<std::shared_ptr<MultiEmulatorController>()>& open,
    const platform::TerminationRequests* terminations = nullptr);

// Closes the dialog that holds the grab (a message box, a question, a file dialog,
// a prompt), so that the call which opened it returns as if it had been closed:
// cancelled, without an error. True when there was one. Tk's file dialog is
// cancelled and kept for its next use; every other one is destroyed. The root is
// never destroyed.
bool dismiss_modal_dialog(TkApp& app);

// The whole desktop over `controller`: the main window with the profile editor, the
// task workspace and its panels, the Work settings and Create Castles windows, and
// the Streams window with the Gmail & Castles window behind it. Members are destroyed
// in reverse: the Streams window before the main window it hooks into.
struct Desktop {
  std::unique_ptr<Vezer31Window> window;
  std::unique_ptr<StreamsWindow> streams;

  // Destroys both now, in that order; the Tk root may already be gone.
  void destroy() {
    streams.reset();
    window.reset();
  }
};
Desktop install_desktop(TkApp& app, Dialogs& dialogs,
                        std::shared_ptr<MultiEmulatorController> controller);

// How the program ends once its main loop has returned.
enum class DesktopEnd {
  clean,   // nothing runs on: destroy everything and return
  abrupt,  // threads still use the program's objects: flush output, end without destructors
};
// Waits at most `capture_wait` seconds for the capture shutdown the close began;
// abrupt when it has not ended or a worker is still active (a forced close).
DesktopEnd desktop_end(Vezer31Window& window, double capture_wait);

// Turns each termination request into the window's termination close, checked every
// 100 ms on the Tk timer: a dialog open at that moment is dismissed first, and the
// close follows at a later check, once the dialog's own loop has returned. Stops
// with its destruction.
class TerminationWatch {
 public:
  static constexpr int kIntervalMs = 100;
  TerminationWatch(Vezer31Window& window, platform::TerminationRequests& requests);
  ~TerminationWatch();
  TerminationWatch(const TerminationWatch&) = delete;
  TerminationWatch& operator=(const TerminationWatch&) = delete;

 private:
  void tick();

  Vezer31Window& window_;
  platform::TerminationRequests& requests_;
  std::optional<TkApp::TimerId> timer_;
  bool requested_ = false;
};

}  // namespace zuv
