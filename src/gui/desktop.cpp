#include "gui/desktop.hpp"

#include <exception>
#include <string>
#include <utility>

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
#include "platform/termination.hpp"
#include "settings/settings_store.hpp"
#include "workers/controller.hpp"

namespace zuv {

std::shared_ptr<MultiEmulatorController> open_stream_controller() {
  std::shared_ptr<SettingsStore> store = SettingsStore::load();
  MultiEmulatorController::Options options;
  options.stream_mode = true;
  options.packet_bootstrap = delivered_login_bootstrap(process_modules());
  return std::make_shared<MultiEmulatorController>(std::move(store), std::move(options));
}

std::shared_ptr<MultiEmulatorController> open_desktop_controller(
    TkApp& app, Dialogs& dialogs,
    const std::function<std::shared_ptr<MultiEmulatorController>()>& open) {
  std::string error;
  try {
    return open();
  } catch (const std::exception& e) {
    error = e.what();
  }
  const Widget root = app.root();
  app.call({"wm", "withdraw", root.path()});
  dialogs.show_message(root, MessageIcon::error, Vezer31Window::kTitle,
                       "Could not open settings or LDPlayer:\n" + error);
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
  if (requests_.take()) window_.close();
}

}  // namespace zuv
