#include "gui/desktop.hpp"

#include <exception>
#include <string>
#include <utility>

#include "gui/dialogs.hpp"
#include "modules/game_login.hpp"
#include "modules/module_registry.hpp"
#include "platform/process_info.hpp"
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

InstanceRefresh::~InstanceRefresh() {
  if (thread_.joinable()) thread_.join();
}

void InstanceRefresh::start(Vezer31Window& window) {
  if (window._refresh_running) return;
  if (thread_.joinable()) thread_.join();  // ended: its answer is what cleared the flag
  window._refresh_running = true;
  if (window.refresh_button && window.refresh_button->exists()) {
    window.refresh_button->configure({{"-state", "disabled"}});
  }
  thread_ = std::thread([controller = window.controller, queue = window.events_owner] {
    platform::set_current_thread_name("zuv-instance-refresh");
    try {
      queue->push({-1, "instances", controller->refresh_instances()});
    } catch (const std::exception& e) {
      queue->push({-1, "refresh-error", std::string(e.what())});
    } catch (...) {
      queue->push({-1, "refresh-error", std::string("unknown error")});
    }
  });
}

}  // namespace zuv
