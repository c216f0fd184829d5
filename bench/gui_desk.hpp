// What every GUI benchmark over the main window sets up first: a private Xvfb, a
// scratch data folder as LOCALAPPDATA with no LDPlayer console in it, one Tk and a
// stream-mode controller over a fresh settings file.
#pragma once

#include <memory>
#include <utility>

#include "gui/tk_app.hpp"
#include "gui/xvfb.hpp"
#include "settings/settings_store.hpp"
#include "silent_dialogs.hpp"
#include "support/test_env.hpp"
#include "workers/controller.hpp"

namespace zuv::bench {

// The scratch data folder, Tk and controller, on the display already set.
struct DeskOnDisplay {
  testing::TempDir data;
  testing::ScopedEnv local_app_data{"LOCALAPPDATA", data.path().string()};
  testing::ScopedEnv console{"ZUV_LDCONSOLE", (data.path() / "none" / "ldconsole.exe").string()};
  TkApp app;
  SilentDialogs dialogs;
  std::shared_ptr<MultiEmulatorController> controller;

  DeskOnDisplay() {
    MultiEmulatorController::Options options;
    options.stream_mode = true;
    controller = std::make_shared<MultiEmulatorController>(
        std::shared_ptr<SettingsStore>(
            SettingsStore::load(data.path() / "ZuvBot" / "vezer31-settings.json")),
        std::move(options));
  }
};

struct PrivateDisplay {
  testing::Xvfb server;
  testing::ScopedEnv display{"DISPLAY", server.display()};
};

// Bases are made in order: the display comes before Tk.
struct GuiDesk : PrivateDisplay, DeskOnDisplay {};

// The run's one fixture of type `T`, made on first use over a private Xvfb that
// outlives it; `reset` ends both, the fixture first.
template <class T>
class OnPrivateDisplay {
 public:
  T& get() {
    if (!fixture_) {
      server_ = std::make_unique<testing::Xvfb>();
      display_ = std::make_unique<testing::ScopedEnv>("DISPLAY", server_->display());
      fixture_ = std::make_unique<T>();
    }
    return *fixture_;
  }
  void reset() {
    fixture_.reset();
    display_.reset();
    server_.reset();
  }

 private:
  std::unique_ptr<testing::Xvfb> server_;
  std::unique_ptr<testing::ScopedEnv> display_;
  std::unique_ptr<T> fixture_;
};

}  // namespace zuv::bench
